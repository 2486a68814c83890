; HELLO.PRG, the first program on the QZDOS card: a greeting and the date,
; through the firmware's services, and back to QZDOS.

.include "../program.inc"

        PROGRAM_HEADER hello

.segment "CODE"

.proc hello
        lda #^greeting
        ldx #.loword(greeting)
        jsl FW_PUTS
        jsl FW_PUTDATE
        jsl FW_NEWLINE
        rtl
.endproc

.segment "RODATA"
greeting:
        .byte "Hello from HELLO.PRG, a program on the QZDOS card.", CR, LF
        .byte "The QZ-2's clock says ", 0
