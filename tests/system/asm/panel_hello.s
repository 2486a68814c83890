; Greets on a 16x2 panel on a VIA (data PB0-7, RS PA0, RW PA1, E PA2): the
; first row at once, the second a while later, then it sleeps for good.
        .setcpu "65C02"

VIA     = $8000
PORTB     = VIA + 0
PORTA     = VIA + 1
DDRB    = VIA + 2
DDRA    = VIA + 3

        .segment "CODE"
reset:  sei
        ldx #$FF
        txs
        lda #$FF
        sta DDRB
        lda #$07
        sta DDRA
        lda #$38                ; 8 bits, two rows
        jsr command
        lda #$0C                ; display on, no cursor
        jsr command
        lda #$01                ; clear
        jsr command
        ldx #0
@first: lda first,x
        beq @wait
        jsr data
        inx
        bra @first
@wait:  ldy #0                  ; about 0.3 s at 1 MHz before the second row
@outer: ldx #0
@inner: dex
        bne @inner
        dey
        bne @outer
        lda #$C0                ; the second row's first cell
        jsr command
        ldx #0
@second:
        lda second,x
        beq @rest
        jsr data
        inx
        bra @second
@rest:  wai
        bra @rest

; A is the command; E falls with RS low.
command:
        sta PORTB
        lda #$04
        sta PORTA
        stz PORTA
        bra settle

; A is the character; E falls with RS high.
data:   sta PORTB
        lda #$05
        sta PORTA
        lda #$01
        sta PORTA
settle: phx                     ; longer than the slowest command takes
        ldx #0
@loop:  dex
        bne @loop
        plx
        rts

first:  .byte "Hello, panel", 0
second: .byte "second row", 0

        .segment "VECTORS"
        .word reset, reset, reset
