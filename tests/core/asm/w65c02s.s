; The W65C02S's additions to the instruction set.
        .setcpu "65C02"
        .include "harness.inc"

        .segment "CODE"
start:  ldx #$ff
        txs
        cld

        case 1                  ; BRA
        bra :+
        jmp fail
:
        case 2                  ; PHX, PHY, PLX, PLY
        ldx #$5a
        phx
        ply
        tya
        expect_a $5a
        ldy #$00
        phy
        ldx #$ff
        plx
        beq :+
        jmp fail
:
        case 3                  ; STZ in its four modes
        lda #$ff
        sta $80
        sta $81
        sta $1280
        sta $1301
        stz $80
        ldx #1
        stz $80,x
        stz $1280
        ldx #$11
        stz $12f0,x
        lda $80
        ora $81
        ora $1280
        ora $1301
        expect_a 0

        case 4                  ; TSB and TRB: Z from A AND the old value
        lda #$0f
        sta $80
        lda #$30
        tsb $80
        bne @bad4
        expect_mem $80, $3f
        lda #$0f
        trb $80
        beq @bad4
        expect_mem $80, $30
        lda #$30
        trb $1301               ; $00
        bne @bad4
        jmp :+
@bad4:  jmp fail
:
        case 5                  ; RMB, SMB, BBR, BBS
        lda #$ff
        sta $82
        rmb3 $82
        expect_mem $82, $f7
        bbs3 $82, @bad5
        bbr3 $82, :+
@bad5:  jmp fail
:       smb3 $82
        bbr3 $82, @bad5
        bbs7 $82, :+
        jmp fail
:       expect_mem $82, $ff

        case 6                  ; (zero page), its pointer wrapping at $ff
        lda #$34
        sta $ff
        lda #$12
        sta $00
        lda #$66
        sta ($ff)
        expect_mem $1234, $66
        lda #0
        lda ($ff)
        expect_a $66

        case 7                  ; INC A, DEC A, BIT immediate
        lda #$ff
        inc a
        bne @bad7
        dec a
        expect_a $ff
        clv
        lda #$0f
        bit #$f0                ; Z only: N and V stay clear
        bne @bad7
        bmi @bad7
        bvs @bad7
        jmp :+
@bad7:  jmp fail
:
        case 8                  ; JMP (absolute,X) and JMP ($xxff) with the carry
        ldx #2
        jmp (@table,x)
@table: .word fail, :+
:       lda #<:+
        sta $12ff
        lda #>:+
        sta $1300
        lda #>fail
        sta $1200
        jmp ($12ff)
        jmp fail
:
        case 9                  ; decimal N and Z from the result
        sed
        clc
        lda #$99
        adc #$01
        cld
        bne @bad9
        bcc @bad9
        bmi @bad9
        jmp success
@bad9:  jmp fail

        traps

        .segment "VECTORS"
        .word start, start, start
