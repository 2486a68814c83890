; The monitor: one line of commands at a time, numbers in hex, addresses of
; up to 24 bits (a shorter number is in bank 0: 300 is 000300).
;
;   AAAAAA          show the byte at AAAAAA
;   AAAAAA.BBBBBB   show AAAAAA to BBBBBB, 16 bytes a line (Escape stops it);
;                   an end below the start is refused
;   .BBBBBB         show from after the last byte shown to BBBBBB
;   AAAAAA: DD DD   deposit bytes from AAAAAA on
;   : DD DD         deposit from after the last byte shown or deposited
;   AAAAAAR         run the routine at AAAAAA (JSL: it may RTL back)
;   R               run at the last address given
;   G               go on after a break (Pause, BRK, COP)
;
; A line may hold several commands: 1000: A9 42 6B 1000R deposits and runs.
; Keys typed while a range is shown wait for the next line.
; A routine is called in native mode with an 8-bit accumulator, 16-bit index
; registers, the direct page and the data bank at 0.

.include "firmware.inc"
.include "services.inc"

.define MON_LINE mon_line

; The label file names these too.
.export call_mark, mark_value, range_ok, step_addr, examine, put_line_head, put_byte, dump
.export skip_spaces, parse_hex, hex_value, upper

.segment "CODE"

; The monitor with a fresh stack; no break to go back to.
.proc monitor
        clc
        xce
        jsr settle
        ldx #STACK_TOP
        txs
        stz break_valid
        ; fall through
.endproc

; The monitor on the stack as it is (after a break, above its frame).
.proc monitor_loop
@prompt:
        jsr screen_for_text
        jsr fresh_line
        lda #'*'
        jsr put_char
        ldx #mon_line
        jsr get_line
        jsr run_line
        bra @prompt
.endproc

; The firmware's settings: 8-bit accumulator, 16-bit index registers, binary
; arithmetic, the direct page and the data bank at 0. Keeps A, X and Y.
.proc settle
        NATIVE_SETTINGS
        rts
.endproc

.proc call_mark
        jml [mark]
.endproc

.include "../../common/monitor.inc"
