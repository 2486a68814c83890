; FILL.PRG: a program whose picture is the text's map: it fills all of it,
; margin rows too, with yellow blocks, then looks for a key, again and again
; until one comes, and returns.

.include "../program.inc"

MAP             = $F01200       ; the firmware's text map in the video module's window
CELLS           = 30 * 80
BLOCK           = $0E17         ; a block glyph, yellow on black

        PROGRAM_HEADER fill

.segment "CODE"

.proc fill
        A16
        lda #BLOCK
        ldx #0
@cell:  sta f:MAP,x
        inx
        inx
        cpx #CELLS * 2
        bne @cell
        A8
        jsl FW_CHECKKEY
        bcc fill
        rtl
.endproc
