; Dozes in WAI with interrupts masked while a VIA timer, free-running at an
; odd period, raises the line. Each time it wakes it keeps the low counter
; it reads (which also takes the flag down), so the cycle of every wake
; shows in memory; a little work of changing length comes between waits.
        .setcpu "65C02"

VIA     = $8000
T1CL    = VIA + 4
T1CH    = VIA + 5
ACR     = VIA + 11
IER     = VIA + 14
PERIOD  = 1231
KEPT    = $0200

        .segment "CODE"
reset:  sei
        ldx #$FF
        txs
        lda #$40                ; timer 1 free-running
        sta ACR
        lda #<PERIOD
        sta T1CL
        lda #>PERIOD
        sta T1CH
        lda #$C0                ; timer 1 asks for the line
        sta IER
        ldx #0
@doze:  wai
        lda T1CL
        sta KEPT,x
        inx
        txa
        and #7
        tay
@work:  dey
        bpl @work
        bra @doze

nmi:
irq:    rti

        .segment "VECTORS"
        .word nmi, reset, irq
