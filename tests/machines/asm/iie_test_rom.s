; A stand-in for an Apple IIe ROM, ours, for the tests: at reset it shows
; "QZE IIE OK" on the first text row and then puts every typed key on the
; third row, one after the other.

        .setcpu "65C02"

KBD     = $C000                 ; bit 7: a key waits
KBDSTRB = $C010
STORE80 = $C000                 ; written: 80STORE off
COL80   = $C00C                 ; written: 40 columns
TXTSET  = $C051
TXTPAGE1 = $C054
ROW0    = $0400
ROW2    = $0500

.macro HIGH text
    .repeat .strlen(text), i
        .byte .strat(text, i) | $80
    .endrep
.endmacro

.segment "CODE"
reset:  sei
        cld
        ldx #$FF
        txs
        sta STORE80
        sta COL80
        bit TXTSET
        bit TXTPAGE1
        lda #$A0                ; blank
        ldx #0
@clear: sta $0400,x
        sta $0500,x
        sta $0600,x
        sta $0700,x
        inx
        bne @clear
@mark:  lda marker,x
        beq @keys
        sta ROW0,x
        inx
        bra @mark
@keys:  ldy #0
@wait:  lda KBD
        bpl @wait
        bit KBDSTRB
        sta ROW2,y
        iny
        bra @wait

marker: HIGH "QZE IIE OK"
        .byte 0

.segment "VECTORS"
        .word reset, reset, reset
