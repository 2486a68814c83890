; The bridge's services: the real-time clock, the random pool and the
; millisecond counter.

.include "bios.inc"

.segment "CODE"

.include "../../common/clock.inc"

; Waits A milliseconds, by the bridge's millisecond counter (the first one
; may be cut short by the count already under way). Keeps Y.
.proc delay_ms
        tax
        beq @done
@tick:  lda TB_MS
@same:  cmp TB_MS
        beq @same
        dex
        bne @tick
@done:  rts
.endproc

.segment "RODATA"
text_am:        .byte " AM", 0
text_pm:        .byte " PM", 0
text_lost:      .byte "  (the clock has stopped: set it)", 0
