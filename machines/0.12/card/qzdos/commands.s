; QZDOS's commands. Each takes its arguments from `text`.

.include "qzdos.inc"

NAME_COLUMNS    = 24            ; DIR: the name, then the size in 10

.segment "CODE"

; DIR [folder]: the entries of a folder (the card's root without one), each
; with its size or <DIR>, and the count. Ctrl-S pauses it and Ctrl-Q goes on;
; Escape or Ctrl-C stops it; other keys typed meanwhile wait for the next
; command.
.proc do_dir
        jsr take_word
        bcc @short
        jmp refuse_long
@short: ldy #0
@copy:  lda path,y
        sta folder,y
        beq @copied
        iny
        bra @copy
@copied:
        jsr list_folder
        bcc @listed
        jmp report_error
@listed:
        stz counts + 2          ; bit 7: the listing's end was seen
        ldx #0
        stx counts              ; entries
@sector:
        jsr take_sector
        bcc @take
        cmp #0
        beq @done
        jmp report_error
@take:  ldx #0
@record:
        bit counts + 2
        bmi @next
        lda sector + 8,x
        bne @entry
        lda #$80                ; an empty record ends the listing
        sta counts + 2
        bra @next
@entry: phx
        jsr print_record
        plx
        ldy counts
        iny
        sty counts
        jsl FW_STOPKEY          ; at each line end
        bcc @next
        rts
@next:  jsr next_record
        bcc @record
        bra @sector
@done:  ldx counts
        stx number
        stz number + 2
        stz number + 3
        lda #0
        jsr print_number
        ldx #text_entries
        ldy counts
        cpy #1
        bne @plural
        ldx #text_entry
@plural:
        jmp print
.endproc

; One line of DIR for the record at sector + X.
.proc print_record
        phx
        ldy #0
@name:  lda sector + 8,x
        beq @named
        jsl FW_PUTCHAR
        inx
        iny
        cpy #56
        bcc @name
@named: tya
        sec
        sbc #NAME_COLUMNS
        eor #$FF
        inc a                   ; NAME_COLUMNS less the name's length
        jsr print_spaces
        plx
        lda sector + 4,x
        and #ATTR_DIRECTORY
        beq @file
        PRINT text_folder
        bra @end
@file:  A16
        lda sector,x
        sta number
        lda sector + 2,x
        sta number + 2
        A8
        lda #10
        jsr print_number
@end:   jsl FW_NEWLINE
        rts
.endproc

; To `to` when TYPE has shown the whole file.
.macro ALL_TYPED to
        lda entry_size
        ora entry_size + 1
        ora entry_size + 2
        ora entry_size + 3
        beq to
.endmacro

; TYPE file: a text file, its line ends made the terminal's. Ctrl-S pauses
; it and Ctrl-Q goes on; Escape or Ctrl-C stops it; other keys typed
; meanwhile wait for the next command.
.proc do_type
        jsr take_word
        bne @named
        PRINT text_type_what
        rts
@named: bcc @short
        jmp refuse_long
@short: jsr find_entry
        bcc @found
        jmp report_error
@found: lda entry_attributes
        and #ATTR_DIRECTORY
        beq @file
        PRINT text_is_folder
        rts
@file:  stz line_run
        lda #0
        ldx #path
        ldy #1
        jsl FW_SDOPEN
        bcc @open
        jmp report_error
@open:  ; Its sectors: (size + 511) / 512, at most 65,535.
        A16
        lda entry_size + 2
        cmp #$01FF
        bcc @small
        lda #$FFFF
        bra @count
@small: lda entry_size + 1      ; bits 8-23 of the size
        lsr a
        sta scratch             ; bits 9-23
        lda entry_size + 3
        lsr a                   ; bit 24
        bcc @bits
        lda scratch
        ora #$8000
        sta scratch
@bits:  lda entry_size
        and #$01FF
        beq @whole
        inc scratch
@whole: lda scratch
@count: tay
        A8
        beq @close              ; an empty file
        lda #1
        ldx #0
        jsl FW_SDREAD
        bcs @failed
@sector:
        ALL_TYPED @close        ; a size of whole sectors ends here
        lda #0
        ldx #sector
        jsl FW_SDTAKE
        bcs @failed
        ldx #0
        bra @taken
@byte:  ALL_TYPED @close
@taken: lda sector,x
        cmp #CR
        beq @counted            ; lines end at LF
        cmp #LF
        bne @put
        jsl FW_NEWLINE
        stz line_run
        bra @look
@put:   jsl FW_PUTCHAR
        lda line_run
        inc a
        ora #$80                ; the line has begun, however long it grows
        sta line_run
        and #63
        bne @counted
@look:  jsl FW_STOPKEY          ; at each line end, and every 64 characters of a long
        bcs @close              ; line, before the USB card gives up a key unread
@counted:
        A16
        lda entry_size
        bne @low
        dec entry_size + 2
@low:   dec entry_size
        A8
        inx
        cpx #512
        bcc @byte
        bra @sector
@close: lda #1
        jsl FW_SDCLOSE
        rts
@failed:
        pha
        lda #1
        jsl FW_SDCLOSE
        lda line_run
        beq @report             ; the error goes on a line of its own
        jsl FW_NEWLINE
@report:
        pla
        jmp report_error
.endproc

; RUN program: loads and calls a program file; ".PRG" may be left out.
.proc do_run
        jsr take_word
        bne @named
        PRINT text_run_what
        rts
@named: bcc @short
        jmp refuse_long
@short: jsr run_program
        bcc @done
        jmp report_error
@done:  rts
.endproc

; Runs the program named in `path` (its arguments at `text`, which it gets
; in X). C set and A = the error when it could not be loaded.
.proc run_program
        ; ".PRG" when the name has no extension
        ldy #0
        ldx #$FFFF              ; the last "." after the last "/"
@scan:  lda path,y
        beq @scanned
        cmp #'/'
        bne @dot
        ldx #$FFFF
@dot:   cmp #'.'
        bne @next
        tyx
@next:  iny
        bra @scan
@scanned:
        cpx #$FFFF
        bne @named
        ldx #0
@append:
        lda f:extension,x
        sta path,y
        beq @named
        inx
        iny
        bra @append
@named: lda #0
        ldx #path
        jsl FW_LOAD
        bcs @done
        stx ptr
        sta ptr + 2
        lda #0                  ; the screen as a program finds it
        jsl FW_SCREEN
        ldx text
        jsl call_ptr
        jsr settle
        jsr take_info
        clc
@done:  rts
.endproc

.proc call_ptr
        jml [ptr]
.endproc

; INFO: the card and the system.
.proc do_info
        PRINT text_card
        lda #0
        ldx #sector
        jsl FW_SDINFO
        bcc @card
        jsr report_error        ; which ends the line
        bra @firmware
@card:  ldx #16                 ; its name
@name:  lda sector,x
        beq @named
        jsl FW_PUTCHAR
        inx
        cpx #48
        bcc @name
@named: PRINT text_comma
        ; Its size in MB: sectors / 2048; under a megabyte in KB.
        A16
        lda sector + 1
        lsr a
        lsr a
        lsr a
        sta number
        lda sector + 3
        and #$00FF
        xba
        asl a
        asl a
        asl a
        asl a
        asl a
        ldx #text_mb
        ora number
        sta number
        bne @size
        lda sector
        lsr a
        sta number
        ldx #text_kb
@size:  stz number + 2
        A8
        phx
        lda #0
        jsr print_number
        plx
        jsr print
        lda sector + 5
        and #$02
        bne @fat
        PRINT text_no_fat
@fat:   lda sector + 5
        and #$01
        beq @system
        PRINT text_protected
@system:
        jsl FW_NEWLINE
@firmware:
        PRINT text_firmware
        jsr print_version
        jsl FW_NEWLINE
        PRINT text_ram
        jsr print_ram
        jsl FW_NEWLINE
        PRINT text_qzdos
        rts
.endproc

; The firmware's version, "major.minor".
.proc print_version
        ldy #INFO_VERSION
        lda [info],y
        jsr print_byte
        lda #'.'
        jsl FW_PUTCHAR
        iny
        lda [info],y
        jmp print_byte
.endproc

; A in decimal.
.proc print_byte
        sta number
        stz number + 1
        stz number + 2
        stz number + 3
        phy
        lda #0
        jsr print_number
        ply
        rts
.endproc

; RAM in KB, "15360K".
.proc print_ram
        ldy #INFO_RAM
        A16
        lda [info],y
        sta number
        stz number + 2
        A8
        lda #0
        jsr print_number
        lda #'K'
        jsl FW_PUTCHAR
        rts
.endproc

; MODS: the modules on the backplane.
.proc do_mods
        jsl FW_MODULES
        jsl FW_NEWLINE
        rts
.endproc

; TIME: the clock's date and time.
.proc do_time
        jsl FW_PUTDATE
        jsl FW_NEWLINE
        rts
.endproc

; MEM: RAM, and where programs may go.
.proc do_mem
        PRINT text_ram
        jsr print_ram
        PRINT text_programs
        ; RAM beyond bank 0: banks 1 to KB / 64 - 1
        ldy #INFO_RAM
        A16
        lda [info],y
        lsr a
        lsr a
        lsr a
        lsr a
        lsr a
        lsr a                   ; banks
        A8
        dec a
        beq @bank0
        pha
        PRINT text_high
        pla
        jsl FW_PUTHEX
        PRINT text_high_end
@bank0: jsl FW_NEWLINE
        rts
.endproc

; MON: the firmware's monitor; running QZDOS's entry comes back.
.proc do_mon
        PRINT text_monitor
        ; One byte at a time: the services keep no part of A.
        lda #^start
        jsl FW_PUTHEX
        lda #>start
        jsl FW_PUTHEX
        lda #<start
        jsl FW_PUTHEX
        PRINT text_monitor_end
        jml FW_WARM
.endproc

; CLS: a clear screen.
.proc do_cls
        jsl FW_CLS
        rts
.endproc

; VER: the versions.
.proc do_ver
        PRINT text_version
        jsr print_version
        lda #')'
        jsl FW_PUTCHAR
        jsl FW_NEWLINE
        rts
.endproc

; HELP: the commands.
.proc do_help
        PRINT text_help
        rts
.endproc

; REBOOT: the system starts again, as with START.
.proc do_reboot
        jml FW_COLD
.endproc

.segment "RODATA"
extension:      .byte ".PRG", 0
text_entries:   .byte " entries", CR, LF, 0
text_entry:     .byte " entry", CR, LF, 0
text_folder:    .byte "     <DIR>", 0
text_type_what: .byte "TYPE which file?", CR, LF, 0
text_run_what:  .byte "RUN which program?", CR, LF, 0
text_too_long:  .byte .sprintf("Name too long: at most %d characters", MAX_PATH), CR, LF, 0
text_is_folder: .byte "That is a folder: DIR lists it.", CR, LF, 0
text_card:      .byte "SD card   ", 0
text_comma:     .byte ", ", 0
text_mb:        .byte " MB", 0
text_kb:        .byte " KB", 0
text_no_fat:    .byte ", no FAT volume", 0
text_protected: .byte ", write-protected", 0
text_firmware:  .byte "Firmware  ", 0
text_ram:       .byte "RAM       ", 0
text_qzdos:     .byte "QZDOS     0.1", CR, LF, 0
text_programs:  .byte ". Programs go to 001000-00BFFF", 0
text_high:      .byte " and 010000-", 0
text_high_end:  .byte "FFFF", 0
text_monitor:   .byte "The monitor. ", 0
text_monitor_end: .byte "R comes back to QZDOS.", CR, LF, 0
text_version:   .byte "QZDOS 0.1 (firmware ", 0
text_help:
        .byte "DIR [folder]   the files of a folder", CR, LF
        .byte "TYPE file      a text file (Ctrl-S pauses, Escape stops)", CR, LF
        .byte "RUN program    a program; its name alone does too", CR, LF
        .byte "INFO           the card and the system", CR, LF
        .byte "MODS           the modules on the backplane", CR, LF
        .byte "TIME           the date and time", CR, LF
        .byte "MEM            memory", CR, LF
        .byte "MON            the monitor", CR, LF
        .byte "CLS            a clear screen", CR, LF
        .byte "VER            versions", CR, LF
        .byte "HELP           this list", CR, LF
        .byte "REBOOT         start the system again", CR, LF, 0
