; A small hexadecimal monitor for the Apple-1 machine, our own.
;
; Commands, one per line, numbers in hex:
;   AAAA             show the byte at AAAA
;   AAAA.BBBB        show AAAA to BBBB, eight bytes a line
;   AAAA: DD DD ...  deposit bytes from AAAA on
;   AAAA G           run the program at AAAA
; Backspace or "_" takes back a character, Escape drops the line. A line
; takes up to LINEMAX characters, a deposit of 48 bytes and more; a longer
; one is refused whole at Return, so that nothing of it is stored.

        .setcpu "6502"

KBD     = $D010                 ; keyboard data, bit 7 set
KBDCR   = $D011                 ; bit 7: a key is waiting
DSP     = $D012                 ; display data, bit 7: busy
DSPCR   = $D013

; The line lives at the bottom of the stack page, which the monitor's own
; stack (a few bytes from $01FF down) never reaches, so that a long line
; takes no memory from a program.
LINE    = $0100                 ; the line being typed, and its Return
LINEMAX = 159
LOST    = LINE + LINEMAX + 1    ; bit 7: more came than Y can count

CUR     = $30                   ; current address (2 bytes)
LAST    = $32                   ; end of a range (2 bytes)
NUM     = $34                   ; number just parsed (2 bytes)
DIGITS  = $36                   ; how many hex digits it had

CR      = $0D

        .segment "CODE"

reset:  sei
        cld
        ldx #$FF
        txs
        lda #$04                ; port A: data register, no interrupt
        sta KBDCR
        lda #$00                ; port B: reach the direction register,
        sta DSPCR
        lda #$7F                ; make bits 0-6 outputs (bit 7 is the busy pin),
        sta DSP
        lda #$04                ; then back to the data register
        sta DSPCR
        ldx #0
@banner:
        lda banner,x
        beq prompt
        jsr putc
        inx
        bne @banner

prompt: jsr newline
star:   lda #'*'
        jsr putc
        ldy #0
        sty LOST
getline:
        jsr getc
        cmp #CR
        beq @done
        cmp #$1B
        beq @cancel
        cmp #$08
        beq @back
        cmp #'_'
        beq @back
        cpy #LINEMAX
        bcs @long
        sta LINE,y
@count: iny
@echo:  jsr putc
        jmp getline
@long:  cpy #$FF                ; past the buffer: shown and counted, not kept
        bcc @count
        ror LOST                ; past counting: carry is set, bit 7 on
        jmp @echo
@back:  cpy #0
        beq getline
        dey
        lda #'_'
        jsr putc
        jmp getline
@cancel:
        lda #'\'
        jsr putc
        jmp prompt
@done:  cpy #LINEMAX + 1
        bcs @refuse
        bit LOST
        bmi @refuse
        sta LINE,y
        jsr newline
        jsr command
        jmp star                ; what the command printed ended its lines
@refuse:
        jsr newline
        ldx #0
@text:  lda too_long,x
        beq prompt
        jsr putc
        inx
        bne @text

; ---- one command line ----

command:
        ldy #0
        jsr blanks
        cmp #CR
        beq empty
        jsr hexnum
        bcs error
        lda NUM
        sta CUR
        sta LAST
        lda NUM+1
        sta CUR+1
        sta LAST+1
        jsr blanks
        cmp #CR
        beq show
        cmp #':'
        beq deposit
        cmp #'.'
        beq range
        cmp #'G'
        beq go
error:  lda #'?'
        jsr putc
        jmp newline
empty:  rts

go:     jsr @run
        jmp newline             ; a program may return in the middle of a line
@run:   jmp (CUR)

range:  iny
        jsr blanks
        jsr hexnum
        bcs error
        lda NUM
        sta LAST
        lda NUM+1
        sta LAST+1
        jsr blanks
        cmp #CR
        bne error
        ; fall through

; Lines of "AAAA: DD DD ..." from CUR to LAST.
show:
@line:  lda CUR+1
        jsr hexbyte
        lda CUR
        jsr hexbyte
        lda #':'
        jsr putc
@byte:  lda #' '
        jsr putc
        ldx #0
        lda (CUR,x)
        jsr hexbyte
        lda CUR                 ; stop once CUR reaches LAST
        cmp LAST
        lda CUR+1
        sbc LAST+1
        bcs @end
        inc CUR
        bne @same
        inc CUR+1
@same:  lda CUR
        and #$07
        bne @byte
        jsr newline
        jmp @line
@end:   jmp newline

deposit:
        iny
@next:  jsr blanks
        cmp #CR
        beq @end
        jsr hexnum
        bcs error
        lda NUM
        ldx #0
        sta (CUR,x)
        inc CUR
        bne @next
        inc CUR+1
        jmp @next
@end:   rts

; ---- parsing ----

; Skips spaces at LINE,y; returns the next character in A.
blanks: lda LINE,y
        cmp #' '
        bne @out
        iny
        bne blanks
@out:   rts

; Reads hex digits at LINE,y into NUM; carry set when there were none.
hexnum: lda #0
        sta NUM
        sta NUM+1
        sta DIGITS
@loop:  lda LINE,y
        cmp #'0'
        bcc @end
        cmp #'9'+1
        bcc @decimal
        cmp #'A'
        bcc @end
        cmp #'F'+1
        bcs @end
        sbc #'A'-11             ; carry is clear: A - 'A' + 10
        jmp @add
@decimal:
        sbc #'0'-1              ; carry is clear: A - '0'
@add:   ldx #4
@shift: asl NUM
        rol NUM+1
        dex
        bne @shift
        ora NUM
        sta NUM
        inc DIGITS
        iny
        bne @loop
@end:   lda DIGITS
        cmp #1                  ; carry clear exactly when no digit came
        bcc @none
        clc
        rts
@none:  sec
        rts

; ---- terminal ----

getc:   lda KBDCR
        bpl getc
        lda KBD                 ; reading the data clears the strobe
        and #$7F
        rts

putc:   bit DSP
        bmi putc
        sta DSP
        rts

newline:
        lda #CR
        jmp putc

hexbyte:
        pha
        lsr
        lsr
        lsr
        lsr
        jsr hexdigit
        pla
hexdigit:
        and #$0F
        ora #'0'
        cmp #'9'+1
        bcc @out
        adc #6                  ; carry is set: skips to 'A'
@out:   jmp putc

ignore: rti

banner: .byte CR, "QUEZAL MONITOR", 0
too_long:
        .byte "LINE TOO LONG", 0

        .segment "VECTORS"
        .word ignore, reset, ignore
