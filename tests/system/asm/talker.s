; Sends a dot every 1,285 cycles and never falls silent, keeping every byte
; its ACIA (data $D010) receives at $0200 on, and echoing none.
        .setcpu "65C02"

ADATA    = $D010
ASTATUS  = $D011
ACOMMAND = $D012
count    = $12
KEPT     = $0200

        .segment "CODE"
reset:  lda #$0B                ; DTR and transmitter on, no interrupts
        sta ACOMMAND
        stz count
talk:   lda ASTATUS
        and #$08
        beq @dot
        lda ADATA
        ldx count
        sta KEPT,x
        inc count
@dot:   lda #'.'
        sta ADATA
        ldy #0
@spin:  dey
        bne @spin
        bra talk

        .segment "VECTORS"
        .word reset, reset, reset
