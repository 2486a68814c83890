; A breadboard computer's greeting: a 16x2 panel on the VIA's port B in
; 4-bit mode (data PB0-3, RS PB4, RW PB5, E PB6) shows HELLO, a yen sign,
; an arrow and a glyph of its own, while the ACIA greets on the terminal and
; echoes each key, which also lands on the panel's second row. Keys arrive
; by interrupt; between them the processor waits in WAI.
        .setcpu "65C02"

ACIA_DATA   = $5000
ACIA_STATUS = $5001
ACIA_CMD    = $5002
ACIA_CTRL   = $5003
PORTB       = $6000
DDRB        = $6002

RS          = $10
E           = $40

lcd_rs      = $00               ; RS or 0, ORed into each nibble
head        = $01               ; the keys ring: written at head, read at tail
tail        = $02
column      = $03               ; where the next key goes on the second row
keys        = $0200

        .segment "CODE"
reset:  sei
        cld
        ldx #$FF
        txs
        stz head
        stz tail
        stz column
        lda #$7F                ; PB0-6 drive the panel
        sta DDRB
        jsr lcd_init
        jsr glyph
        ldx #0
@hello: lda hello,x
        beq @serial
        jsr lcd_data
        inx
        bra @hello
@serial:
        lda #$1F                ; 19200 baud, 8 bits
        sta ACIA_CTRL
        lda #$09                ; DTR on, receive interrupt on, transmit on
        sta ACIA_CMD
        cli
        ldx #0
@banner:
        lda banner,x
        beq wait_for_the_next_key
        jsr acia_put
        inx
        bra @banner

; With interrupts held off while it looks, no key slips in before WAI: a
; key's interrupt wakes it all the same and is taken once they are on.
wait_for_the_next_key:
        sei
        lda tail
        cmp head
        bne @key
        wai
        cli
        bra wait_for_the_next_key
@key:   cli
        tax
        lda keys,x
        inc tail
        jsr acia_put
        pha
        lda column              ; the second row, one cell a key
        and #$0F
        ora #$C0
        jsr lcd_command
        inc column
        pla
        jsr lcd_data
        bra wait_for_the_next_key

acia_put:
        sta ACIA_DATA
        rts

; Each key into the ring; reading the status ends the interrupt.
irq_handler:
        pha
        phx
        lda ACIA_STATUS
        and #$08
        beq @no_key_pressed_yet
        ldx head
        lda ACIA_DATA
        sta keys,x
        inc head
@no_key_pressed_yet:
        plx
        pla
        rti

; From 8 bits to 4: the first function set is one nibble.
lcd_init:
        stz lcd_rs
        lda #$02
        jsr lcd_nibble
        lda #$28                ; 4 bits, two rows
        jsr lcd_command
        lda #$0C                ; display on, no cursor
        jsr lcd_command
        lda #$06                ; the address goes up
        jsr lcd_command
        lda #$01                ; clear
        jmp lcd_command

; The user's glyph 0: a little house.
glyph:  lda #$40
        jsr lcd_command
        ldx #0
@row:   lda house,x
        jsr lcd_data
        inx
        cpx #8
        bne @row
        lda #$80                ; back to the first cell
        jmp lcd_command

lcd_command:
        stz lcd_rs
        bra lcd_send
lcd_data:
        pha
        lda #RS
        sta lcd_rs
        pla
; The byte in A, high nibble first; X kept.
lcd_send:
        pha
        lsr
        lsr
        lsr
        lsr
        jsr lcd_nibble
        pla
        and #$0F
; The nibble in A goes on PB0-3 and is taken as E falls.
lcd_nibble:
        ora lcd_rs
        sta PORTB
        ora #E
        sta PORTB
        eor #E
        sta PORTB
        rts

; Code 8 shows glyph 0 as code 0 does, and ends no string.
hello:  .byte "HELLO ", $5C, $7E, $08, 0
banner: .byte "HELLO FROM THE BOARD", $0D, $0A, "> ", 0
house:  .byte $04, $0A, $11, $1F, $11, $11, $1F, $00

        .segment "VECTORS"
        .word reset, reset, irq_handler
