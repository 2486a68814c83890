; Input: the serial terminal and the USB keyboard, merged into one stream of
; keys, and the line editor the monitor and programs read lines with.
;
; A listing looks for Escape, Ctrl-C and Ctrl-S as it goes. The other keys it
; finds meanwhile (the next command, typed or pasted ahead) are kept, in
; order, and come before any key still in the UART or the USB card.

.include "firmware.inc"

; The label file names these too.
.export raw_key, keep_key, take_waiting, key_room, doze, text_too_long

.segment "CODE"

.proc usb_init
        lda devices
        and #DEV_USB
        beq @done
        ; Pause breaks into the monitor. A key latched before the reset is
        ; left waiting: it was typed for us.
        lda #USB_PAUSE_NMI
        sta USB_CONTROL
@done:  rts
.endproc

; C set and A = a key from the terminal or the keyboard, else C clear.
; Keeps X and Y.
.proc raw_key
        jsr serial_check
        bcs @done
        lda devices
        and #DEV_USB
        beq @none
        lda USB_KEY
        bpl @none
        sta USB_STROBE          ; taken: clear the strobe
        and #$7F
        sec
@done:  rts
@none:  clc
        rts
.endproc

.include "../../common/keys.inc"

; Waits for a key, with the cursor showing on the screen; A = the key.
; While the start waits for an SD card, a card put in starts QZDOS instead.
; Keeps X and Y.
.proc get_key
        jsr cursor_show
@wait:  jsr sd_poll
        jsr check_key
        bcs @key
        jsr doze
        bra @wait
@key:   pha
        jsr cursor_hide
        pla
        rts
.endproc

; Waits until a key may have come or a card may have gone in or out. WAI
; with interrupts masked wakes when the line is asserted without taking the
; interrupt, so the devices that bring keys ask for it only for this while:
; a program's own interrupts are never disturbed. Keeps A, X and Y.
.proc doze
        php
        sei
        pha
        lda devices
        and #DEV_USB
        beq @serial
        lda #USB_KEY_EVENT
        sta USB_IRQ_STATUS      ; old news: it woke us last time
        sta USB_IRQ_ENABLE
        lda USB_KEY             ; a key latched before the clear wakes nobody
        bmi @awake
@serial:
        lda devices
        and #DEV_SERIAL
        beq @sd
        lda #IER_RECEIVED       ; a byte already waiting asks at once
        sta COM1_IER
@sd:    bit sd_wait_card
        bpl @sleep
        lda #SD_CHANGED         ; the change stays noted until sd_poll clears it
        sta SD_IRQ_ENABLE
@sleep: wai
@awake: lda devices
        and #DEV_USB
        beq @quiet
        lda #0
        sta USB_IRQ_ENABLE
@quiet: lda devices
        and #DEV_SERIAL
        beq @done
        lda #0
        sta COM1_IER            ; polled again
@done:  bit sd_wait_card
        bpl @out
        lda #0
        sta SD_IRQ_ENABLE
@out:   pla
        plp
        rts
.endproc

; Reads a line into the buffer at X (LINE_MAX + 1 bytes), echoing it;
; Backspace or Delete takes a character back. Escape gives the line up and
; Return on a line longer than LINE_MAX characters refuses it, saying so:
; either way the line comes back empty, and the caller asks again; nothing
; is cut short. The line is 0-terminated; Y = its length.
.proc get_line
        stx linep
        ldy #0
        stz line_lost
@key:   jsr get_key
        cmp #CR
        beq @done
        cmp #ESC
        beq @cancel
        cmp #BS
        beq @back
        cmp #DEL
        beq @back
        cmp #' '
        bcc @key                ; other control keys mean nothing here
        cpy #LINE_MAX
        bcs @long
        sta (linep),y
@count: iny
@echo:  jsr put_char
        bra @key
@long:  cpy #$FFFF              ; shown and counted, not kept
        bcc @count
        ror line_lost           ; past counting: C set, bit 7 on
        bra @echo
@back:  cpy #0
        beq @key
        dey
        lda #BS                 ; back, blank, back: erases on both sides
        jsr put_char
        jsr put_space
        lda #BS
        jsr put_char
        bra @key
@cancel:
        lda #'\'
        jsr put_char
        jsr new_line
        ldy #0
        bra @end
@done:  jsr new_line
        cpy #LINE_MAX + 1
        bcs @refuse
        bit line_lost
        bpl @end
@refuse:
        PRINT text_too_long
        ldy #0
@end:   lda #0
        sta (linep),y
        rts
.endproc

.segment "TABLES": far
text_too_long:
        .byte .sprintf("Line too long: at most %d characters", LINE_MAX), CR, LF, 0
