; Output: every character goes to COM1 and to the screen.

.include "bios.inc"

; The label file names these too.
.export put_digit, tens_low, tens_high

.segment "CODE"

.include "../../common/lines.inc"

; Prints the 0-terminated text at A (low) and X (high). Keeps Y.
.proc put_string
        sta ptr
        stx ptr + 1
        phy
        ldy #0
@next:  lda (ptr),y
        beq @done
        jsr put_char
        iny
        bne @next
        inc ptr + 1
        bra @next
@done:  ply
        rts
.endproc

; Prints X (high) and A (low) as four hex digits. Keeps A, X and Y.
.proc put_address
        pha
        txa
        jsr put_hex
        pla
        jmp put_hex
.endproc

; Prints X (high) and A (low) in decimal, without leading zeros.
.proc put_decimal
        sta value
        stx value + 1
        ldx #0                  ; power of ten
        ldy #0                  ; bit 7: a digit has been printed
@power: lda #0                  ; the digit
        pha
@subtract:
        sec
        lda value
        sbc tens_low,x
        sta count
        lda value + 1
        sbc tens_high,x
        bcc @digit
        sta value + 1
        lda count
        sta value
        pla
        inc a
        pha
        bra @subtract
@digit: pla
        bne @print
        cpy #0
        bne @print
        cpx #4
        bne @skip               ; 0 itself still prints its one digit
@print: ldy #$80
        jsr put_digit
@skip:  inx
        cpx #5
        bne @power
        rts
.endproc

.segment "RODATA"
tens_low:       .lobytes 10000, 1000, 100, 10, 1
tens_high:      .hibytes 10000, 1000, 100, 10, 1
