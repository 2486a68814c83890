; Keeps every byte its ACIA (data $D010) receives at $0200 on and echoes it
; after a wait of as many 1,289-cycle rounds as $10 holds (set before the
; first byte comes); with 0 there it never echoes.
        .setcpu "65C02"

ADATA    = $D010
ASTATUS  = $D011
ACOMMAND = $D012
ROUNDS   = $10
left     = $11
count    = $12
KEPT     = $0200

        .segment "CODE"
reset:  lda #$0B                ; DTR and transmitter on, no interrupts
        sta ACOMMAND
        stz count
wait:   lda ASTATUS
        and #$08
        beq wait
        lda ADATA
        ldx count
        sta KEPT,x
        inc count
        ldy ROUNDS
        beq wait
        sty left
@round: ldy #0                  ; 1,289 cycles a round
@spin:  dey
        bne @spin
        dec left
        bne @round
        sta ADATA
        bra wait

        .segment "VECTORS"
        .word reset, reset, reset
