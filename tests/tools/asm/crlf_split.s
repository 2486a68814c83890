; A CR LF that reaches qze-term in two of its 10 ms output slices: "A" and CR
; on an ACIA (data $D010, command $D012), a pause of about 30 ms at 1 MHz,
; then LF, "B" CR LF, "C" CR and "D" LF. Then it stops.
        .setcpu "65C02"

ACIA    = $D010
ADATA   = ACIA + 0
ACOMMAND = ACIA + 2

        .segment "CODE"
reset:  sei
        ldx #$FF
        txs
        lda #$0B                ; DTR on, transmitter on, no interrupts
        sta ACOMMAND
        ldx #0
@first: lda first,x
        beq @pause
        sta ADATA
        inx
        bra @first
@pause: ldy #24                 ; 24 x 256 x 5 cycles
@outer: ldx #0
@inner: dex
        bne @inner
        dey
        bne @outer
        ldx #0
@second:
        lda second,x
        beq @done
        sta ADATA
        inx
        bra @second
@done:  stp

first:  .byte "A", $0D, 0
second: .byte $0A, "B", $0D, $0A, "C", $0D, "D", $0A, 0

        .segment "VECTORS"
        .word reset, reset, reset
