; The text screen on the video card: layer A in mode 0, 80 x 30 cells of
; 8 x 16 pixels, each cell a character and an attribute (foreground in bits
; 0-3, background in 4-6, bit 7 blinks). Text keeps off the tube's edge: a
; blank row above and below it and two blank columns on each side, which a
; curved, round-cornered screen still shows whole, leave 76 x 28 for text.
; `row` and `column` count within that area. While the BIOS's own text is
; in charge, layer B, in front, holds a mask that keeps the margin rows dark
; while the text scrolls under it; a program finds layer B off.
;
; Video memory: the cell map at 000000 (30 rows of 160 bytes, used as a
; ring: scrolling moves the layer's first row, nothing is copied), the font
; at 002000, the palette at 003000 and, while the mask shows, its map at
; 004000. 1E0000 up is the Apple IIe character ROM's, so nothing of ours
; goes there.

.include "bios.inc"

; The label file names these too.
.export copy_font, clear_row, point_at_cursor, line_feed, draw_cell, read_cell, palette
.export row_low, row_high, frame_end, mask_on, mask_off

FONT_PAGE       = $20           ; video memory 002000, in 256-byte pages
PALETTE_PAGE    = $30           ; video memory 003000
MASK_PAGE       = $40           ; video memory 004000
FONT_BANK       = $1E           ; ROM A's bank holding the font (offset 78000)

.macro SKIP_WITHOUT_SCREEN label
        lda cards
        and #CARD_VIDEO
        beq label
.endmacro

.segment "FONT"
; The 8 x 16 glyphs, made by the build from Debian's Lat15-Fixed16 console
; font (public domain) with machines/fonts/make_font.py: ASCII, Latin-1 from
; $A0, line drawing and symbols in $00-$1F and $80-$9F.
font:   .incbin "qz_font_8x16.bin"

.segment "CODE"

.include "../../common/screen.inc"

.proc screen_init
        stz masked
        lda cards
        and #CARD_VIDEO
        beq @done
        ; Dark until the memory is ready (a reset has done this already, a
        ; jump to COLD has not). The splash goes on first, so that it is
        ; what the first frame after that shows.
        stz VIDEO_MODE
        jsr splash_start
        stz VIDEO_POINTER
        lda #PALETTE_PAGE
        sta VIDEO_POINTER_MID
        stz VIDEO_POINTER_HI
        lda #1
        sta VIDEO_STEP
        stz VIDEO_STEP_HI
        ldx #0
@palette:
        lda palette,x
        sta VIDEO_DATA
        inx
        cpx #palette_end - palette
        bne @palette
        jsr copy_font
        jsr mask_map
        lda #LAYER_TEXT
        sta VIDEO_A_MODE
        stz VIDEO_A_MAP
        stz VIDEO_A_MAP_HI
        lda #FONT_PAGE
        sta VIDEO_A_FONT
        stz VIDEO_A_FONT_HI
        stz VIDEO_A_SCROLL_X
        stz VIDEO_A_SCROLL_X_HI
        stz VIDEO_A_BANK
        lda #PALETTE_PAGE
        sta VIDEO_PALETTE
        stz VIDEO_PALETTE_HI
        stz VIDEO_BACKGROUND
        lda #NORMAL
        sta attribute
        jsr screen_clear
        ; The card takes the layers' pages and scrolls for a frame at its
        ; line 480. The display goes on once it has passed that line since
        ; they were written, so that no frame is drawn from the pages a
        ; reset left, which would read the map as a font.
        jsr frame_end
        lda #DISPLAY_LAYERS
        sta VIDEO_MODE
        lda #$80
        sta masked
@done:  rts
.endproc

; Returns once the beam next reaches line 480, where the card takes the
; pages and scrolls written before for the frame that follows.
.proc frame_end
@drawn: bit VIDEO_STATUS        ; bit 7: at line 480 or beyond
        bmi @drawn
@blank: bit VIDEO_STATUS
        bpl @blank
        rts
.endproc

; The font from its flash bank, shown at $8000 through window 2 meanwhile.
.proc copy_font
        lda BRIDGE_WINDOW2
        pha
        lda #BANK_FLASH | BANK_READ_ONLY | FONT_BANK
        sta BRIDGE_WINDOW2
        stz VIDEO_POINTER
        lda #FONT_PAGE
        sta VIDEO_POINTER_MID
        stz VIDEO_POINTER_HI
        lda #<font
        sta ptr
        lda #>font
        sta ptr + 1
        ldx #16                 ; pages of 256 bytes
        ldy #0
@copy:  lda (ptr),y
        sta VIDEO_DATA
        iny
        bne @copy
        inc ptr + 1
        dex
        bne @copy
        pla
        sta BRIDGE_WINDOW2
        rts
.endproc

; The mask over the text again, when the layers still show the BIOS's text
; as a program found it: C clear. A program that made its own picture keeps
; it: C set. The map is written anew, since a program may have used its
; memory.
.proc mask_on
        lda VIDEO_MODE
        cmp #DISPLAY_TEXT
        bne @not_text
        lda VIDEO_A_MODE
        cmp #LAYER_TEXT
        bne @not_text
        lda VIDEO_A_MAP
        ora VIDEO_A_MAP_HI
        bne @not_text
        jsr mask_map
        ; The card takes the map's page at line 480; until then layer B would
        ; read the page a program found, 0: the text's map.
        jsr frame_end
        lda #DISPLAY_LAYERS
        sta VIDEO_MODE
        clc
        rts
@not_text:
        sec
        rts
.endproc

; Layer B off and as a reset leaves it, as a program finds it.
.proc mask_off
        lda #DISPLAY_TEXT
        sta VIDEO_MODE
        ldx #VIDEO_B_BANK - VIDEO_B_MODE
@clear: stz VIDEO_B_MODE,x
        dex
        bpl @clear
        rts
.endproc

; Layer B: the mask, its map's first and last rows opaque, the rest clear.
.proc mask_map
        lda #LAYER_MASK
        sta VIDEO_B_MODE
        lda #MASK_PAGE
        sta VIDEO_B_MAP
        stz VIDEO_B_MAP_HI
        lda #FONT_PAGE
        sta VIDEO_B_FONT
        stz VIDEO_B_FONT_HI
        stz VIDEO_B_SCROLL_X
        stz VIDEO_B_SCROLL_X_HI
        stz VIDEO_B_SCROLL_Y
        stz VIDEO_B_SCROLL_Y_HI
        lda #MASK_BANK
        sta VIDEO_B_BANK
        stz VIDEO_POINTER
        lda #MASK_PAGE
        sta VIDEO_POINTER_MID
        stz VIDEO_POINTER_HI
        ldx #0                  ; the row
@row:   lda #MASK               ; glyph and attribute alike
        cpx #0
        beq @fill
        cpx #ROWS - 1
        beq @fill
        lda #0
@fill:  ldy #COLUMNS / 2        ; four bytes a turn
@cell:  sta VIDEO_DATA
        sta VIDEO_DATA
        sta VIDEO_DATA
        sta VIDEO_DATA
        dey
        bne @cell
        inx
        cpx #ROWS
        bne @row
        rts
.endproc

; Blanks map row A. Keeps A, X and Y.
.proc clear_row
        pha
        phx
        tax
        lda row_low,x
        sta VIDEO_POINTER
        lda row_high,x
        sta VIDEO_POINTER_MID
        stz VIDEO_POINTER_HI
        lda #1
        sta VIDEO_STEP
        stz VIDEO_STEP_HI
        ldx #COLUMNS
@cell:  lda #' '
        sta VIDEO_DATA
        lda attribute
        sta VIDEO_DATA
        dex
        bne @cell
        plx
        pla
        rts
.endproc

; Points the card's memory pointer at the cursor's cell. Keeps X and Y.
.proc point_at_cursor
        phx
        lda row
        clc
        adc #MARGIN_ROWS
        jsr ring_row
        tax
        lda column
        adc #MARGIN_COLUMNS     ; C clear after ring_row
        asl a                   ; 2 bytes a cell; C clear, column < 128
        adc row_low,x
        sta VIDEO_POINTER
        lda row_high,x
        adc #0
        sta VIDEO_POINTER_MID
        stz VIDEO_POINTER_HI
        lda #1
        sta VIDEO_STEP
        stz VIDEO_STEP_HI
        plx
        rts
.endproc

; The layer starts at map row A: its scroll is A x 16 lines.
.proc show_top
        pha
        asl a
        asl a
        asl a
        asl a
        sta VIDEO_A_SCROLL_Y
        pla
        lsr a
        lsr a
        lsr a
        lsr a
        sta VIDEO_A_SCROLL_Y_HI
        rts
.endproc

; Glyph A with attribute X at the cursor, unless the cursor is past the end
; of the line or there is no screen.
.proc draw_cell
        pha
        lda cards
        and #CARD_VIDEO
        beq @skip
        lda column
        cmp #TEXT_COLUMNS
        bcs @skip
        jsr point_at_cursor
        pla
        sta VIDEO_DATA
        stx VIDEO_DATA
        rts
@skip:  pla
        rts
.endproc

; A = the glyph and X the attribute at the cursor, C clear; C set when the
; cursor is past the end of the line or there is no screen.
.proc read_cell
        lda cards
        and #CARD_VIDEO
        beq @none
        lda column
        cmp #TEXT_COLUMNS
        bcs @none
        jsr point_at_cursor
        lda VIDEO_DATA          ; each read moves the pointer on
        ldx VIDEO_DATA
        clc
        rts
@none:  sec
        rts
.endproc

; The card's own animated logo, for 300 frames, at a cold start unless SW1
; is set; the screen is drawn underneath meanwhile and shows when it ends.
.proc splash_start
        lda #0
        bit cold
        bpl @set
        lda switches
        and #SW1
        eor #SW1
        beq @set
        lda #1
@set:   sta VIDEO_SPLASH
        rts
.endproc

.segment "RODATA"
; Sixteen colours, 12-bit (red in the high byte's low nibble, green and
; blue in the low byte).
palette:
        .word $0000, $000A, $00A0, $00AA, $0A00, $0A0A, $0A50, $0AAA
        .word $0555, $055F, $05F5, $05FF, $0F55, $0F5F, $0FF5, $0FFF
        .word $0000, $0000      ; bank 1's colour 1: the mask's black
palette_end:
row_low:
.repeat ROWS, i
        .byte <(i * COLUMNS * 2)
.endrep
row_high:
.repeat ROWS, i
        .byte >(i * COLUMNS * 2)
.endrep
