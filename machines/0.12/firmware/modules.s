; The backplane module protocol, as the firmware drives the video and sound
; modules: a card reset, a command record written into the module's command
; ring and its reply taken from the reply ring, one at a time; and the list
; of modules for the banner and QZDOS.
;
; `mod` points at the block of the module being driven ($F8n000). Every
; wait has a time limit, so that a module that never answers cannot hold up
; the start.

.include "firmware.inc"

; The label file names these too.
.export module_names, known_ids

DP_WAIT_MS      = 100           ; the longest a module may take to answer
NO_ANSWER       = $FF           ; the status of a command that got no reply

.segment "CODE"

; A card reset of the module at `mod`: its rings, registers and interrupts
; start afresh (its objects stay). Then waits for it to be ready: C set
; when it is not.
.proc dp_reset
        ldy #DP_CONTROL
        lda #DP_CARD_RESET
        sta [mod],y
        ; fall through
.endproc

; Waits until the module at `mod` has booted (at most DP_WAIT_MS); C set
; when it has not.
.proc dp_ready
        jsr timer_start
@wait:  ldy #DP_STATUS
        lda [mod],y
        and #DP_READY
        bne @ready
        ldx #DP_WAIT_MS
        jsr timer_over
        bcc @wait
        rts
@ready: clc
        rts
.endproc

; Sends the command of type A with the Y bytes (0-16) of `payload` to the
; module at `mod` and waits for its reply. A = the status, C set unless it
; is 0; the reply's payload, up to 16 bytes, is in `reply`.
.proc dp_call
        sta command
        sty command_length
        inc dp_tag
        bne @tagged
        inc dp_tag              ; tags run 1-255
@tagged:
        ; The module takes a record in the same access that commits it, so
        ; the ring is empty unless a command still waits (for a frame, or a
        ; transfer): give it its time.
        jsr timer_start
@drain: A16
        ldy #DP_COMMAND_RP
        lda [mod],y             ; the low byte latches the high one
        sta tmp
        ldy #DP_COMMAND_WP
        lda [mod],y
        cmp tmp
        A8
        beq @empty
        ldx #DP_WAIT_MS
        jsr timer_over
        bcc @drain
        jmp no_answer
@empty: ; The record: 4 header bytes and the payload padded to whole words.
        A16
        lda command_length
        clc
        adc #3
        and #$FFFC
        sta count               ; the padded payload
        ldy #DP_COMMAND_WP
        lda [mod],y
        tax                     ; X = where the record goes
        clc
        adc count
        cmp #DP_REPLIES - DP_COMMANDS - 4 + 1
        A8
        bcc @fits
        ; Records never wrap: the rest of the ring is marked unused and the
        ; record goes to its start.
        A16
        txa
        clc
        adc #DP_COMMANDS
        tay
        A8
        lda #DP_WRAP
        sta [mod],y
        ldx #0
@fits:  A16
        txa
        clc
        adc #DP_COMMANDS
        tay
        A8
        lda command
        sta [mod],y             ; type
        iny
        lda command_length
        sta [mod],y             ; payload length
        iny
        lda dp_tag
        sta [mod],y             ; tag
        iny
        lda #0
        sta [mod],y             ; flags: a reply every time
        iny
        ldx #0
@payload:
        cpx count
        bcs @written
        lda #0
        cpx command_length
        bcs @pad
        lda payload,x
@pad:   sta [mod],y
        iny
        inx
        bra @payload
@written:
        ; The new write pointer, low byte first: the high byte commits it.
        A16
        tya
        sec
        sbc #DP_COMMANDS
        and #DP_REPLIES - DP_COMMANDS - 1
        ldy #DP_COMMAND_WP
        A8
        sta [mod],y
        xba
        iny
        sta [mod],y
        jsr timer_start
@wait:  jsr take_reply
        bcc @got
        ldx #DP_WAIT_MS
        jsr timer_over
        bcc @wait
        jmp no_answer
@got:   lda reply_status
        cmp #1                  ; C set unless the status is 0
        rts
.endproc

.proc no_answer
        lda #NO_ANSWER
        sta reply_status
        sec
        rts
.endproc

; Takes the next record from the module's reply ring. C clear when it was
; the reply to the command just sent (its status in `reply_status`, its
; payload in `reply`); C set when the ring was empty or the record was
; something else (an event), which is passed over.
.proc take_reply
        A16
        ldy #DP_REPLY_WP
        lda [mod],y             ; the low byte latches the high one
        sta tmp
        ldy #DP_REPLY_RP
        lda [mod],y
        cmp tmp
        bne @record
        A8
        sec
        rts
@record:
        .a16
        tax                     ; X = the record's place in the ring
        clc
        adc #DP_REPLIES
        tay
        A8
        lda [mod],y
        cmp #DP_WRAP
        bne @here
        ldx #0                  ; the record is at the start of the ring
        ldy #DP_REPLIES
@here:  stx count               ; the place
        lda [mod],y             ; type
        sta tmp
        iny
        lda [mod],y             ; payload length
        sta tmp + 1
        iny
        lda [mod],y             ; tag
        cmp dp_tag
        bne @other
        lda tmp
        cmp #1                  ; a command reply
        bne @other
        iny
        lda [mod],y
        sta reply_status
        A16
        tya
        clc
        adc #5                  ; past the status and the time stamp
        tay
        A8
        ldx #0
@copy:  cpx #16
        bcs @copied
        txa
        cmp tmp + 1
        bcs @copied
        lda [mod],y
        sta reply,x
        iny
        inx
        bra @copy
@copied:
        clc
        bra @advance
@other: sec
@advance:
        ; The read pointer past the record, low byte first.
        php
        A16
        lda tmp + 1
        and #$00FF
        clc
        adc #8 + 3
        and #$FFFC
        clc
        adc count
        and #$07FF
        ldy #DP_REPLY_RP
        A8
        sta [mod],y
        xba
        iny
        sta [mod],y
        plp
        rts
.endproc

; Copies X bytes (an even number) from [ptr] to [ptr2], a word at a time.
.proc copy_long
        stx count
        ldy #0
        A16
@word:  cpy count
        bcs @done
        lda [ptr],y
        sta [ptr2],y
        iny
        iny
        bra @word
@done:  A8
        rts
.endproc

; A wait's start: `timer` = now.
.proc timer_start
        phx
        jsr ms_now
        stx timer
        plx
        rts
.endproc

; C set when at least X milliseconds have passed since timer_start. Keeps Y.
.proc timer_over
        stx tmp
        jsr ms_now
        A16
        txa
        sec
        sbc timer
        cmp tmp
        A8
        rts
.endproc

; Prints the modules that answered, each as its place and its name:
; "0 serial  7 SD  ...", or as its identification byte when the firmware
; does not know it.
.proc put_modules
        ldy #0
        stz tmp + 1             ; bit 7: one is printed already
@module:
        lda modules,y
        cmp #$FF
        beq @next
        sta tmp
        bit tmp + 1
        bpl @first
        jsr put_space
        jsr put_space
@first: lda #$80
        sta tmp + 1
        tya
        jsr put_digit
        jsr put_space
        ldx #0
@find:  lda f:known_ids,x
        beq @unknown
        cmp tmp
        beq @known
        inx
        bra @find
@known: A16
        txa
        asl a
        tax
        lda f:module_names,x
        tax
        A8
        lda #^module_names
        jsr put_string
        bra @next
@unknown:
        lda #'$'
        jsr put_char
        lda tmp
        jsr put_hex
@next:  iny
        cpy #16
        bne @module
        clc
        rts
.endproc

.segment "TABLES": far
; Identification bytes and the names they stand for.
known_ids:
        .byte $61, $93, $A3, QZAP_MODULE_ID, $71, $72, $83, $84
        .byte $B1, $B2, BRIDGE_CHIP_ID, $E1, $E2, $C1, 0
module_names:
        .word .loword(name_serial), .loword(name_video), .loword(name_sound)
        .word .loword(name_qzap), .loword(name_sd), .loword(name_sd)
        .word .loword(name_dma), .loword(name_dma), .loword(name_usb)
        .word .loword(name_usb), .loword(name_bridge), .loword(name_panel)
        .word .loword(name_panel), .loword(name_disk)
name_serial:    .byte "serial", 0
name_video:     .byte "video", 0
name_sound:     .byte "sound", 0
name_qzap:      .byte "QZ-AP", 0
name_sd:        .byte "SD", 0
name_dma:       .byte "DMA", 0
name_usb:       .byte "USB", 0
name_bridge:    .byte "bridge", 0
name_panel:     .byte "panel", 0
name_disk:      .byte "Disk II", 0
