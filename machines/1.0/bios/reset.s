; Reset: the power-on self-test, the search for cards and RAM, the setting up
; of the terminal, the screen and the keyboard, and the banner.
;
; Each step first shows its code on the front panel's data lamps, so a
; machine that stops during the start shows where. A step that finds the
; machine unusable shows its code plus $80 and stops there for good.
;
; A cold start (power on, not START) also tests the zero page and the stack
; and, unless SW1 is set, shows the video card's splash and asks the sound
; card for its boot sound. With SW0 set a cold start goes straight on into
; the Apple IIe when a ROM set is in ROM A.

.include "bios.inc"

; The label file names these too.
.export test_low_memory, init_vars, pattern_table, card_table, card_names

.segment "CODE"

.proc reset
        sei
        cld
        ldx #$FF
        txs
        ; From here the data lamps show the self-test codes, not the bus.
        ; Only bit 3 is ever set: bits 0 and 2 would stop the processor and
        ; the panel's START.
        lda #PANEL_SHOW_DATA
        sta PANEL_CONTROL
        POST POST_START
        ; Everything beyond the I/O hole and window 3 is reached through the
        ; bridge: without it there is no RAM to speak of.
        lda BRIDGE_ID
        cmp #BRIDGE_CHIP_ID
        beq @bridge
        lda #POST_START | POST_FAILED
        jmp halt_post
@bridge:
        ; Cold: the bridge has seen no START since power-on, and no BIOS has
        ; run since (a Ctrl+Delete reset leaves the bridge's flag set).
        ldx #0
        lda BRIDGE_STATE
        and #BRIDGE_COLD
        beq @warm
        lda magic
        cmp #<WARM_MAGIC
        bne @cold
        lda magic + 1
        cmp #>WARM_MAGIC
        beq @warm
@cold:  dex
@warm:  stx cold
        bit cold
        bpl tested
        POST POST_MEMORY
        jmp test_low_memory     ; comes back to `tested`: no stack yet
tested:
        ldx #$FF
        txs
        jsr init_vars
        jsr find_cards
        jsr start_devices       ; the screen starts the splash itself

        bit cold
        bpl @quiet
        lda switches
        and #SW1
        bne @quiet
        POST POST_SOUND
        jsr sound_boot
@quiet:
        ; The self-test is over: the data lamps show the bus again.
        stz PANEL_CONTROL
        jsr banner
        bit cold
        bpl @monitor
        lda switches
        and #SW0
        beq @monitor
        jsr enter_apple_iie     ; comes back only without a ROM set
@monitor:
        jmp monitor
.endproc

; Writes and reads back each byte's own address, $55 and $AA in the zero
; page and the stack page, using no RAM itself: it is entered and left with
; jumps, since the stack is what it tests.
.proc test_low_memory
        ldy #0                  ; pass
@pass:  ldx #0
@write: txa
        cpy #0
        beq @put
        lda pattern_table,y
@put:   sta $00,x
        sta $0100,x
        inx
        bne @write
@check: txa
        cpy #0
        beq @compare
        lda pattern_table,y
@compare:
        cmp $00,x
        bne @bad
        cmp $0100,x
        bne @bad
        inx
        bne @check
        iny
        cpy #3
        bne @pass
        jmp reset::tested
@bad:   lda #POST_MEMORY | POST_FAILED
        jmp halt_post
.endproc

.segment "RODATA"
pattern_table:  .byte 0, $55, $AA
.segment "CODE"

; Shows the failed step's code on the data lamps and stays there.
.proc halt_post
        sta PANEL_DATA
@stop:  bra @stop
.endproc

; The variables every start sets, and the mark that makes the next start a
; warm one. A cold start clears page 2 first.
.proc init_vars
        bit cold
        bpl @keep
        ldx #0
@clear: stz $0200,x
        inx
        bne @clear
        dec cold                ; cleared with the rest: mark it again
@keep:  lda #<WARM_MAGIC
        sta magic
        lda #>WARM_MAGIC
        sta magic + 1
        lda #<nmi_break
        sta nmi_vector
        lda #>nmi_break
        sta nmi_vector + 1
        lda #<irq_ignore
        sta irq_vector
        lda #>irq_ignore
        sta irq_vector + 1
        stz cards
        stz tx_room
        stz keys_in             ; none kept: a start gives up what a listing kept
        stz keys_out
        stz key_held
        rts
.endproc

; Sets a bit in `cards` for each card whose identification byte answers.
; Each entry: the register, a mask for the revisions, the byte, the bit.
.proc find_cards
        ldx #0
@next:  lda card_table,x
        sta ptr
        lda card_table + 1,x
        beq @done
        sta ptr + 1
        lda (ptr)
        and card_table + 2,x
        cmp card_table + 3,x
        bne @absent
        lda cards
        ora card_table + 4,x
        sta cards
@absent:
        txa
        clc
        adc #5
        tax
        bra @next
@done:  rts
.endproc

.macro CARD register, mask, id, bit
        .word register
        .byte mask, id, bit
.endmacro

.segment "RODATA"
card_table:
        CARD SERIAL_ID, $FF, SERIAL_CARD_ID, CARD_SERIAL
        CARD USB_ID,    $F8, $B0, CARD_USB          ; revisions 1 and 2
        CARD VIDEO_ID,  $FF, VIDEO_CARD_ID, CARD_VIDEO
        CARD PANEL_ID,  $F8, $E0, CARD_PANEL        ; 20- and 24-bit cards
        CARD SOUND_ID,  $FF, SOUND_CARD_ID, CARD_SOUND
        CARD SD_ID,     $F8, $70, CARD_SD           ; revisions 1 and 2
        CARD DMA_ID,    $F8, $80, CARD_DMA          ; revisions 3 and 4
        CARD DISK_ID,   $FF, $C1, CARD_DISK
        .word 0
.segment "CODE"

; Counts the 16 KB banks of RAM from physical 0 up, through window 1, and
; leaves the total in `ram_kb`. A bank counts when a byte of it keeps what is
; written; the first one that does not ends the count.
.proc size_ram
        lda BRIDGE_WINDOW1
        pha
        lda BRIDGE_HIGH1
        pha
        lda BRIDGE_REDIRECT
        pha
        ; The redirect shows video memory in banks $20-$23 of the first
        ; megabyte: off while we look, or those banks would count twice.
        stz BRIDGE_REDIRECT
        stz ram_kb
        stz ram_kb + 1
        stz count               ; megabyte
@megabyte:
        lda count
        sta BRIDGE_HIGH1
        ldx #0                  ; bank
@bank:  stx BRIDGE_WINDOW1
        lda $4000
        tay
        lda #$A5
        sta $4000
        cmp $4000
        bne @end
        lda #$5A
        sta $4000
        cmp $4000
        bne @end
        tya
        sta $4000
        clc
        lda ram_kb
        adc #16
        sta ram_kb
        bcc @counted
        inc ram_kb + 1
@counted:
        inx
        cpx #64
        bne @bank
        inc count
        lda count
        cmp #$0E                ; E00000 up is video memory and ROM A
        bne @megabyte
@end:   pla
        sta BRIDGE_REDIRECT
        pla
        sta BRIDGE_HIGH1
        pla
        sta BRIDGE_WINDOW1
        rts
.endproc

; The banner: the machine, the BIOS, the date and time, RAM and the cards.
.proc banner
        jsr banner_title
        lda ram_kb
        ldx ram_kb + 1
        jsr put_decimal
        lda #'K'
        jsr put_char
        ldx #0
        lda cards
        sta count
@card:  lsr count
        bcc @skip
        phx
        jsr put_space
        jsr put_space
        lda card_names,x
        pha
        lda card_names + 8,x
        tax
        pla
        jsr put_string
        plx
@skip:  inx
        cpx #8
        bne @card
        jsr new_line
        jmp new_line
.endproc

.segment "RODATA"
text_title:     .byte "QZ-1 BIOS 1.0   ", 0
text_ram:       .byte "RAM ", 0
name_serial:    .byte "COM1", 0
name_usb:       .byte "USB", 0
name_video:     .byte "VIDEO", 0
name_panel:     .byte "PANEL", 0
name_sound:     .byte "SOUND", 0
name_sd:        .byte "SD", 0
name_dma:       .byte "DMA", 0
name_disk:      .byte "DISK II", 0
card_names:     .lobytes name_serial, name_usb, name_video, name_panel
                .lobytes name_sound, name_sd, name_dma, name_disk
                .hibytes name_serial, name_usb, name_video, name_panel
                .hibytes name_sound, name_sd, name_dma, name_disk

.segment "CODE"

.include "../../common/start.inc"
