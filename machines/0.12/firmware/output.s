; Output: every character goes to COM1 and to the screen.

.include "firmware.inc"

; The label file names these too.
.export tens

.segment "CODE"

.include "../../common/lines.inc"

; Prints the 0-terminated text at A (bank) and X (address). Keeps X and Y.
.proc put_string
        sta ptr + 2
        stx ptr
        phy
        ldy #0
@next:  lda [ptr],y
        beq @done
        jsr put_char
        iny
        bne @next
@done:  ply
        clc
        rts
.endproc

; Prints X as four hex digits. Keeps A, X and Y.
.proc put_address
        pha
        phx
        lda 2,s                 ; the high byte, pushed last but one
        jsr put_hex
        lda 1,s
        jsr put_hex
        plx
        pla
        rts
.endproc

; Prints A (bank) and X as six hex digits. Keeps A, X and Y.
.proc put_long
        jsr put_hex
        jmp put_address
.endproc

; Prints X in decimal, without leading zeros. Keeps Y.
.proc put_decimal
        phy
        stx tmp
        ldx #0                  ; power of ten, in words
        ldy #0                  ; not 0: a digit has been printed
@power: lda #0                  ; the digit
        pha
        A16
@subtract:
        lda tmp
        sec
        sbc f:tens,x
        bcc @digit
        sta tmp
        A8
        lda 1,s
        inc a
        sta 1,s
        A16
        bra @subtract
@digit: A8
        pla
        bne @print
        cpy #0
        bne @print
        cpx #8
        bne @skip               ; 0 itself still prints its one digit
@print: ldy #1
        jsr put_digit
@skip:  inx
        inx
        cpx #10
        bne @power
        ply
        rts
.endproc

.segment "TABLES": far
tens:   .word 10000, 1000, 100, 10, 1
