; The text screen on the video module: layer A in mode 0, 80 x 30 cells of
; 8 x 16 pixels, each cell a character and an attribute (foreground in bits
; 0-3, background in 4-6, bit 7 blinks). Text keeps off the tube's edge: a
; blank row above and below it and two blank columns on each side, which a
; curved, round-cornered screen still shows whole, leave 76 x 28 for text.
; `row` and `column` count within that area. While the firmware's own text
; (the monitor, QZDOS) is in charge, layer B, in front, holds a mask that
; keeps the margin rows dark while the text scrolls under it; a program
; finds layer B off and the mask's object gone.
;
; The palette, the font, the cell map and the mask are module objects, made
; through the module's command ring in its window, and written from then on
; through the aperture at $F00000. The map is used as a ring: scrolling
; moves the layer's first row, nothing is copied. Every start first clears
; away the objects of the start before it (a reset keeps a module's
; objects), so that the ids are free again.

.include "firmware.inc"

; The label file names these too.
.export clear_row, point_at_row, point_at_cursor, line_feed
.export draw_cell, read_cell, palette, row_offset, font

PALETTE_ID      = 1             ; the firmware's objects in the video module
FONT_ID         = 2
MAP_ID          = 3
MASK_ID         = 5             ; 4 is the splash's

.macro SKIP_WITHOUT_SCREEN label
        bit screen_on
        bpl label
.endmacro

.segment "FONT": far
; The 8 x 16 glyphs, made by the build from Debian's Lat15-Fixed16 console
; font (public domain) with machines/fonts/make_font.py: ASCII, Latin-1 from
; $A0, line drawing and symbols in $00-$1F and $80-$9F.
font:   .incbin "qz_font_8x16.bin"

.segment "CODE"

.include "../../common/screen.inc"

.proc screen_init
        stz screen_on
        stz masked
        stz video_status
        lda devices
        and #DEV_VIDEO
        jeq @done
        jsr set_video_pointer
        jsr dp_reset
        jcs @refused
        ldy #0
        lda #DP_CLEAR
        jsr dp_call
        jcs @refused
        ldx #PALETTE_ID
        ldy #512
        jsr make_object
        jcs @refused
        lda #^palette
        ldx #.loword(palette)
        ldy #palette_end - palette
        jsr copy_from
        ldx #FONT_ID
        ldy #4096
        jsr make_object
        jcs @refused
        lda #^font
        ldx #.loword(font)
        ldy #4096
        jsr copy_from
        ldx #MAP_ID
        ldy #ROWS * COLUMNS * 2
        jsr make_object
        bcs @refused
        A16
        lda ptr2
        sta map_addr
        A8
        lda ptr2 + 2
        sta map_addr + 2
        jsr make_mask
        bcs @refused
        ; The layers, low bytes first: the high byte of a pair commits it.
        A16
        lda #PALETTE_ID
        sta VIDEO + VM_PALETTE
        lda #MAP_ID
        sta VIDEO + VM_A_MAP
        lda #FONT_ID
        sta VIDEO + VM_A_FONT
        lda #0
        sta VIDEO + VM_A_SCROLL_X
        A8
        lda #LAYER_TEXT
        sta VIDEO + VM_A_MODE
        lda #0
        sta VIDEO + VM_A_BANK
        sta VIDEO + VM_BACKGROUND
        lda #NORMAL
        sta attribute
        lda #$80
        sta screen_on
        sta masked
        jsr screen_clear
        lda #DISPLAY_LAYERS
        sta VIDEO + VM_MODE
@done:  rts
@refused:
        lda reply_status        ; for the banner to report
        sta video_status
        rts
.endproc

.proc set_video_pointer
        ldx #.loword(VIDEO)
        stx mod
        lda #^VIDEO
        sta mod + 2
        rts
.endproc

; Makes object X of Y bytes, zero-filled, in the window of the module at
; `mod`; ptr2 = its address in the aperture. C set when the module refused.
.proc make_object
        stx payload
        sty payload + 2
        stz payload + 4
        stz payload + 5
        lda #DP_ZERO_WINDOW
        sta payload + 6
        stz payload + 7
        phx
        ldy #8
        lda #DP_CREATE
        jsr dp_call
        plx
        bcs @done
        stx payload
        ldy #2
        lda #DP_MAP
        jsr dp_call             ; the address it got
        bcs @done
        ldx reply
        stx ptr2
        lda reply + 2
        sta ptr2 + 2
@done:  rts
.endproc

; Returns once the beam next reaches line 480, where the module takes the
; objects and scrolls set before for the frame that follows.
.proc frame_end
@drawn: lda VIDEO + VM_STATUS
        bmi @drawn
@blank: lda VIDEO + VM_STATUS
        bpl @blank
        rts
.endproc

; The mask over the text again, when the layers still show the firmware's
; text as a program found it: C clear. A program that made its own picture
; keeps it, and one that took the mask's id leaves the text without it: C
; set.
.proc mask_on
        lda VIDEO + VM_MODE
        cmp #DISPLAY_TEXT
        bne @not_text
        lda VIDEO + VM_A_MODE
        cmp #LAYER_TEXT
        bne @not_text
        A16
        lda VIDEO + VM_A_MAP
        cmp #MAP_ID
        A8
        bne @not_text
        jsr set_video_pointer
        jsr make_mask
        bcs @not_text
        ; The module takes the map's object at line 480; until then layer B
        ; would find none.
        jsr frame_end
        lda #DISPLAY_LAYERS
        sta VIDEO + VM_MODE
        clc
        rts
@not_text:
        sec
        rts
.endproc

; Layer B off and as a reset leaves it, and the mask's object gone: as a
; program finds the module.
.proc mask_off
        lda #DISPLAY_TEXT
        sta VIDEO + VM_MODE
        A16
        lda #0
        sta VIDEO + VM_B_MAP
        sta VIDEO + VM_B_FONT
        sta VIDEO + VM_B_SCROLL_X
        sta VIDEO + VM_B_SCROLL_Y
        A8
        lda #0
        sta VIDEO + VM_B_MODE
        sta VIDEO + VM_B_BANK
        jsr set_video_pointer
        ldx #MASK_ID
        stx payload
        ldy #2
        lda #DP_DELETE
        jmp dp_call
.endproc

; Layer B: the mask, an object whose first and last rows are opaque, the
; rest clear. C set when the module would not make it.
.proc make_mask
        ldx #MASK_ID
        ldy #ROWS * COLUMNS * 2
        jsr make_object         ; clear all over
        bcs @done
        A16
        lda #MASK << 8 | MASK   ; glyph and attribute alike
        ldy #0
@top:   sta [ptr2],y
        iny
        iny
        cpy #COLUMNS * 2
        bne @top
        ldy #(ROWS - 1) * COLUMNS * 2
@bottom:
        sta [ptr2],y
        iny
        iny
        cpy #ROWS * COLUMNS * 2
        bne @bottom
        lda #MASK_ID
        sta VIDEO + VM_B_MAP
        lda #FONT_ID
        sta VIDEO + VM_B_FONT
        lda #0
        sta VIDEO + VM_B_SCROLL_X
        sta VIDEO + VM_B_SCROLL_Y
        A8
        lda #LAYER_MASK
        sta VIDEO + VM_B_MODE
        lda #MASK_BANK
        sta VIDEO + VM_B_BANK
        clc
@done:  rts
.endproc

; Copies Y bytes (even) from A:X to [ptr2].
.proc copy_from
        sta ptr + 2
        stx ptr
        tyx
        jmp copy_long
.endproc

; Blanks map row A. Keeps A, X and Y.
.proc clear_row
        pha
        phx
        phy
        jsr point_at_row
        lda #' '
        xba
        lda attribute
        xba
        A16
        ldy #0
@cell:  sta [cell],y
        iny
        iny
        cpy #COLUMNS * 2
        bne @cell
        A8
        ply
        plx
        pla
        rts
.endproc

; cell = the start of map row A. Keeps X and Y.
.proc point_at_row
        phx
        A16
        and #$00FF
        asl a
        tax
        lda f:row_offset,x
        clc
        adc map_addr
        sta cell
        A8
        lda map_addr + 2
        adc #0
        sta cell + 2
        plx
        rts
.endproc

; cell = the cursor's cell. Keeps X and Y.
.proc point_at_cursor
        lda row
        clc
        adc #MARGIN_ROWS
        jsr ring_row
        jsr point_at_row
        A16
        lda column
        and #$00FF
        clc
        adc #MARGIN_COLUMNS
        asl a
        clc
        adc cell
        sta cell
        A8
        lda cell + 2
        adc #0
        sta cell + 2
        rts
.endproc

; The layer starts at map row A: its scroll is A x 16 lines.
.proc show_top
        A16
        and #$00FF
        asl a
        asl a
        asl a
        asl a
        sta VIDEO + VM_A_SCROLL_Y
        A8
        rts
.endproc

; Glyph A with attribute X (low byte) at the cursor, unless the cursor is
; past the end of the line or there is no screen. Keeps X and Y.
.proc draw_cell
        bit screen_on
        bpl @skip
        pha
        lda column
        cmp #TEXT_COLUMNS
        bcs @past
        jsr point_at_cursor     ; leaves the cell's bank in A: the glyph waits on the stack
        lda 1,s
        xba
        txa
        xba
        A16
        sta [cell]
        A8
@past:  pla
@skip:  rts
.endproc

; A = the glyph and X the attribute at the cursor, C clear; C set when the
; cursor is past the end of the line or there is no screen.
.proc read_cell
        bit screen_on
        bpl @none
        lda column
        cmp #TEXT_COLUMNS
        bcs @none
        jsr point_at_cursor
        A16
        lda [cell]
        pha
        xba
        and #$00FF
        tax
        pla
        A8
        clc
        rts
@none:  sec
        rts
.endproc

.segment "TABLES": far
; Sixteen colours, 12-bit (red in the high byte's low nibble, green and
; blue in the low byte).
palette:
        .word $0000, $000A, $00A0, $00AA, $0A00, $0A0A, $0A50, $0AAA
        .word $0555, $055F, $05F5, $05FF, $0F55, $0F5F, $0FF5, $0FFF
        .word $0000, $0000      ; bank 1's colour 1: the mask's black
palette_end:
row_offset:
.repeat ROWS, i
        .word i * COLUMNS * 2
.endrep
