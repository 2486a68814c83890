; Works a QZ-2 over its 24-bit paths: 16-bit fills and sums across banks,
; a block move, the slow RAM below the I/O page, the flash bank registers,
; a DMA copy that shares the bus with the processor, and self-modifying
; code reached with JSL, all under a VIA timer's vectored interrupt; then
; it enters Apple II mode and flips the soft switches that move memory.
; Setting $0F makes the loop stop itself once through the front panel card.
        .p816
        .smart -

REGS     = $F8D000
VIA      = $F83000
CARD     = $F87000
DMA      = $F88000
TOP      = $FF0000

STOP_ASK = $0F
TICKS    = $10
PASS     = $11
SUM      = $12
NMIS     = $14

        .import __APPLE_ROM_LOAD__, __APPLE_LC_LOAD__

        .segment "CODE"
reset:
        clc
        xce
        jml TOP + in_top
in_top:
        sep #$20
        .a8
        rep #$10
        .i16
        lda #0
        sta f:REGS + 4          ; overlay off: bank 0 is RAM from here on
        ldx #$01FF
        txs
        ldx #127
:       lda f:TOP + $FF80,x     ; interrupt entries and vectors into bank 0
        sta f:$00FF80,x
        dex
        bpl :-
        ldx #255
:       lda f:TOP + __APPLE_ROM_LOAD__,x
        sta f:$0EF000,x
        lda f:TOP + __APPLE_LC_LOAD__,x
        sta f:$001000,x
        dex
        bpl :-
        lda #<apple_reset
        sta f:$0EFFFC
        lda #>apple_reset
        sta f:$0EFFFD
        lda #$40
        sta f:VIA + $B          ; timer 1 free-running
        lda #<900
        sta f:VIA + 4
        lda #>900
        sta f:VIA + 5
        lda #$C0
        sta f:VIA + $E
        lda #16
        sta PASS
        cli
loop:   jsr banks
        jsr blockmove
        jsr slowram
        jsr flashbank
        jsr dma_copy
        jsr selfmod
        lda STOP_ASK
        beq :+
        stz STOP_ASK
        lda #1
        sta f:CARD + 6          ; STOP: held until the panel's CONT
:       dec PASS
        bne loop
        lda #1
        sta f:REGS + 5          ; Apple II mode; the bridge asks for a reset
@wait:  bra @wait

banks:  rep #$20
        .a16
        ldx #0
@fill:  txa
        clc
        adc PASS
        sta f:$010000,x
        eor #$5555
        sta f:$020000,x
        sta f:$030000,x
        inx
        inx
        cpx #$0400
        bne @fill
        stz SUM
        ldx #0
@sum:   lda f:$010000,x
        clc
        adc SUM
        sta SUM
        lda f:$030000,x
        eor SUM
        sta SUM
        inx
        inx
        cpx #$0400
        bne @sum
        sep #$20
        .a8
        rts

blockmove:
        phb
        rep #$20
        .a16
        lda #$03FF
        ldx #$0000
        ldy #$0100
        mvn #$02, #$04
        sep #$20
        .a8
        plb
        rts

; The RAM below the I/O page reads with a wait state.
slowram:
        ldx #0
@l:     lda f:$F00000,x
        inc a
        sta f:$F00000,x
        inx
        cpx #$0100
        bne @l
        rts

; Bank FC shows flash bank 1 after reset, this image's bank when set to 0.
flashbank:
        lda PASS
        and #1
        sta f:REGS + 10
        lda f:$FC0400
        sta $0320
        lda #1
        sta f:REGS + 13         ; flash writable
        lda #$AA
        sta f:$FD0000
        lda #0
        sta f:REGS + 13
        lda #1
        sta f:REGS + 10
        rts

; 256 bytes from bank 1 to bank 5, four bytes per grant of the bus.
dma_copy:
        lda #0
        sta f:DMA + 0
        sta f:DMA + 1
        sta f:DMA + 8
        sta f:DMA + 9
        sta f:DMA + 4
        lda #1
        sta f:DMA + 2
        sta f:DMA + 5
        lda #5
        sta f:DMA + 10
        lda #$08
        sta f:DMA + 6           ; memory to memory
        lda #$21
        sta f:DMA + 126         ; master on
        lda #$03
        sta f:DMA + 7           ; enabled, asked by software
@w:     lda f:DMA + 13
        and #1
        beq @w
        sta f:DMA + 13
        lda #$20
        sta f:DMA + 126         ; master off
        rts

selfmod:
        ldx #sm_end - sm_code - 1
:       lda f:TOP + sm_code,x
        sta f:$000400,x
        dex
        bpl :-
        lda PASS
        sta f:$000401
        jsl $000400
        sta $0310
        rts
sm_code:
        lda #0
        clc
        adc $0310
        rtl
sm_end:

via_irq:
        sep #$20
        pha
        lda f:VIA + 4           ; clears the timer's flag
        inc TICKS
        pla
        rti

nmi:    inc NMIS
        rti

stray:  stp

        .a8
        .i8
        .include "apple_switches.inc"

        .segment "ENTRIES"
entries:
        .repeat 16, n
        .if n = 3
        jml TOP + via_irq
        .else
        jml TOP + stray
        .endif
        .endrepeat
nmi_entry:
        jml TOP + nmi

        .segment "VECTORS"
        .word 0, 0, 0, 0, 0, nmi_entry, 0, 0
        .word 0, 0, 0, 0, 0, 0, reset, 0
