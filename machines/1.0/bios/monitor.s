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

; The label file names these too.
.export call_mark, mark_value, range_ok, step_addr, examine, put_line_head, dump
.export skip_spaces, parse_hex, hex_value, upper

.segment "CODE"

.proc monitor
        ldx #$FF
        txs
        cld
@prompt:
        jsr fresh_line
        lda #'*'
        jsr put_char
        jsr get_line
        jsr run_line
        bra @prompt
.endproc

; Carries out the commands in `line`.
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
        sta (addr)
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
        lda value
        sta mark
        lda value + 1
        sta mark + 1
run_mark:
        iny                     ; past the 'R'
        stz mode
        phy
        jsr call_mark
        cld
        ply
        bra next
error:  lda #'?'
        jsr put_char
        jmp new_line
.endproc

.proc call_mark
        jmp (mark)
.endproc

; mark and addr = value.
.proc mark_value
        lda value
        sta mark
        sta addr
        lda value + 1
        sta mark + 1
        sta addr + 1
        rts
.endproc

; C set when value is at or after addr: a range can run from addr to it.
.proc range_ok
        lda value + 1
        cmp addr + 1
        bne @done
        lda value
        cmp addr
@done:  rts
.endproc

; addr + 1; Z set when it wrapped to 0000.
.proc step_addr
        inc addr
        bne @done
        inc addr + 1
@done:  rts
.endproc

; "AAAA: DD" for the byte at addr; addr moves on.
.proc examine
        jsr put_line_head
        jsr put_space
        lda (addr)
        jsr put_hex
        jsr new_line
        jmp step_addr
.endproc

; "AAAA:" for addr.
.proc put_line_head
        lda addr
        ldx addr + 1
        jsr put_address
        lda #':'
        jmp put_char
.endproc

; The bytes from addr through value, a line for each 16-byte row; addr ends
; after the last one shown. Escape or Ctrl-C stops it early; other keys
; wait.
.proc dump
        jsr put_line_head
@byte:  jsr put_space
        lda (addr)
        jsr put_hex
        lda addr
        cmp value
        bne @more
        lda addr + 1
        cmp value + 1
        beq @last
@more:  jsr step_addr
        beq @end                ; past FFFF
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
@next:  lda line,y
        cmp #' '
        bne @done
        iny
        bra @next
@done:  cmp #0
        rts
.endproc

; Reads hex digits from Y on into value (the last four count); C set when
; there was at least one.
.proc parse_hex
        stz value
        stz value + 1
        ldx #0
@digit: lda line,y
        jsr hex_value
        bcc @end
        asl value
        rol value + 1
        asl value
        rol value + 1
        asl value
        rol value + 1
        asl value
        rol value + 1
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
        cmp #'a'
        bcc @done
        cmp #'z' + 1
        bcs @done
        and #$DF
@done:  rts
.endproc
