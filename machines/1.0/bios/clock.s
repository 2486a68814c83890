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

; Prints `clock` as YYYY-MM-DD HH:MM:SS (with AM or PM when the clock keeps
; 12-hour time), and a warning when its oscillator has stopped.
.proc put_date
        lda #$20
        bit clock + 5
        bpl @century
        lda #$21
@century:
        jsr put_hex
        lda clock + 6
        jsr put_hex
        lda #'-'
        jsr put_char
        lda clock + 5
        and #$1F
        jsr put_hex
        lda #'-'
        jsr put_char
        lda clock + 4
        jsr put_hex
        jsr put_space
        lda clock + 2
        and #$3F
        bit clock + 2
        bvc @hours
        and #$1F                ; 12-hour form: bit 5 is PM
@hours: jsr put_hex
        lda #':'
        jsr put_char
        lda clock + 1
        jsr put_hex
        lda #':'
        jsr put_char
        lda clock + 0
        jsr put_hex
        bit clock + 2
        bvc @stopped
        lda clock + 2
        and #$20
        beq @am
        PRINT text_pm
        bra @stopped
@am:    PRINT text_am
@stopped:
        lda BRIDGE_RTCCTL
        and #RTC_LOST
        beq @done
        PRINT text_lost
@done:  rts
.endproc

; A = a random byte: from the bridge's pool, which the RNG chip refills on
; its own; while the pool is empty (or there is no chip), from a small
; generator stirred by the millisecond counter. Keeps X and Y.
.proc random_byte
        lda RNG_STATUS
        and #RNG_READY
        beq @stir
        lda RNG_DATA
        rts
@stir:  lda seed                ; an 8-bit Galois LFSR, taps $B8
        lsr a
        bcc @shifted
        eor #$B8
@shifted:
        eor TB_MS
        bne @keep
        lda #1
@keep:  sta seed
        rts
.endproc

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
