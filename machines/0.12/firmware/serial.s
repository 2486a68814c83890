; COM1, the serial card's first UART: the machine's terminal, polled.

.include "firmware.inc"

.segment "CODE"

; 115,200 bit/s, 8 data bits, no parity, one stop bit, FIFOs on.
.proc serial_init
        lda devices
        and #DEV_SERIAL
        beq @done
        ; The divisor first: at power-on it is 0, which the UART takes as
        ; 65,536 (under 2 bit/s).
        lda #LCR_DLAB
        sta COM1_LCR
        lda #1
        sta COM1_DATA           ; divisor 1: 115,200 bit/s
        lda #0
        sta COM1_IER
        lda #LCR_8N1
        sta COM1_LCR
        lda #0
        sta COM1_IER            ; polled: no interrupts
        ; Empty the FIFOs only while RTS is off, as every reset leaves it:
        ; nothing typed can be in them then. A jump to COLD finds RTS on and
        ; perhaps typed text waiting, which stays.
        lda COM1_MCR
        and #MCR_RTS
        bne @keep
        lda #FCR_CLEAR
        bra @fifo
@keep:  lda #FCR_ON
@fifo:  sta COM1_FIFO
        ; RTS last: the terminal sends only while it is set, and the FIFOs
        ; are never emptied again, so nothing typed from now on is lost.
        lda #MCR_ONLINE
        sta COM1_MCR
        lda #16
        sta tx_room
@done:  rts
.endproc

; Sends A; keeps A, X and Y.
.proc serial_put
        pha
        lda devices
        and #DEV_SERIAL
        beq @done
        ; Once the transmit FIFO has been seen empty it takes 16 bytes
        ; without being asked again.
        lda tx_room
        bne @room
@wait:  lda COM1_LSR
        and #LSR_TX_EMPTY
        beq @wait
        lda #16
@room:  dec a
        sta tx_room
        lda 1,s
        sta COM1_DATA
@done:  pla
        rts
.endproc

; C set and A = the byte when one has arrived; else C clear. Keeps X and Y.
.proc serial_check
        lda devices
        and #DEV_SERIAL
        beq @none
        lda COM1_LSR
        lsr a                   ; LSR_RECEIVED into C
        bcc @none
        lda COM1_DATA
        rts
@none:  clc
        rts
.endproc
