; Works a QZ-1 over every way its north bridge maps memory: bank windows
; switched under a running loop, read-only and empty flash windows, the
; redirect of physical 08xxxx, the top override, read-modify-write and
; self-modifying code, all under a VIA timer interrupt; then it enters
; Apple II mode, where a loop flips the soft switches that move memory.
; Setting $0F makes the loop stop itself once through the front panel card.
        .setcpu "65C02"

REGS     = $C680
WINDOW1  = REGS + 1
WINDOW2  = REGS + 2
MODE     = REGS + 5
REDIRECT = REGS + 37
TOP      = REGS + 38
VIA      = $C600
CARD     = $C700

STOP_ASK = $0F
TICKS    = $10
PASS     = $11
SUM      = $12
NMIS     = $14

        .import __APPLE_ROM_LOAD__, __APPLE_LC_LOAD__

        .segment "CODE"
reset:  ldx #$FF
        txs
        cld
        stz TICKS
        lda #$40
        sta VIA + $B            ; timer 1 free-running
        lda #<700
        sta VIA + 4
        lda #>700
        sta VIA + 5
        lda #$C0
        sta VIA + $E            ; its interrupt on
        jsr install_apple
        lda #30
        sta PASS
        cli
loop:   jsr banks
        jsr modify
        jsr selfmod
        jsr readonly
        jsr redirect
        jsr top
        lda STOP_ASK
        beq :+
        stz STOP_ASK
        lda #1
        sta CARD + 6            ; STOP: held until the panel's CONT
:       dec PASS
        bne loop
        lda #1
        sta MODE                ; Apple II mode; the bridge asks for a reset
@wait:  bra @wait

; Fills page 0 of four banks through window 1, then sums them back.
banks:  ldx #4
@fill:  stx WINDOW1
        ldy #0
@f1:    tya
        clc
        adc PASS
        sta $4000,y
        eor #$55
        sta $5000,y
        iny
        bne @f1
        inx
        cpx #8
        bne @fill
        stz SUM
        stz SUM + 1
        ldx #4
@sum:   stx WINDOW1
        ldy #0
@s1:    lda $4000,y
        clc
        adc SUM
        sta SUM
        bcc :+
        inc SUM + 1
:       iny
        bne @s1
        inx
        cpx #8
        bne @sum
        lda #1
        sta WINDOW1
        rts

modify: ldx #0
@m:     inc $0300,x
        inx
        bne @m
        ldx #$3F
@n:     asl $0380,x
        rol $0381,x
        dec $0382,x
        dex
        bpl @n
        lda #$0F
        tsb $0390
        trb $0391
        rts

; A routine copied to RAM and changed before each call.
selfmod:
        ldx #sm_end - sm_code - 1
:       lda sm_code,x
        sta $0400,x
        dex
        bpl :-
        lda PASS
        sta $0401
        jsr $0400
        sta $0310
        rts
sm_code:
        lda #0
        clc
        adc $0310
        rts
sm_end:

; Window 2 on the read-only flash bank of this image, then on an empty one.
readonly:
        lda #$DF
        sta WINDOW2
        lda #$AA
        sta $8800
        lda $8800
        sta $0320
        lda $BFFC
        sta $0321
        lda #$A0
        sta WINDOW2
        sta $8000
        lda $8000
        sta $0322
        lda #2
        sta WINDOW2
        rts

; Physical 08xxxx shows E0xxxx while the redirect is on.
redirect:
        lda #$20
        sta WINDOW1
        lda PASS
        sta $4010
        stz REDIRECT
        eor #$FF
        sta $4010
        lda #1
        sta REDIRECT
        lda $4010
        sta $0323
        lda #1
        sta WINDOW1
        rts

; F800-FFFF on RAM for a moment, the vectors with it: interrupts off.
top:    sei
        lda #$86
        sta TOP
        lda PASS
        sta $F900
        inc $F900
        lda $F900
        sta $0324
        stz TOP
        cli
        rts

; The Apple II mode loop goes where the Apple IIe ROM would be (physical
; 0EF000, $F000 in that mode), with its reset vector, through window 1; its
; language card part runs from main RAM at $1000.
install_apple:
        ldx #0
:       lda __APPLE_LC_LOAD__,x
        sta $1000,x
        inx
        bne :-
        lda #$3B
        sta WINDOW1
:       lda __APPLE_ROM_LOAD__,x
        sta $7000,x
        inx
        bne :-
        lda #<apple_reset
        sta $7FFC
        lda #>apple_reset
        sta $7FFD
        lda #1
        sta WINDOW1
        rts

irq:    pha
        lda VIA + 4             ; clears the timer's flag
        inc TICKS
        pla
        rti

nmi:    inc NMIS
        rti

        .include "apple_switches.inc"

        .segment "VECTORS"
        .word nmi, reset, irq
