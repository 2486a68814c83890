; The monitor: one line of commands at a time, numbers in hex.
;
;   AAAA            show the byte at AAAA
;   AAAA.BBBB       show AAAA to BBBB, 16 bytes a line (Escape stops it);
;                   an end below the start is refused
;   .BBBB           show from after the last byte shown to BBBB
;   AAAA: DD DD     deposit bytes from AAAA on
;   : DD DD         deposit from after the last byte shown or deposited
;   AAAAR           run the routine at AAAA (JSR: it may RTS back)
;   R               run at the last address given
;
; A line may hold several commands: 300: A9 42 60 300R deposits and runs.
; Keys typed while a range is shown wait for the next line.

.include "bios.inc"

.define MON_LINE line

; The label file names these too.
.export call_mark, mark_value, range_ok, step_addr, examine, put_line_head, put_byte, dump
.export skip_spaces, parse_hex, hex_value, upper

.segment "CODE"

.proc monitor
        ldx #$FF
        txs
        cld
@prompt:
        jsr screen_for_text
        jsr fresh_line
        lda #'*'
        jsr put_char
        jsr get_line
        jsr run_line
        bra @prompt
.endproc

.proc call_mark
        jmp (mark)
.endproc

.include "../../common/monitor.inc"
