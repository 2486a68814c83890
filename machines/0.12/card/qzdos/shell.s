; QZDOS 0.1, the QZ-2's small disk operating system: a command line over
; the SD card's files, built on the firmware's services. The firmware loads
; QZDOS.SYS from the card at every start and calls it; QZDOS never returns.
;
; A command is a word and its arguments; a word that is no command is the
; name of a program on the card (".PRG" may be left out), so HELLO runs
; HELLO.PRG.

.include "qzdos.inc"

        PROGRAM_HEADER start

.export commands

.segment "CODE"

.proc start
        jsr settle
        jsr take_info
        ldy #INFO_LOAD_TOP      ; programs stay below QZDOS
        ldx #__PROGRAM_START__
        A16
        txa
        sta [info],y
        A8
        PRINT text_banner
@prompt:
        jsr settle
        lda #1                  ; QZDOS's text, whatever a program made of the screen
        jsl FW_SCREEN
        PRINT text_prompt
        jsl FW_GETLINE          ; A:X = the line, 0-terminated
        stx ptr
        sta ptr + 2
        ldy #0
@copy:  lda [ptr],y
        sta command_line,y
        beq @copied
        iny
        cpy #FW_LINE_MAX + 1
        bcc @copy
        lda #0                  ; never so long: GETLINE refuses longer lines
        sta command_line - 1,y
@copied:
        ldx #command_line
        stx text
        jsr take_word
        beq @prompt
        bcc @named
        jsr refuse_long
        bra @prompt
@named:
        ; The command's name, in either case.
        ldx #0
@command:
        lda commands,x
        beq @program
        ldy #0
@compare:
        lda path,y
        jsr upper
        cmp commands,x
        bne @differs
        cmp #0
        beq @found
        inx
        iny
        bra @compare
@differs:
        lda commands,x          ; past the rest of this name
        beq @skipped
        inx
        bra @differs
@skipped:
        inx                     ; past its 0 and its routine
        inx
        inx
        bra @command
@found: jsr call_command
        bra @prompt
@program:
        jsr run_program         ; a word that is no command names a program
        bcc @ran
        cmp #ERR_NOT_FOUND
        beq @unknown
        jsr report_error
        bra @ran
@unknown:
        PRINT text_unknown
@ran:   jmp @prompt
.endproc

; Calls the routine whose address follows the 0 at commands + X.
.proc call_command
        inx
        jmp (commands,x)
.endproc

; QZDOS's settings, whatever a program left.
.proc settle
        NATIVE_SETTINGS
        rts
.endproc

; The firmware's record, for VER, INFO and MEM: at the start and after each
; program, whose direct page holds its pointer.
.proc take_info
        jsl FW_INFO
        stx info
        sta info + 2
        rts
.endproc

.segment "RODATA"
text_banner:
        .byte CR, LF, "QZDOS 0.1 for the QZ-2. HELP lists the commands.", CR, LF, 0
text_prompt:
        .byte CR, LF, "SD> ", 0
text_unknown:
        .byte "No such command or program (HELP lists the commands)", CR, LF, 0
; Each command: its name in capitals, 0, its routine.
commands:
        .byte "DIR", 0
        .word do_dir
        .byte "TYPE", 0
        .word do_type
        .byte "RUN", 0
        .word do_run
        .byte "INFO", 0
        .word do_info
        .byte "MODS", 0
        .word do_mods
        .byte "TIME", 0
        .word do_time
        .byte "MEM", 0
        .word do_mem
        .byte "MON", 0
        .word do_mon
        .byte "CLS", 0
        .word do_cls
        .byte "VER", 0
        .word do_ver
        .byte "HELP", 0
        .word do_help
        .byte "REBOOT", 0
        .word do_reboot
        .byte 0
