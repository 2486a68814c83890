; The NMOS 6502's undocumented opcodes used by real programs.
        .setcpu "6502X"
        .include "harness.inc"

        .segment "CODE"
start:  ldx #$ff
        txs
        cld

        case 1                  ; LAX, SAX
        lda #$5a
        sta $80
        lda #0
        ldx #0
        lax $80
        cpx #$5a
        bne @bad1
        expect_a $5a
        lda #$f0
        ldx #$3c
        sax $81
        expect_mem $81, $30
        jmp :+
@bad1:  jmp fail
:
        case 2                  ; SLO, RLA, SRE
        lda #$81
        sta $82
        lda #$01
        slo $82
        bcc @bad2
        expect_a $03
        expect_mem $82, $02
        lda #$80
        sta $83
        sec
        lda #$ff
        rla $83
        bcc @bad2
        expect_a $01
        lda #$03
        sta $84
        lda #$ff
        sre $84
        bcc @bad2
        expect_a $fe
        expect_mem $84, $01
        jmp :+
@bad2:  jmp fail
:
        case 3                  ; RRA, DCP, ISC
        lda #$02
        sta $85
        sec
        lda #$10
        rra $85
        expect_a $91
        expect_mem $85, $81
        lda #$41
        sta $86
        lda #$40
        dcp $86
        bne @bad3
        bcc @bad3
        lda #$01
        sta $87
        sec
        lda #$05
        isc $87
        bcc @bad3
        expect_a $03
        expect_mem $87, $02
        jmp :+
@bad3:  jmp fail
:
        case 4                  ; ANC, ALR, ARR, AXS and SBC $EB
        lda #$ff
        anc #$80
        bcc @bad4
        expect_a $80
        lda #$ff
        alr #$03
        bcc @bad4
        expect_a $01
        sec
        lda #$ff
        arr #$c0
        bcc @bad4
        bpl @bad4
        expect_a $e0
        lda #$0f
        ldx #$f3
        axs #$01
        bcc @bad4
        txa
        expect_a $02
        sec
        lda #$05
        .byte $eb, $01
        expect_a $04
        jmp :+
@bad4:  jmp fail
:
        case 5                  ; LAS, and the no-operations that read
        lda #$3f
        sta $1200
        tsx
        stx $90
        ldy #0
        las $1200,y
        expect_a $3f
        ldx $90
        txs
        .byte $1a, $80, $00, $04, $00, $14, $00, $0c, $00, $12, $1c, $00, $12
        jmp success

        traps

        .segment "VECTORS"
        .word start, start, start
