; Input: the serial terminal and the USB keyboard, merged into one stream of
; keys, and the line editor the monitor reads its commands with.
;
; A listing looks for Escape, Ctrl-C and Ctrl-S as it goes. The other keys it
; finds meanwhile (the next command, typed or pasted ahead) are kept, in
; order, and come before any key still in the UART or the USB card.

.include "bios.inc"

; The label file names these too.
.export raw_key, keep_key, take_waiting, doze, text_too_long
.export wait_key, read_line

.segment "CODE"

.include "../../common/keys.inc"
.include "../../common/input.inc"

; Reads a line into `line`; A = its length (read_line tells the rest).
.proc get_line
        lda #<line
        sta linep
        lda #>line
        sta linep + 1
        jmp read_line
.endproc

.segment "RODATA"
text_too_long:
        .byte .sprintf("Line too long: at most %d characters", LINE_MAX), CR, LF, 0
