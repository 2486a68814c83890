; Programs from the SD card: loading a program file, and the start of QZDOS
; from the card's QZDOS.SYS.
;
; A program file is a 16-byte header ("QZ2P", the 24-bit load address, the
; 24-bit entry, the 32-bit length of what follows) and the program's bytes.
; The loader opens the file, learns its size from the card's identify
; block, reads the header, checks that the program fits the file and lands
; in RAM the system does not use, and reads the rest into place.

.include "firmware.inc"
.include "services.inc"

; The label file names these too.
.export check_header, copy_sector, call_ptr, asks_for_screens, qzdos_path

LOAD_HANDLE     = 7             ; the loader's own file handle

.segment "CODE"

; Loads QZDOS.SYS and calls it. When the slot is empty, or the card has no
; QZDOS, a card put in later starts it (sd_poll). Comes back only when
; QZDOS did not start, or returned. A QZDOS that never asks for its screens
; (FW_SCREEN), as the ones made before that service, is started as any
; program is: with the screen as the text alone leaves it, so that what it
; runs has all of it. A break's G and the monitor's R go back into it so too.
.proc boot_qzdos
        lda devices
        and #DEV_SD
        bne @slot
        PRINT text_no_slot
        rts
@slot:  lda #SD_CHANGED         ; what changed before now is known
        sta SD_IRQ_STATUS
        lda SD_STATUS
        and #SD_MEDIA
        bne @card
        PRINT text_no_card
        lda #$80
        sta sd_wait_card
        rts
@card:  lda #^qzdos_path
        ldx #.loword(qzdos_path)
        jsr load_program
        bcs @failed
        pha
        phx
        PRINT text_starting
        jsr asks_for_screens    ; while the line's last bytes leave COM1
        bcs @asks
        jsr screen_for_program
@asks:  plx
        pla
        stx ptr
        sta ptr + 2
        jsl call_ptr
        jmp settle              ; QZDOS came back: to the monitor
@failed:
        ; Whatever kept QZDOS from starting, another card put in tries again.
        pha
        lda #$80
        sta sd_wait_card
        pla
        cmp #ERR_NOT_FOUND
        beq @no_file
        cmp #ERR_NO_FAT
        beq @no_fat
        cmp #ERR_NO_CARD
        beq @gone
        pha
        PRINT text_cannot
        pla
        jsr put_sd_error
        jmp new_line
@no_file:
        PRINT text_no_file
        rts
@no_fat:
        PRINT text_no_fat
        rts
@gone:  PRINT text_no_card      ; taken out meanwhile
        rts
.endproc

.proc call_ptr
        jml [ptr]
.endproc

; C set when the program just loaded (load_addr up to ptr2) holds a JSL to
; FW_SCREEN. QZDOS asks at its prompt, a few bytes past its entry: the look
; starts there, so that it ends while COM1 still sends the line before, and
; goes round from the start to the entry. Only the first 64 KB are looked
; at: a QZDOS taken for one that does not ask merely gets the program's
; screen before it asks for its own.
.proc asks_for_screens
        A16
        lda ptr2
        sec
        sbc load_addr
        tax
        A8
        lda ptr2 + 2
        sbc load_addr + 2
        A16
        beq @length
        ldx #$FFFF
@length:
        txa
        sec
        sbc #3                  ; the places where the four bytes can begin
        beq @none
        bcc @none
        sta count
        lda load_entry
        sec
        sbc load_addr
        tay
        A8
        lda load_entry + 2
        sbc load_addr + 2
        A16
        bne @from_start
        cpy count
        bcc @from
@from_start:
        ldy #0
@from:  ldx load_addr
        stx ptr
        A8
        lda load_addr + 2
        sta ptr + 2
        A16
        ldx count
@look:  lda [ptr],y
        cmp #$22 | .lobyte(FW_SCREEN) << 8     ; JSL, then the address
        beq @near
@next:  iny
        cpy count
        bcc @counted
        ldy #0
@counted:
        dex
        bne @look
@none:  A8
        clc
        rts
@near:  .a16
        iny
        iny
        lda [ptr],y
        dey
        dey
        cmp #.hibyte(FW_SCREEN) | .bankbyte(FW_SCREEN) << 8
        bne @next
        A8
        sec
        rts
.endproc

; Loads the program file at path A:X. C clear and A:X = its entry; or C set
; and A = the error.
.proc load_program
        ldy #LOAD_HANDLE
        jsr sd_open
        jcs @done
        lda #0
        ldx #sector
        jsr sd_identify
        jcs @failed
        ; The file's size in sectors, from its handle's record (more than
        ; 65,535 counts as that many).
        A16
        ldx #64 + 32 * (LOAD_HANDLE - 1)
        lda sector + 2,x
        beq @small
        lda #$FFFF
        bra @size
@small: lda sector,x
@size:  sta load_sectors
        A8
        bne @sectors
        lda #ERR_NOT_PROGRAM    ; empty: not even a header
        jmp @failed
@sectors:
        lda #LOAD_HANDLE
        ldx #0
        ldy #1
        jsr sd_read
        jcs @failed
        lda #0
        ldx #sector
        jsr sd_take
        jcs @failed
        jsr check_header
        jcs @failed
        ; The first sector's bytes after the header, then whole sectors
        ; straight into place, and the last part through the buffer.
        ldx load_addr           ; ptr2 follows the program's bytes
        stx ptr2
        lda load_addr + 2
        sta ptr2 + 2
        ldy #HEADER_SIZE
        jsr copy_sector
        A16
        lda load_sectors        ; now the sectors still to read
        dec a
        sta load_sectors
        A8
        beq @loaded
        lda #LOAD_HANDLE
        ldx #1
        ldy load_sectors
        jsr sd_read
        jcs @failed
@next:  ldy load_sectors
        dey
        beq @last
        sty load_sectors
        lda ptr2 + 2
        ldx ptr2
        jsr sd_take
        jcs @failed
        A16
        lda ptr2
        clc
        adc #512
        sta ptr2
        A8
        bcc @next
        inc ptr2 + 2
        bra @next
@last:  lda #0
        ldx #sector
        jsr sd_take
        jcs @failed
        ldy #0
        jsr copy_sector
@loaded:
        lda #LOAD_HANDLE
        jsr sd_close
        jcs @done
        ldx load_entry
        lda load_entry + 2
        clc
@done:  rts
@failed:
        pha
        lda #LOAD_HANDLE
        jsr sd_close
        pla
        sec
        rts
.endproc

; Checks the header in `sector` and takes its fields: load_addr,
; load_length, load_entry, and load_sectors becomes the sectors the file
; must have. C set and A = the error when it is not a program that fits.
.proc check_header
        ldx #0
@magic: lda sector,x
        cmp f:magic,x
        jne @not_program
        inx
        cpx #4
        bne @magic
        lda sector + HEADER_LOAD + 3
        ora sector + HEADER_ENTRY + 3
        ora sector + HEADER_LENGTH + 3
        jne @not_program        ; 24 bits each
        ldx #0
@copy:  lda sector + HEADER_LOAD,x
        sta load_addr,x
        lda sector + HEADER_LENGTH,x
        sta load_length,x
        lda sector + HEADER_ENTRY,x
        sta load_entry,x
        inx
        cpx #3
        bne @copy
        ; The sectors the program takes, header included: they must be in
        ; the file.
        A16
        lda load_length
        ora load_length + 1
        jeq @not_program16      ; empty
        lda load_length
        clc
        adc #HEADER_SIZE + 511
        sta tmp
        lda load_length + 2
        and #$00FF
        adc #0
        ; (high:tmp) / 512
        xba
        and #$FF00
        lsr a
        sta count
        lda tmp
        xba
        lsr a
        and #$007F
        ora count
        cmp load_sectors
        beq @in_file
        jcs @not_program16
@in_file:
        sta load_sectors
        ; The last byte: load + length - 1, in 24 bits.
        lda load_addr
        clc
        adc load_length
        sta tmp
        A8
        lda load_addr + 2
        adc load_length + 2
        jcs @no_room            ; past $FFFFFF
        sta count
        A16
        lda tmp
        bne @low
        A8
        dec count               ; borrow into the bank
        A16
@low:   dec a
        sta tmp                 ; count:tmp = the last byte
        A8
        lda load_addr + 2
        bne @high_bank
        ; Bank 0: between the firmware's pages and the vector page, or what
        ; QZDOS keeps for itself.
        ldx load_addr
        cpx #PROGRAMS
        jcc @no_room
        lda count
        jne @no_room
        ldx tmp
        cpx load_top
        jcs @no_room
        bra @entry
@high_bank:
        lda count
        cmp #$F0                ; the aperture, the I/O page and the flash
        jcs @no_room
@entry: ; The entry must be one of the program's bytes.
        lda load_entry + 2
        cmp load_addr + 2
        jcc @not_program
        bne @above
        ldx load_entry
        cpx load_addr
        jcc @not_program
@above: lda load_entry + 2
        cmp count
        bcc @fits
        jne @not_program
        ldx load_entry
        cpx tmp
        beq @fits
        jcs @not_program
@fits:  clc
        rts
@not_program16:
        A8
@not_program:
        lda #ERR_NOT_PROGRAM
        sec
        rts
@no_room:
        lda #ERR_NO_ROOM
        sec
        rts
.endproc

; Copies `sector` from byte Y on to [ptr2], no further than the program's
; length, which shrinks by what was copied; ptr2 moves on.
.proc copy_sector
        ldx #0
@byte:  cpy #512
        bcs @done
        lda load_length
        ora load_length + 1
        ora load_length + 2
        beq @done
        phy
        lda sector,y
        txy
        sta [ptr2],y
        ply
        iny
        inx
        A16
        lda load_length
        bne @borrowed
        A8
        dec load_length + 2     ; the low word wraps
        A16
@borrowed:
        dec load_length
        A8
        bra @byte
@done:  A16
        txa
        clc
        adc ptr2
        sta ptr2
        A8
        lda ptr2 + 2
        adc #0
        sta ptr2 + 2
        rts
.endproc

.segment "TABLES": far
magic:          .byte "QZ2P"
qzdos_path:     .byte "QZDOS.SYS", 0
text_no_slot:   .byte "SD: no card slot: no QZDOS", CR, LF, 0
text_no_card:   .byte "SD: no card (put one in to start QZDOS)", CR, LF, 0
text_no_file:   .byte "SD: no QZDOS.SYS on the card", CR, LF, 0
text_no_fat:    .byte "SD: no FAT volume on the card", CR, LF, 0
text_cannot:    .byte "SD: QZDOS.SYS: ", 0
text_starting:  .byte "SD: starting QZDOS.SYS", CR, LF, 0
