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

; The label file names these too.
.export call_mark, mark_value, range_ok, step_addr, examine, put_line_head, dump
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

; Carries out the commands in `mon_line`.
.proc run_line
        ldy #0
        stz mode
next:   jsr skip_spaces
        bne @token
        rts
@token: cmp #'.'
        beq range_from_addr
        cmp #':'
        beq deposit_here
        jsr upper
        cmp #'R'
        beq run_mark
        cmp #'G'
        beq go_on
        jsr parse_hex
        bcc error
        jsr skip_spaces
        cmp #'.'
        beq range
        cmp #':'
        beq deposit_at
        jsr upper
        cmp #'R'
        beq run_value
        lda mode
        bne @deposit
        jsr mark_value
        jsr examine
        bra next
@deposit:
        lda value
        sta [addr]
        jsr step_addr
        bra next
deposit_at:
        jsr mark_value
deposit_here:
        iny                     ; past the ':'
        lda #':'
        sta mode
        bra next
range:  jsr mark_value
range_from_addr:
        iny                     ; past the '.'
        jsr skip_spaces
        jsr parse_hex
        bcc error
        jsr range_ok
        bcc error
        jsr dump
        stz mode
        bra next
run_value:
        ldx value
        stx mark
        lda value + 2
        sta mark + 2
run_mark:
        iny                     ; past the 'R'
        stz mode
        phy
        jsl call_mark
        jsr settle
        ply
        brl next
go_on:  bit break_valid
        bpl error
        jmp resume
error:  lda #'?'
        jsr put_char
        jmp new_line
.endproc

.proc call_mark
        jml [mark]
.endproc

; mark and addr = value.
.proc mark_value
        ldx value
        stx mark
        stx addr
        lda value + 2
        sta mark + 2
        sta addr + 2
        rts
.endproc

; C set when value is at or after addr: a range can run from addr to it.
.proc range_ok
        lda value + 2
        cmp addr + 2
        bne @done
        ldx value
        cpx addr
@done:  rts
.endproc

; addr + 1; Z set when it wrapped to 000000.
.proc step_addr
        inc addr
        bne @done
        inc addr + 1
        bne @done
        inc addr + 2
@done:  rts
.endproc

; "AAAAAA: DD" for the byte at addr; addr moves on.
.proc examine
        jsr put_line_head
        jsr put_space
        lda [addr]
        jsr put_hex
        jsr new_line
        jmp step_addr
.endproc

; "AAAAAA:" for addr.
.proc put_line_head
        lda addr + 2
        ldx addr
        jsr put_long
        lda #':'
        jmp put_char
.endproc

; The bytes from addr through value, a line for each 16-byte row; addr ends
; after the last one shown. Escape or Ctrl-C stops it early; other keys
; wait.
.proc dump
        jsr put_line_head
@byte:  jsr put_space
        lda [addr]
        jsr put_hex
        ldx addr
        cpx value
        bne @more
        lda addr + 2
        cmp value + 2
        beq @last
@more:  jsr step_addr
        beq @end                ; past FFFFFF
        lda addr
        and #$0F
        bne @byte
        jsr new_line
        jsr stop_key
        bcs @stop
        jsr put_line_head
        bra @byte
@last:  jsr step_addr
@end:   jmp new_line
@stop:  rts
.endproc

; A = the first character at or after Y that is not a space; Z set at the
; end of the line.
.proc skip_spaces
@next:  lda mon_line,y
        cmp #' '
        bne @done
        iny
        bra @next
@done:  cmp #0
        rts
.endproc

; Reads hex digits from Y on into value (the last six count); C set when
; there was at least one.
.proc parse_hex
        stz value
        stz value + 1
        stz value + 2
        ldx #0
@digit: lda mon_line,y
        jsr hex_value
        bcc @end
        phx
        ldx #4
@shift: asl value
        rol value + 1
        rol value + 2
        dex
        bne @shift
        plx
        ora value
        sta value
        inx
        iny
        bra @digit
@end:   cpx #1
        rts
.endproc

; C set and A = 0-15 when A is a hex digit (either case), else C clear.
.proc hex_value
        jsr upper
        cmp #'0'
        bcc @no
        cmp #'9' + 1
        bcc @decimal
        cmp #'A'
        bcc @no
        cmp #'F' + 1
        bcs @no
        sbc #'A' - 11           ; C is clear: A - 'A' + 10
        sec
        rts
@decimal:
        sbc #'0' - 1            ; C is clear: A - '0'
        sec
        rts
@no:    clc
        rts
.endproc

; A in upper case.
.proc upper
        TO_UPPER
        rts
.endproc
