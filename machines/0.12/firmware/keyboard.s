; Input: the serial terminal and the USB keyboard, merged into one stream of
; keys, and the line editor the monitor and programs read lines with.

.include "firmware.inc"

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

; C set and A = the next key when one waits (the terminal's first), else C
; clear. Keeps X and Y.
.proc check_key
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

; Reads a line into the buffer at X (at most LINE_MAX characters,
; 0-terminated), echoing it; Backspace or Delete takes a character back,
; Escape starts again. Y = the length.
.proc get_line
        stx linep
        ldy #0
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
        bcs @key                ; full: only Return, Backspace and Escape
        sta (linep),y
        iny
        jsr put_char
        bra @key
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
        bra @key
@done:  lda #0
        sta (linep),y
        jmp new_line
.endproc
