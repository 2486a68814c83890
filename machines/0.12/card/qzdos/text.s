; QZDOS's small helpers: printing, numbers, words of the command line, and
; finding a file's directory entry.

.include "qzdos.inc"

.segment "CODE"

; Prints the 0-terminated text at X (bank 0).
.proc print
        lda #0
        jsl FW_PUTS
        rts
.endproc

; Prints A spaces (none when A is 0 or negative).
.proc print_spaces
@space: cmp #0
        beq @done
        bmi @done
        pha
        lda #' '
        jsl FW_PUTCHAR
        pla
        dec a
        bra @space
@done:  rts
.endproc

; Prints the 32-bit `number` in decimal, right-aligned in A columns. The
; number is used up.
.proc print_number
        sta width
        stz digits
@divide:
        ; number / 10, by shifting it through A and subtracting: the
        ; quotient stays in number, the remainder in A.
        lda #0
        ldy #32
@bit:   asl number
        rol number + 1
        rol number + 2
        rol number + 3
        rol a
        cmp #10
        bcc @less
        sbc #10
        inc number              ; the quotient bit, 0 after the shift
@less:  dey
        bne @bit
        ora #'0'
        pha                     ; the digits, lowest first, on the stack
        inc digits
        lda number
        ora number + 1
        ora number + 2
        ora number + 3
        bne @divide
        lda width
        sec
        sbc digits
        jsr print_spaces
@print: pla
        jsl FW_PUTCHAR
        dec digits
        bne @print
        rts
.endproc

; A = the first character at [text] that is not a space (text moves to
; it); Z set at the end of the line.
.proc skip_spaces
@next:  lda (text)
        cmp #' '
        bne @done
        ldx text
        inx
        stx text
        bra @next
@done:  cmp #0
        rts
.endproc

; A in upper case.
.proc upper
        TO_UPPER
        rts
.endproc

; Copies the next word of the command line into `path` (0-terminated, at
; most MAX_PATH characters) and moves `text` past it and the spaces after.
; Y = its length; Z set when there was none; C set when it was longer,
; which no command takes: cut short, it could name another file.
.proc take_word
        jsr skip_spaces
        stz word_long
        ldy #0
@copy:  lda (text)
        beq @end
        cmp #' '
        beq @end
        cpy #MAX_PATH
        bcs @long
        sta path,y
        iny
@skip:  ldx text
        inx
        stx text
        bra @copy
@long:  ror word_long           ; C is set
        bra @skip
@end:   lda #0
        sta path,y
        phy
        jsr skip_spaces
        asl word_long
        ply
        rts
.endproc

; Refuses a word take_word found too long.
.proc refuse_long
        PRINT text_too_long
        rts
.endproc

; Splits `path` at its last "/": the folder into `folder` ("" for the
; root), the name after it into `record_name`.
.proc set_path
        ldx #0                  ; where the name starts
        ldy #0
@find:  lda path,y
        beq @found
        iny
        cmp #'/'
        bne @find
        tyx
        bra @find
@found: stx scratch
        A16
        txa
        beq @length             ; no "/": the root
        dec a
@length:
        sta number              ; the folder's length
        A8
        ldy #0
@folder:
        cpy number
        bcs @folder_end
        lda path,y
        sta folder,y
        iny
        bra @folder
@folder_end:
        lda #0
        sta folder,y
        ldx scratch
        ldy #0
@name:  lda path,x
        sta record_name,y
        beq @done
        inx
        iny
        cpy #56
        bcc @name
        lda #0
        sta record_name,y
@done:  rts
.endproc

; Starts listing the folder at `folder`: sectors_left = its sectors. C set
; and A = the error when it cannot be listed.
.proc list_folder
        lda #0
        ldx #folder
        jsl FW_SDLIST
        stx sectors_left
        rts
.endproc

; Finds the entry named by `path` in its folder (names compared in either
; case, as the card does): entry_size and entry_attributes. C set and A =
; the error when there is none. The whole listing is read.
.proc find_entry
        jsr set_path
        lda record_name
        bne @named
        lda #ERR_NOT_FOUND      ; a path ending in "/" names no file
        sec
        rts
@named: jsr list_folder
        bcc @listed
        rts
@listed:
        stz counts              ; bit 7: found
@sector:
        jsr take_sector
        bcc @take
        cmp #0
        beq @done
        rts
@take:  ldx #0                  ; the record
@record:
        lda sector + 8,x
        beq @next               ; the end of the listing
        phx
        ldy #0
@compare:
        lda sector + 8,x
        jsr upper
        sta scratch
        lda record_name,y
        jsr upper
        cmp scratch
        bne @differs
        cmp #0
        beq @match
        inx
        iny
        cpy #56
        bcc @compare
        lda record_name,y       ; a 56-character name: ours must end too
        bne @differs
@match: plx
        A16
        lda sector,x
        sta entry_size
        lda sector + 2,x
        sta entry_size + 2
        A8
        lda sector + 4,x
        sta entry_attributes
        lda #$80
        sta counts
        bra @next
@differs:
        plx
@next:  jsr next_record
        bcc @record
        bra @sector
@done:  bit counts
        bpl @missing
        clc
        rts
@missing:
        lda #ERR_NOT_FOUND
        sec
        rts
.endproc

; The listing's next sector into `sector`: C clear; or C set and A = the
; error, or 0 after its last sector.
.proc take_sector
        ldx sectors_left
        beq @end
        dex
        stx sectors_left
        lda #0
        ldx #sector
        jsl FW_SDTAKE
        rts
@end:   lda #0
        sec
        rts
.endproc

; X = the next record of a listing sector; C set past the sector's last.
.proc next_record
        A16
        txa
        clc
        adc #RECORD_SIZE
        tax
        A8
        cpx #512
        rts
.endproc

; Prints the message for error A and ends the line.
.proc report_error
        jsl FW_SDERROR
        jsl FW_NEWLINE
        rts
.endproc
