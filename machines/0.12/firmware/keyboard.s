; Input: the serial terminal and the USB keyboard, merged into one stream of
; keys, and the line editor the monitor and programs read lines with.
;
; A listing looks for Escape, Ctrl-C and Ctrl-S as it goes. The other keys it
; finds meanwhile (the next command, typed or pasted ahead) are kept, in
; order, and come before any key still in the UART or the USB card.

.include "firmware.inc"

; The label file names these too.
.export raw_key, keep_key, take_waiting, doze, text_too_long
.export wait_key, read_line

.segment "CODE"

.include "../../common/keys.inc"
.include "../../common/input.inc"

; Reads a line into the buffer at X (LINE_MAX + 1 bytes); Y = its length
; (read_line tells the rest).
.proc get_line
        stx linep
        jmp read_line
.endproc

.segment "TABLES": far
text_too_long:
        .byte .sprintf("Line too long: at most %d characters", LINE_MAX), CR, LF, 0
