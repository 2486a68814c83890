; Serial lines on an ACIA (data $D010, command $D012) while a 16x2 panel on a
; VIA (data PB0-7, RS PA0, RW PA1, E PA2) counts beside them. Each line goes
; out in two halves with the panel rewritten in between: "LINE n" and
; "COUNT n" for n = 1 to 9. The panel gets each count three times, a pause
; apart, so its change count moves where its text does not. Then it stops.
        .setcpu "65C02"

ACIA    = $D010
ADATA   = ACIA + 0
ACOMMAND = ACIA + 2

VIA     = $8000
PORTB   = VIA + 0
PORTA   = VIA + 1
DDRB    = VIA + 2
DDRA    = VIA + 3

count   = $00

        .segment "CODE"
reset:  sei
        ldx #$FF
        txs
        lda #$0B                ; DTR on, transmitter on, no interrupts
        sta ACOMMAND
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
        lda #'1'
        sta count
line:   ldx #0
@head:  lda head,x
        beq @panel
        sta ADATA
        inx
        bra @head
@panel: ldy #3
@again: jsr show
        jsr pause
        dey
        bne @again
        lda count
        sta ADATA
        lda #$0D
        sta ADATA
        lda #$0A
        sta ADATA
        inc count
        lda count
        cmp #'9' + 1
        bne line
        stp

; "COUNT n" on the first row, from its first cell.
show:   lda #$80
        jsr command
        ldx #0
@text:  lda text,x
        beq @count
        jsr data
        inx
        bra @text
@count: lda count
        bra data

; About 15 ms at 1 MHz.
pause:  phy
        ldy #12
@outer: ldx #0
@inner: dex
        bne @inner
        dey
        bne @outer
        ply
        rts

; A is the command; E falls with RS low. The panel is never busy.
command:
        sta PORTB
        lda #$04
        sta PORTA
        stz PORTA
        rts

; A is the character; E falls with RS high.
data:   sta PORTB
        lda #$05
        sta PORTA
        lda #$01
        sta PORTA
        rts

head:   .byte "LINE ", 0
text:   .byte "COUNT ", 0

        .segment "VECTORS"
        .word reset, reset, reset
