; Input: the serial terminal and the USB keyboard, merged into one stream of
; keys, and the line editor the monitor reads its commands with.
;
; A listing looks for Escape, Ctrl-C and Ctrl-S as it goes. The other keys it
; finds meanwhile (the next command, typed or pasted ahead) are kept, in
; order, and come before any key still in the UART or the USB card.

.include "bios.inc"

; The label file names these too.
.export raw_key, keep_key, take_waiting, key_room, doze, text_too_long

.segment "CODE"

.proc usb_init
        lda cards
        and #CARD_USB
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
        lda cards
        and #CARD_USB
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
; Keeps X and Y.
.proc get_key
        jsr cursor_show
@wait:  jsr check_key
        bcs @key
        jsr doze
        bra @wait
@key:   pha
        jsr cursor_hide
        pla
        rts
.endproc

; Waits until a key may have come. WAI with interrupts masked wakes when
; the line is asserted without taking the interrupt, so the cards that
; bring keys ask for it only for this while: a program's own interrupts are
; never disturbed. Keeps A, X and Y.
.proc doze
        php
        sei
        pha
        lda cards
        and #CARD_USB
        beq @serial
        lda #USB_KEY_EVENT
        sta USB_IRQ_STATUS      ; old news: it woke us last time
        sta USB_IRQ_ENABLE
        lda USB_KEY             ; a key latched before the clear wakes nobody
        bmi @awake
@serial:
        lda cards
        and #CARD_SERIAL
        beq @sleep
        lda #IER_RECEIVED       ; a byte already waiting asks at once
        sta COM1_IER
@sleep: wai
@awake: lda cards
        and #CARD_USB
        beq @quiet
        stz USB_IRQ_ENABLE
@quiet: lda cards
        and #CARD_SERIAL
        beq @done
        stz COM1_IER            ; polled again
@done:  pla
        plp
        rts
.endproc

; Reads a line into `line`, echoing it; Backspace or Delete takes a
; character back. Escape gives the line up and Return on a line longer than
; LINE_MAX characters refuses it, saying so: either way the line comes back
; empty, and the caller asks again; nothing is cut short. A = the length.
.proc get_line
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
        sta line,y
@count: iny
@echo:  jsr put_char
        bra @key
@long:  cpy #$FF                ; shown and counted, not kept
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
        sta line,y
        tya
        rts
.endproc

.segment "RODATA"
text_too_long:
        .byte .sprintf("Line too long: at most %d characters", LINE_MAX), CR, LF, 0
