; Processor program test: mode switches, decimal arithmetic at both widths,
; a block move into another bank, long calls, COP and BRK with their RTIs.
; Results land at $2000 upwards; the program ends with STP.
        .p816
        .smart -

RESULTS = $2000

        .segment "CODE"
reset:
        clc
        xce                     ; native
        rep #$30
        .a16
        .i16
        ldx #$01FF
        txs

        sed                     ; decimal at 16 bits
        lda #$1234
        clc
        adc #$4321
        sta RESULTS+0           ; 5555
        lda #$9999
        clc
        adc #$0001
        sta RESULTS+2           ; 0000, carry set
        lda #0
        rol a
        sta RESULTS+4           ; 0001
        sec
        lda #$1000
        sbc #$0001
        sta RESULTS+6           ; 0999
        cld

        lda #src_end-src-1      ; block move into bank 1, one byte per step
        ldx #src
        ldy #$3000
        mvn #$00,#$01
        phk
        plb

        jsl long_routine
        cop $12
        cop $34

        sep #$20                ; 8-bit accumulator, decimal at 8 bits
        .a8
        sed
        lda #$58
        sec
        adc #$46
        sta RESULTS+10          ; 05, carry set
        lda #$00
        sec
        sbc #$01
        sta RESULTS+11          ; 99, carry clear
        cld
        lda #$80
        sta RESULTS+12
        asl RESULTS+12          ; 00, carry set
        lda #0
        rol a
        sta RESULTS+13          ; 01

        sec
        xce                     ; back to emulation
        .a8
        .i8
        brk
        .byte $EE
        stp

long_routine:
        .a16
        lda #$ABCD
        sta RESULTS+8
        rtl

cop_native:
        inc RESULTS+14          ; 16-bit: counts the two COPs
        rti

brk_emulation:
        .a8
        lda #$42
        sta RESULTS+16
        rti

src:
        .byte "QUEZAL-65816!"
src_end:

        .segment "VECTORS"
        .word 0, 0
        .word cop_native        ; FFE4 COP
        .word 0                 ; FFE6 BRK
        .word 0                 ; FFE8 ABORT
        .word 0                 ; FFEA NMI
        .word 0
        .word 0                 ; FFEE IRQ
        .word 0, 0
        .word 0                 ; FFF4 COP
        .word 0
        .word 0                 ; FFF8 ABORT
        .word 0                 ; FFFA NMI
        .word reset             ; FFFC RESET
        .word brk_emulation     ; FFFE IRQ/BRK
