; Reset: the way out of the boot overlay, the power-on self-test, the search
; for modules and RAM, the setting up of the terminal, the screen and the
; keyboard, the banner and the start of QZDOS.
;
; Each step first shows its code on the front panel's data lamps, so a
; machine that stops during the start shows where. A step that finds the
; machine unusable shows its code plus $80 and stops there for good.
;
; A cold start (power on, not START) also tests the direct page, the
; variables and the stack and, unless SW1 is set, shows the splash and plays
; the boot sound. Unless SW0 is set the start ends by loading QZDOS.SYS from
; the SD card; otherwise, or when that fails, in the monitor. A program's
; jump to COLD starts the system as START does.

.include "firmware.inc"

; The label file names these too.
.export restart, test_low_memory, init_vars, module_table

.segment "CODE"

; The reset vector: power on, START, Ctrl+Delete. The bridge tells whether
; this is the first start since power came on.
.proc reset
        sei
        clc
        xce                     ; native
        rep #$30
        .a16
        .i16
        lda #BRIDGE_COLD
        jmp start_system
.endproc

; COLD. The bridge goes on telling of the power-on until the next reset, so
; a jump here before START would pass for the cold start again: the splash
; once more, and a boot sound the sound module refuses, since it still
; holds the first one. Never cold, as after START.
.proc restart
        sei
        clc
        xce
        rep #$30
        .a16
        .i16
        lda #0
        jmp start_system
.endproc

; A start; A (16 bits) = the bits of BRIDGE_STATE that make it a cold one.
.proc start_system
        ; Until the overlay is off every read of bank 0 comes from the
        ; flash, stack pulls and the direct page included, while writes go
        ; to RAM: no stack, no direct page, no interrupts before then. The
        ; direct page register, unused till then, holds A meanwhile.
        tcd
        sep #$30
        .a8
        .i8
        cld
        lda #PANEL_SHOW_DATA    ; the data lamps show the self-test codes
        sta PANEL_CONTROL
        POST POST_START
        lda BRIDGE_ID
        cmp #BRIDGE_CHIP_ID
        beq @bridge
        lda #POST_START | POST_FAILED
        jmp halt_post
@bridge:
        ; The vector page into RAM first, so that the vectors survive the
        ; overlay: read from the top bank, written to bank 0.
        rep #$30
        .a16
        .i16
        lda #$00FF
        ldx #VECTOR_PAGE
        ldy #VECTOR_PAGE
        mvn #$FF, #$00          ; leaves the data bank at 0
        sep #$20
        .a8
        lda #0
        sta BRIDGE_OVERLAY      ; bank 0 is RAM from here on
        tdc
        and BRIDGE_STATE
        beq begun               ; a warm start: A = 0
        POST POST_MEMORY
        jmp test_low_memory     ; comes back to `tested`: no stack yet
tested:
        lda #BRIDGE_COLD
begun:
        ldx #STACK_TOP
        txs
        pea $0000
        pld
        jsr init_vars
        ; The flash banks the assets are read through, whatever a program
        ; left there.
        lda #1
        sta BRIDGE_FLASH0
        inc a
        sta BRIDGE_FLASH1
        inc a
        sta BRIDGE_FLASH2
        lda #0
        sta BRIDGE_FLASH_WE
        jsr find_modules
        jsr start_devices

        bit cold
        bpl @quiet
        lda switches
        and #SW1
        bne @quiet
        POST POST_GREETING
        jsr splash_start
        jsr sound_boot
@quiet:
        ; The self-test is over: the data lamps show the bus again. Only
        ; bit 3 was ever set: bits 0 and 2 would stop the processor and the
        ; panel's START.
        lda #0
        sta PANEL_CONTROL
        jsr banner
        lda switches
        and #SW0
        bne @monitor
        jsr boot_qzdos          ; comes back only when QZDOS did not start
@monitor:
        jmp monitor
.endproc

; Writes and reads back each word's own address, $55AA and $AA55 at
; $0000-$0FFF (the direct page, the variables and the stack), using no RAM
; itself: it is entered and left with jumps.
.proc test_low_memory
        A16
        ldy #0                  ; pass
@pass:  ldx #0
@write: txa
        cpy #0
        beq @put
        lda #$55AA
        cpy #1
        beq @put
        lda #$AA55
@put:   sta a:$0000,x
        inx
        inx
        cpx #STACK_TOP + 1
        bne @write
        ldx #0
@check: txa
        cpy #0
        beq @compare
        lda #$55AA
        cpy #1
        beq @compare
        lda #$AA55
@compare:
        cmp a:$0000,x
        bne @bad
        inx
        inx
        cpx #STACK_TOP + 1
        bne @check
        iny
        cpy #3
        bne @pass
        A8
        jmp start_system::tested
@bad:   A8
        lda #POST_MEMORY | POST_FAILED
        jmp halt_post
.endproc

; Shows the failed step's code on the data lamps and stays there.
.proc halt_post
        sta PANEL_DATA
@stop:  bra @stop
.endproc

; The variables every start sets. A (bit 1, BRIDGE_COLD) tells a cold start,
; which clears the variables and the sector buffer first.
.proc init_vars
        ldx #0
        and #BRIDGE_COLD
        beq @keep
        ldx #$0200
@clear: stz a:$0000,x
        inx
        cpx #$0600
        bne @clear
        ldx #$80
@keep:  txa
        sta cold
        stz version
        lda #12
        sta version + 1
        ldx #VECTOR_PAGE
        stx load_top
        stz tx_room
        stz break_valid
        stz resumed
        stz sd_wait_card
        stz screen_on
        ldx #0
        stx keys_in             ; none kept: a start gives up what a listing kept
        stx keys_out
        stz key_held
        lda #$07
        sta attribute
        rts
.endproc

; Reads every module's identification byte, and notes which of the modules
; the firmware drives answered at their places.
.proc find_modules
        lda #^IO
        sta ptr + 2
        ldx #.loword(IO + MODULE_ID)
        stx ptr
        ldx #0
@read:  lda [ptr]
        sta modules,x
        A16
        lda ptr
        clc
        adc #$1000
        sta ptr
        A8
        inx
        cpx #16
        bne @read
        stz devices
        ldx #0
@next:  lda f:module_table,x
        beq @done
        lda f:module_table + 1,x  ; the place
        phx
        A16
        and #$00FF
        tay
        A8
        lda modules,y
        plx
        and f:module_table + 2,x
        cmp f:module_table + 3,x
        bne @absent
        lda devices
        ora f:module_table,x
        sta devices
@absent:
        inx
        inx
        inx
        inx
        bra @next
@done:  rts
.endproc

; Counts 64 KB banks of RAM from bank 1 up to $EF (the top megabyte is the
; aperture, the I/O page and the flash); a bank counts when the first byte
; of it keeps what is written, and the first that does not ends the count.
.proc size_ram
        ldx #64                 ; bank 0
        stx ram_kb
        stz ptr
        stz ptr + 1
        lda #1
        sta ptr + 2
@bank:  lda [ptr]
        sta tmp
        lda #$A5
        sta [ptr]
        cmp [ptr]
        bne @end
        lda #$5A
        sta [ptr]
        cmp [ptr]
        bne @end
        lda tmp
        sta [ptr]
        A16
        lda ram_kb
        clc
        adc #64
        sta ram_kb
        A8
        inc ptr + 2
        lda ptr + 2
        cmp #$F0
        bne @bank
@end:   rts
.endproc

; The banner: the machine, the firmware, the date and time, RAM and the
; modules.
.proc banner
        jsr banner_title
        ldx ram_kb
        jsr put_decimal
        lda #'K'
        jsr put_char
        jsr new_line
        jsr put_modules
        jsr new_line
        lda video_status
        beq @screen
        PRINT text_video
        lda video_status
        jsr put_hex
        jsr new_line
@screen:
        jmp new_line
.endproc

.segment "TABLES": far
; Each entry: the DEV_ bit, the module's place, a mask for the revisions,
; the identification byte.
module_table:
        .byte DEV_SERIAL, 0,  $FF, SERIAL_CARD_ID
        .byte DEV_SD,     7,  $F8, $70      ; revisions 1 and 2
        .byte DEV_DMA,    8,  $F8, $80      ; revisions 3 and 4
        .byte DEV_SOUND,  9,  $FF, SOUND_MODULE_ID
        .byte DEV_VIDEO,  10, $FF, VIDEO_MODULE_ID
        .byte DEV_USB,    11, $F8, $B0      ; revisions 1 and 2
        .byte DEV_PANEL,  14, $F8, $E0      ; 20- and 24-bit cards
        .byte 0, 0
text_title:     .byte "QZ-2 firmware 0.12   ", 0
text_ram:       .byte "RAM ", 0
text_video:     .byte "The video module refused the screen: status $", 0

.segment "CODE"

.include "../../common/start.inc"
