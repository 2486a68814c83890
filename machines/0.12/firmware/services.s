; The services table at $FF0000 (see services.inc) and the wrappers that
; give each service the firmware's own settings and hand the caller's back.

.include "firmware.inc"
.include "services.inc"

.export COLD, WARM, GETKEY, CHECKKEY, PUTCHAR, PUTS, PUTHEX, PUTDEC, NEWLINE
.export GETLINE, PUTDATE, RANDOM, DELAY, CLS, MODULES, INFO
.export SDOPEN, SDCLOSE, SDREAD, SDLIST, SDTAKE, SDINFO, SDERROR, LOAD, STOPKEY, SCREEN

.assert LINE_MAX = FW_LINE_MAX, error, "GETLINE's promise and the line buffers differ"

.macro ENTRY name, routine, address
name:   jml routine
        .assert name = address, error, "the services table moved"
.endmacro

.segment "SERVICES"
        ENTRY COLD,     restart,        FW_COLD
        ENTRY WARM,     monitor,        FW_WARM
        ENTRY GETKEY,   svc_getkey,     FW_GETKEY
        ENTRY CHECKKEY, svc_checkkey,   FW_CHECKKEY
        ENTRY PUTCHAR,  svc_putchar,    FW_PUTCHAR
        ENTRY PUTS,     svc_puts,       FW_PUTS
        ENTRY PUTHEX,   svc_puthex,     FW_PUTHEX
        ENTRY PUTDEC,   svc_putdec,     FW_PUTDEC
        ENTRY NEWLINE,  svc_newline,    FW_NEWLINE
        ENTRY GETLINE,  svc_getline,    FW_GETLINE
        ENTRY PUTDATE,  svc_putdate,    FW_PUTDATE
        ENTRY RANDOM,   svc_random,     FW_RANDOM
        ENTRY DELAY,    svc_delay,      FW_DELAY
        ENTRY CLS,      svc_cls,        FW_CLS
        ENTRY MODULES,  svc_modules,    FW_MODULES
        ENTRY INFO,     svc_info,       FW_INFO
        ENTRY SDOPEN,   svc_sdopen,     FW_SDOPEN
        ENTRY SDCLOSE,  svc_sdclose,    FW_SDCLOSE
        ENTRY SDREAD,   svc_sdread,     FW_SDREAD
        ENTRY SDLIST,   svc_sdlist,     FW_SDLIST
        ENTRY SDTAKE,   svc_sdtake,     FW_SDTAKE
        ENTRY SDINFO,   svc_sdinfo,     FW_SDINFO
        ENTRY SDERROR,  svc_sderror,    FW_SDERROR
        ENTRY LOAD,     svc_load,       FW_LOAD
        ENTRY STOPKEY,  svc_stopkey,    FW_STOPKEY
        ENTRY SCREEN,   svc_screen,     FW_SCREEN

; A service: the caller's P, direct page and data bank go on the stack, the
; firmware's settings come in (A, X and Y pass through unchanged), the
; routine runs, and service_return hands the caller's settings back with
; the routine's carry.
.macro SERVICE name, routine
.proc name
        php
        phd
        phb
        jsr settle
        jsr routine
        jmp service_return
.endproc
.endmacro

.segment "CODE"

        SERVICE svc_getkey,     get_key
        SERVICE svc_checkkey,   check_key
        SERVICE svc_putchar,    put_char
        SERVICE svc_puts,       put_string
        SERVICE svc_puthex,     put_hex
        SERVICE svc_putdec,     put_decimal
        SERVICE svc_newline,    new_line
        SERVICE svc_getline,    read_program_line
        SERVICE svc_putdate,    show_date
        SERVICE svc_random,     random_byte
        SERVICE svc_delay,      delay_ms
        SERVICE svc_cls,        screen_clear
        SERVICE svc_modules,    put_modules
        SERVICE svc_info,       system_record
        SERVICE svc_sdopen,     sd_open
        SERVICE svc_sdclose,    sd_close
        SERVICE svc_sdread,     sd_read
        SERVICE svc_sdlist,     sd_list
        SERVICE svc_sdtake,     sd_take
        SERVICE svc_sdinfo,     sd_identify
        SERVICE svc_sderror,    put_sd_error
        SERVICE svc_load,       load_program
        SERVICE svc_stopkey,    stop_key
        SERVICE svc_screen,     screen_for

; Pulls the caller's data bank and direct page, then its P with the carry
; the routine left, and returns to it.
.proc service_return
        plb
        pld
        bcs @failed
        pha
        lda 2,s                 ; the caller's P, under A
        and #$FE
        bra @carry
@failed:
        pha
        lda 2,s
        ora #$01
@carry: sta 2,s
        pla
        plp
        rtl
.endproc

; The screen for a program (A = 0) or for the firmware's own text.
.proc screen_for
        cmp #0
        bne @text
        jsr screen_for_program
        clc
        rts
@text:  jsr screen_for_text
        clc
        rts
.endproc

; A line for a program: read into `line`; A:X = it, Y = its length.
.proc read_program_line
        ldx #line
        jsr get_line
        ldx #line
        lda #0
        rts
.endproc

; The clock read afresh and printed.
.proc show_date
        jsr read_clock
        jsr put_date
        clc
        rts
.endproc

; A:X = the system record.
.proc system_record
        ldx #system
        lda #0
        clc
        rts
.endproc
