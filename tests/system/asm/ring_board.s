; A home-built board's serial firmware, in the shape most such boards have:
; RAM 0000-3FFF, an ACIA at 5000 on the IRQ line, a VIA at 6000, this ROM at
; 8000. The ACIA's receive interrupt puts each byte into a ring of 256 bytes
; and holds the sender back with RTS on the VIA's PB0 (high: stop) once the
; ring is nearly full; the main program takes the bytes from the ring and
; echoes each after waiting 1.3 ms for the transmitter. Lines are:
;   a BASIC line (it starts with a decimal digit): stored as typed, after a
;     walk over every byte stored so far to find the end, so a line's end
;     costs more the more lines there are;
;   LIST: every stored line, in the order stored;
;   AAAA: HH HH ...: bytes deposited from AAAA on;
;   AAAA.BBBB: the bytes from AAAA to BBBB, eight to a row.
; Anything else answers "?". Every line but a BASIC one ends with the prompt
; ">". The byte at CLOCK is the clock in MHz, so the waits stay 1.3 ms.
        .setcpu "65C02"

ADATA    = $5000
ASTATUS  = $5001
ACOMMAND = $5002
ACONTROL = $5003
VIA_ORB  = $6000
VIA_DDRB = $6002
RTS_PIN  = $01                  ; PB0

RING     = $0200                ; the receive ring, indexed by rd and wr
LINE     = $0300                ; the line being read
MAXLEN   = 80
PROG     = $2000                ; stored lines, each ended by 0; an empty one ends them
PROG_END = $4000
HIGH     = 224                  ; bytes in the ring that stop the sender
LOW      = 64                   ; and that let it go on

rd      = $00
wr      = $01
ptr     = $02                   ; 2 bytes
addr    = $04                   ; 2 bytes
last    = $06                   ; 2 bytes
len     = $08
pos     = $09
value   = $0A                   ; 2 bytes
digits  = $0C
column  = $0D

        .segment "CODE"
reset:  sei
        cld
        ldx #$FF
        txs
        stz rd
        stz wr
        stz PROG
        lda #RTS_PIN            ; RTS an output, low: the sender may go
        trb VIA_ORB
        sta VIA_DDRB
        lda #$1F                ; 19,200 baud
        sta ACONTROL
        lda #$09                ; DTR, receive interrupt, transmitter on
        sta ACOMMAND
        cli
        ldx #0
@banner:
        lda banner,x
        beq main
        jsr putc
        inx
        bra @banner

main:   jsr readline
        jsr command
        bra main

; ---- the ring ----

irq:    pha
        phx
        lda ASTATUS
        and #$08
        beq @out
        lda ADATA
        ldx wr
        sta RING,x
        inc wr
        lda wr
        sec
        sbc rd
        cmp #HIGH
        bcc @out
        lda #RTS_PIN
        tsb VIA_ORB
@out:   plx
        pla
        rti

; The next byte from the ring, in A.
getc:   lda rd
        cmp wr
        beq getc
        phx
        tax
        lda RING,x
        inc rd
        pha
        lda wr
        sec
        sbc rd
        cmp #LOW
        bcs @held
        lda #RTS_PIN
        trb VIA_ORB
@held:  pla
        plx
        rts

; ---- output ----

; Sends A once the transmitter had 1.3 ms for the last byte.
putc:   pha
        phx
        phy
        ldx CLOCK
@mhz:   ldy #0                  ; 1,280 cycles
@wait:  dey
        bne @wait
        ldy #3                  ; and the rest of 1,300
@rest:  dey
        bne @rest
        dex
        bne @mhz
        ply
        plx
        pla
        sta ADATA
        rts

crlf:   lda #$0D
        jsr putc
        lda #$0A
        jmp putc

hexbyte:
        pha
        lsr a
        lsr a
        lsr a
        lsr a
        jsr hexdigit
        pla
hexdigit:
        and #$0F
        cmp #10
        bcc @digit
        adc #'A' - 10 - '0' - 1
@digit: adc #'0'
        jmp putc

; ---- lines ----

; Reads a line into LINE (len bytes), echoing it; CR ends it, LF is skipped.
readline:
        stz len
@next:  jsr getc
        cmp #$0D
        beq @end
        cmp #$0A
        beq @next
        ldx len
        cpx #MAXLEN
        bcs @next
        sta LINE,x
        inc len
        jsr putc
        bra @next
@end:   jmp crlf

; The character at pos, or 0 at the line's end.
peekc:  ldx pos
        cpx len
        bcs @none
        lda LINE,x
        rts
@none:  lda #0
        rts

; Up to four hex digits from pos into value; digits tells how many.
hexnum: stz value
        stz value+1
        stz digits
@next:  jsr peekc
        sec
        sbc #'0'
        cmp #10
        bcc @add
        sbc #'A' - '0' - 10
        cmp #10
        bcc @done
        cmp #16
        bcs @done
@add:   ldx #4
@shift: asl value
        rol value+1
        dex
        bne @shift
        ora value
        sta value
        inc pos
        inc digits
        lda digits
        cmp #4
        bcc @next
@done:  rts

command:
        lda len
        bne @some
        rts
@some:  stz pos
        jsr hexnum
        lda digits
        beq @word
        jsr peekc
        cmp #':'
        beq deposit
        cmp #'.'
        beq examine
@word:  lda LINE
        cmp #'0'
        bcc @list
        cmp #'9' + 1
        bcs @list
        jmp store
@list:  ldx #3
        lda len
        cmp #4
        bne @what
@letter:
        lda LINE,x
        cmp list_word,x
        bne @what
        dex
        bpl @letter
        jmp list
@what:  lda #'?'
        jsr putc
        jsr crlf
        jmp prompt

deposit:
        lda value
        sta addr
        lda value+1
        sta addr+1
        inc pos
@byte:  jsr peekc
        beq prompt
        cmp #' '
        bne @hex
        inc pos
        bra @byte
@hex:   jsr hexnum
        lda digits
        beq @bad
        lda value
        sta (addr)
        inc addr
        bne @byte
        inc addr+1
        bra @byte
@bad:   lda #'?'
        jsr putc
        jsr crlf
        jmp prompt

examine:
        lda value
        sta addr
        lda value+1
        sta addr+1
        inc pos
        jsr hexnum
        lda value
        sta last
        lda value+1
        sta last+1
@row:   lda addr+1
        jsr hexbyte
        lda addr
        jsr hexbyte
        lda #':'
        jsr putc
        lda #8
        sta column
@byte:  lda #' '
        jsr putc
        lda (addr)
        jsr hexbyte
        lda addr                ; the last one shown?
        cmp last
        bne @on
        lda addr+1
        cmp last+1
        beq @end
@on:    inc addr
        bne :+
        inc addr+1
:       dec column
        bne @byte
        jsr crlf
        bra @row
@end:   jsr crlf
        ; fall through
prompt: lda #'>'
        jmp putc

; Walks every stored byte to the end, then adds the line there.
store:  jsr find_end
        lda ptr                 ; room for the line, its 0 and the end's?
        clc
        adc len
        tax
        lda ptr+1
        adc #0
        cpx #<(PROG_END - 2)
        sbc #>(PROG_END - 2)
        bcc @fits
        lda #'?'
        jsr putc
        jsr crlf
        jmp prompt
@fits:  ldy #0
@copy:  lda LINE,y
        sta (ptr),y
        iny
        cpy len
        bcc @copy
        lda #0
        sta (ptr),y
        iny
        sta (ptr),y
        rts

; ptr at the 0 of the empty line that ends the stored ones.
find_end:
        lda #<PROG
        sta ptr
        lda #>PROG
        sta ptr+1
@line:  lda (ptr)
        beq @done
@char:  inc ptr
        bne :+
        inc ptr+1
:       lda (ptr)
        bne @char
        inc ptr
        bne @line
        inc ptr+1
        bra @line
@done:  rts

list:   lda #<PROG
        sta ptr
        lda #>PROG
        sta ptr+1
@line:  lda (ptr)
        beq @done
@char:  jsr putc
        inc ptr
        bne :+
        inc ptr+1
:       lda (ptr)
        bne @char
        jsr crlf
        inc ptr
        bne @line
        inc ptr+1
        bra @line
@done:  jmp prompt

banner:    .byte "RING BOARD", $0D, $0A, ">", 0
list_word: .byte "LIST"

        .segment "CLOCK"
CLOCK:  .byte 1

        .segment "VECTORS"
        .word reset, reset, irq
