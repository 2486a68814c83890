; The Apple IIe entry ($C806 in the jump table): from the ROM set the
; machine was given, which sits in ROM A (the ROM at offset 0, its character
; ROM at 10000), into Apple IIe mode.
;
; In Apple IIe mode the bridge reads the IIe's ROM from RAM at 0EC000-0EFFFF
; and the video card its character ROM from video memory at 1E0000, so both
; are copied there first. Then the bridge's MODE bit 0 goes on: the bridge
; asks for a processor reset, and the IIe starts from its own reset vector
; at 1,020,484 Hz. Only a power-on notice (the panel's START) leaves the mode
; again, and with it the BIOS starts afresh.

.include "bios.inc"

ROM_BANK        = $00           ; ROM A's bank of the IIe ROM (offset 0)
CHARS_BANK      = $04           ; ROM A's bank of its character ROM (offset 10000)
IIE_ROM_BANK    = $3B           ; RAM bank of 0EC000
IIE_RAM_KB      = $0F0000 / 1024        ; RAM the IIe needs: up to its ROM's end
CHARS_VRAM      = $1E0000

.segment "CODE"

.proc enter_apple_iie
        lda BRIDGE_WINDOW1
        pha
        lda BRIDGE_HIGH1
        pha
        lda BRIDGE_WINDOW2
        pha
        ; ROM A's banks show at $8000 through window 2, read-only.
        lda #BANK_FLASH | BANK_READ_ONLY | ROM_BANK
        sta BRIDGE_WINDOW2
        ; A ROM set has a reset vector; erased flash reads $FFFF.
        lda $BFFC
        and $BFFD
        cmp #$FF
        bne @present
        lda #<text_no_rom
        ldx #>text_no_rom
        bra @refuse
@present:
        lda ram_kb + 1
        cmp #>IIE_RAM_KB
        bne @compared
        lda ram_kb
        cmp #<IIE_RAM_KB
@compared:
        bcs @enough
        lda #<text_no_ram
        ldx #>text_no_ram
@refuse:
        sta ptr2
        stx ptr2 + 1
        pla
        sta BRIDGE_WINDOW2
        pla
        sta BRIDGE_HIGH1
        pla
        sta BRIDGE_WINDOW1
        jsr fresh_line
        lda ptr2
        ldx ptr2 + 1
        jsr put_string
        jmp new_line
@enough:
        ; The ROM into RAM at 0EC000, shown at $4000 through window 1.
        stz BRIDGE_HIGH1
        lda #IIE_ROM_BANK
        sta BRIDGE_WINDOW1
        lda #$80
        sta ptr + 1
        lda #$40
        sta ptr2 + 1
        stz ptr
        stz ptr2
        ldx #64                 ; pages
        ldy #0
@rom:   lda (ptr),y
        sta (ptr2),y
        iny
        bne @rom
        inc ptr + 1
        inc ptr2 + 1
        dex
        bne @rom
        ; The character ROM (8 KB: a 4 KB one leaves the rest erased) into
        ; video memory, through the card's data port.
        lda cards
        and #CARD_VIDEO
        beq @mode
        lda #BANK_FLASH | BANK_READ_ONLY | CHARS_BANK
        sta BRIDGE_WINDOW2
        lda #<CHARS_VRAM
        sta VIDEO_POINTER
        lda #>CHARS_VRAM
        sta VIDEO_POINTER_MID
        lda #^CHARS_VRAM
        sta VIDEO_POINTER_HI
        lda #1
        sta VIDEO_STEP
        stz VIDEO_STEP_HI
        lda #$80
        sta ptr + 1
        ldx #32                 ; pages
@chars: lda (ptr),y
        sta VIDEO_DATA
        iny
        bne @chars
        inc ptr + 1
        dex
        bne @chars
@mode:  ; The bridge resets the processor after this write, before the next
        ; instruction: the windows and the stack no longer matter.
        lda #MODE_APPLE_IIE
        sta BRIDGE_MODE
@gone:  bra @gone
.endproc

.segment "RODATA"
text_no_rom:    .byte "No Apple IIe ROM in ROM A: load a ROM set first.", 0
text_no_ram:    .byte "The Apple IIe needs RAM up to 0EFFFF.", 0
