; The bridge's services: the real-time clock, the random pool and the
; millisecond counter.

.include "firmware.inc"

.segment "CODE"

.include "../../common/clock.inc"

; Waits A milliseconds, by the bridge's millisecond counter (the first one
; may be cut short by the count already under way). Keeps X and Y.
.proc delay_ms
        phx
        A16
        and #$00FF
        tax
        A8
        beq @done
@tick:  lda TB_MS
@same:  cmp TB_MS
        beq @same
        dex
        bne @tick
@done:  plx
        clc
        rts
.endproc

; X = the millisecond counter's low 16 bits. Keeps Y.
.proc ms_now
        lda TB_MS               ; latches the bytes above it
        xba
        lda TB_MS_1
        xba
        A16
        tax
        A8
        rts
.endproc

.segment "TABLES": far
text_am:        .byte " AM", 0
text_pm:        .byte " PM", 0
text_lost:      .byte "  (the clock has stopped: set it)", 0
