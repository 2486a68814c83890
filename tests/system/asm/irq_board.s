; A breadboard computer in small: RAM, this ROM at $8000 and an ACIA at
; $5000 on the IRQ line. Every byte received interrupts; the handler keeps
; it where keep points, $02FE on, across the page's edge, and echoes it.
; Meanwhile the main loop counts.
        .setcpu "65C02"

ADATA   = $5000
ASTATUS = $5001
ACOMMAND = $5002
ACONTROL = $5003

count   = $00           ; two bytes, counted by the main loop
keep    = $10           ; where the next byte goes
FIRST   = $02FE

        .segment "CODE"
reset:  sei
        cld
        ldx #$FF
        txs
        stz count
        stz count+1
        lda #<FIRST
        sta keep
        lda #>FIRST
        sta keep+1
        lda #$1F                ; 19200 baud, 8 bits
        sta ACONTROL
        lda #$09                ; DTR on, transmitter on, receiver interrupts on
        sta ACOMMAND
        cli
main:   inc count
        bne main
        inc count+1
        bra main

irq:    pha
        lda ASTATUS             ; takes the interrupt down
        lda ADATA
store:  sta (keep)
        inc keep
        bne @echo
        inc keep+1
@echo:  sta ADATA
        pla
        rti

nmi:    rti

        .segment "VECTORS"
        .word nmi, reset, irq
