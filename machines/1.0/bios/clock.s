; The bridge's services: the real-time clock, the random pool and the
; millisecond counter.

.include "bios.inc"

.segment "CODE"

; Copies the clock into `clock`: seconds, minutes, hours, day of the week,
; date, month (bit 7: the 22nd century) and year, in BCD as the clock keeps
; them. Reading the seconds latches the other six, so they belong together.
; Keeps X and Y.
.proc read_clock
        phx
        ldx #0
@copy:  lda RTC_SECONDS,x
        sta clock,x
        inx
        cpx #7
        bne @copy
        plx
        rts
.endproc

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
