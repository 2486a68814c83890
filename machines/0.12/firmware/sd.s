; The SD card slot, driven like a disk controller through its file
; commands: open a file by path into a handle (its sectors are then the
; file's), read sectors, list a directory, identify the card, close.
;
; The card answers commands only while a card is in and ready (50 ms after
; it went in). No command is sent without one: an empty slot is an ordinary
; case, told by the status register alone. A transfer left unfinished (a
; listing not read to its end) is stopped before the next command.

.include "firmware.inc"
.include "services.inc"

; The label file names these too.
.export sd_ready, sd_idle, sd_finish, sd_wait_data, sd_wait_for, write_path, sd_errors

READY_MS        = 200           ; a card just put in, or just stopped, takes 50
SECTOR_MS       = 500           ; the longest a command or a sector may take
OPEN_READ_ONLY  = $01

.segment "CODE"

; C clear when the slot holds a card that is ready (waiting for it as long
; as that takes); else C set and A = ERR_NO_SLOT, ERR_NO_CARD or
; ERR_TIMEOUT. Keeps X and Y.
.proc sd_present
        lda devices
        and #DEV_SD
        bne @slot
        lda #ERR_NO_SLOT
        sec
        rts
@slot:  lda SD_STATUS
        and #SD_MEDIA
        bne sd_ready
        lda #ERR_NO_CARD
        sec
        rts
.endproc

; Waits until the card in the slot is ready. Keeps X and Y.
.proc sd_ready
        phx
        jsr timer_start
@wait:  lda SD_STATUS
        and #SD_MEDIA
        beq @gone
        lda SD_STATUS
        and #SD_READY
        bne @ready
        ldx #READY_MS
        jsr timer_over
        bcc @wait
        lda #ERR_TIMEOUT
        bra @failed
@gone:  lda #ERR_NO_CARD
@failed:
        plx
        sec
        rts
@ready: plx
        clc
        rts
.endproc

; A card that is ready for a command: a transfer still running is stopped
; first. C set and A = the error when there is none. Keeps X and Y.
.proc sd_idle
        jsr sd_present
        bcs @done
        lda SD_STATUS
        and #SD_BUSY
        beq @done               ; C is clear
        lda #SD_ABORT           ; the card is then not ready for 50 ms
        sta SD_CONTROL
        jsr sd_ready
@done:  rts
.endproc

; Waits for the command to end: C clear, or C set and A = its error.
.proc sd_finish
        lda #0
        jsr sd_wait_for
        cmp #ERR_PAST_END       ; ended without an error
        beq @done
        sec
        rts
@done:  clc
        rts
.endproc

; Waits until the card wants data moved (a sector to read or to write): C
; clear; or until the command has ended without: C set and A = its error
; (ERR_PAST_END when it simply has nothing more).
.proc sd_wait_data
        lda #SD_DATA_REQUEST
        ; fall through
.endproc

; Waits until a status bit of A is set (C clear) or the command has ended
; (C set, A as sd_wait_data gives it), at most SECTOR_MS.
.proc sd_wait_for
        sta sd_wanted
        jsr timer_start
@wait:  lda SD_STATUS
        bit sd_wanted
        bne @wanted
        bit #SD_BUSY
        beq @ended
        ldx #SECTOR_MS
        jsr timer_over
        bcc @wait
        lda #ERR_TIMEOUT
        rts
@ended: and #SD_FAILED
        beq @nothing
        lda SD_ERROR
        sec
        rts
@nothing:
        lda #ERR_PAST_END
        sec
        rts
@wanted:
        clc
        rts
.endproc

; Opens the file at path A:X (0-terminated), read-only, as handle Y (1-7).
; C clear, or C set and A = the error.
.proc sd_open
        sta ptr + 2
        stx ptr
        phy
        jsr sd_idle
        bcs @failed
        lda #SD_OPEN
        sta SD_COMMAND
        jsr sd_wait_data
        bcs @failed
        pla
        sta SD_DATA             ; the handle
        pla
        lda #OPEN_READ_ONLY
        sta SD_DATA
        ldy #2
        jsr write_path
        jmp sd_finish
@failed:
        ply
        rts
.endproc

; Lists the directory at path A:X (0-terminated): its entries follow as X
; sectors of 64-byte records, to be taken with sd_take. C set and A = the
; error when it cannot be listed.
.proc sd_list
        sta ptr + 2
        stx ptr
        jsr sd_idle
        bcs @done
        lda #SD_LIST
        sta SD_COMMAND
        jsr sd_wait_data
        bcs @done
        ldy #0
        jsr write_path
        jsr sd_wait_data        ; the listing is read like sectors
        bcs @done
        A16
        lda SD_COUNT
        tax
        A8
@done:  rts
.endproc

; The rest of a parameter sector, from byte Y on: the path at [ptr], cut to
; fit and always 0-terminated, then zeros.
.proc write_path
        phy
        ldy #0
@path:  lda [ptr],y
        beq @end
        sta SD_DATA
        iny
        A16
        tya
        clc
        adc 1,s
        cmp #511                ; room left for the 0
        A8
        bcc @path
@end:   A16
        tya
        clc
        adc 1,s
        tay                     ; bytes written so far
        A8
        plx
        lda #0
@zero:  sta SD_DATA
        iny
        cpy #512
        bcc @zero
        rts
.endproc

; Closes handle A.
.proc sd_close
        pha
        jsr sd_idle
        pla
        bcs @done
        sta SD_HANDLE
        lda #SD_CLOSE
        sta SD_COMMAND
        jsr sd_finish
@done:  rts
.endproc

; Starts reading Y sectors from sector X of handle A (0: the whole card);
; they are taken with sd_take. C set and A = the error when the card
; refuses at once.
.proc sd_read
        pha
        jsr sd_idle
        pla
        bcs @done
        sta SD_HANDLE
        A16
        txa
        sta SD_LBA
        lda #0
        sta SD_LBA_2
        tya
        sta SD_COUNT
        A8
        lda #SD_READ
        sta SD_COMMAND
        lda SD_STATUS
        and #SD_BUSY
        bne @done               ; under way (C is clear)
        jmp sd_finish           ; ended at once: its error
@done:  rts
.endproc

; The card's identify block into A:X (512 bytes).
.proc sd_identify
        sta dst + 2
        stx dst
        jsr sd_idle
        bcs @done
        lda #SD_IDENTIFY
        sta SD_COMMAND
        lda dst + 2
        ldx dst
        jmp sd_take
@done:  rts
.endproc

; The next sector of the read, listing or identify under way into A:X: C
; clear; or C set and A = the error (ERR_PAST_END after the last one).
.proc sd_take
        sta dst + 2
        stx dst
        jsr sd_wait_data
        bcs @done
        ldy #0
        lda modules + 7
        cmp #SD_WORD_ID
        bne @bytes
        A16                     ; revision 2: two data ports, a word at a time
@word:  lda SD_WORD
        sta [dst],y
        iny
        iny
        cpy #512
        bne @word
        A8
        clc
        rts
@bytes: lda SD_DATA
        sta [dst],y
        iny
        cpy #512
        bne @bytes
        clc
@done:  rts
.endproc

; While the start waits for an SD card, one put in starts QZDOS: the
; monitor's line is given up. Called as keys are awaited. Keeps A, X and Y.
.proc sd_poll
        bit sd_wait_card
        bmi @waiting
        rts
@waiting:
        pha
        lda SD_IRQ_STATUS
        and #SD_CHANGED
        beq @same
        sta SD_IRQ_STATUS       ; noticed: clear it
        lda SD_STATUS
        and #SD_MEDIA
        bne @card
@same:  pla
        rts
@card:  stz sd_wait_card
        jsr cursor_hide
        ldx #STACK_TOP
        txs
        jsr fresh_line
        PRINT text_card_in
        jsr boot_qzdos
        jmp monitor
.endproc

; Prints the message for error A.
.proc put_sd_error
        ldx #0
@find:  pha
        lda f:sd_errors,x
        beq @unknown
        cmp 1,s
        beq @found
        pla
        inx
        inx
        inx
        bra @find
@found: pla
        A16
        lda f:sd_errors + 1,x
        tax
        A8
        lda #^sd_errors
        jmp put_string
@unknown:
        PRINT text_error
        pla
        jsr put_hex
        clc
        rts
.endproc

.segment "TABLES": far
text_card_in:   .byte "SD: a card is in", CR, LF, 0
text_error:     .byte "SD error $", 0
; Each code and its message.
sd_errors:
        .byte ERR_NO_CARD
        .word .loword(text_no_card)
        .byte ERR_PAST_END
        .word .loword(text_past_end)
        .byte ERR_MEDIA
        .word .loword(text_media)
        .byte ERR_PROTECTED
        .word .loword(text_protected)
        .byte ERR_HANDLE
        .word .loword(text_handle)
        .byte ERR_COMMAND
        .word .loword(text_command)
        .byte ERR_NOT_FOUND
        .word .loword(text_not_found)
        .byte ERR_NO_FAT
        .word .loword(text_no_fat)
        .byte ERR_NOT_PROGRAM
        .word .loword(text_not_program)
        .byte ERR_NO_ROOM
        .word .loword(text_no_room)
        .byte ERR_TIMEOUT
        .word .loword(text_timeout)
        .byte ERR_NO_SLOT
        .word .loword(text_no_slot)
        .byte 0
text_no_card:   .byte "no card in the SD slot", 0
text_past_end:  .byte "past the end of the file", 0
text_media:     .byte "the card could not be read", 0
text_protected: .byte "the card is write-protected", 0
text_handle:    .byte "no such file handle", 0
text_command:   .byte "the card refused the command", 0
text_not_found: .byte "no such file or folder", 0
text_no_fat:    .byte "no FAT volume on the card", 0
text_not_program: .byte "not a QZ-2 program", 0
text_no_room:   .byte "the program does not fit in memory", 0
text_timeout:   .byte "the card does not answer", 0
text_no_slot:   .byte "no SD card slot", 0
