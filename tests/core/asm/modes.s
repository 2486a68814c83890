; Every addressing mode of the documented set, with zero-page wrap and page
; crossings, read, written and modified. Plain NMOS code: both variants run it.
        .setcpu "6502"
        .include "harness.inc"

data    = $12f0                 ; $12f0-$130f crosses a page

        .segment "CODE"
start:  ldx #$ff
        txs
        cld

        case 1                  ; zero page
        lda #$42
        sta $80
        lda #0
        lda $80
        expect_a $42

        case 2                  ; zero page,X and zero page,Y wrap in page 0
        ldx #$90
        lda #$43
        sta $70,x               ; $0000
        expect_mem $0000, $43
        ldy #$90
        ldx $70,y
        txa
        expect_a $43
        ldy #$91
        stx $70,y               ; $0001
        expect_mem $0001, $43

        case 3                  ; absolute
        lda #$44
        sta $1234
        lda #0
        lda $1234
        expect_a $44

        case 4                  ; absolute,X and absolute,Y across a page
        ldx #$11
        lda #$45
        sta data,x              ; $1301
        expect_mem $1301, $45
        ldy #$11
        lda #0
        lda data,y
        expect_a $45
        ldy #$12
        lda #$46
        sta data,y              ; $1302
        ldx #$12
        ldy data,x
        tya
        expect_a $46
        ldy #$12
        ldx data,y
        txa
        expect_a $46

        case 5                  ; (zp,X) with the pointer wrapping from $ff to $00
        lda #<(data + $11)
        sta $ff
        lda #>(data + $11)
        sta $00
        ldx #$10
        lda ($ef,x)
        expect_a $45
        lda #$47
        ldx #$10
        sta ($ef,x)
        expect_mem $1301, $47

        case 6                  ; (zp),Y across a page
        lda #<data
        sta $20
        lda #>data
        sta $21
        ldy #$12
        lda ($20),y
        expect_a $46
        lda #$48
        ldy #$13
        sta ($20),y             ; $1303
        expect_mem $1303, $48

        case 7                  ; (zp),Y with the pointer at $ff
        ldy #2
        lda ($ff),y             ; $1301 + 2
        expect_a $48

        case 8                  ; read-modify-write in every mode
        lda #$7f
        sta $80
        inc $80
        expect_mem $80, $80
        ldx #$91
        dec $70,x               ; $0001: $43
        expect_mem $0001, $42
        asl $1234               ; $44
        expect_mem $1234, $88
        ldx #$11
        lsr data,x              ; $1301: $47
        bcs :+
        jmp fail
:       expect_mem $1301, $23
        sec
        ror data,x
        expect_mem $1301, $91
        clc
        rol data,x
        bcs :+
        jmp fail
:       expect_mem $1301, $22

        case 9                  ; JMP (absolute)
        lda #<@there
        sta $1240
        lda #>@there
        sta $1241
        jmp ($1240)
        jmp fail
@there:

        case 10                 ; JSR and RTS nest; pushes and pulls
        jsr outer
        expect_a $55
        tsx
        txa
        expect_a $ff
        lda #$c3
        pha
        lda #0
        pla
        expect_a $c3
        sec
        sed
        lda #1                  ; Z and N clear
        php
        clc
        cld
        plp
        expect_p $2d

        case 11                 ; a backward branch across a page
        cld
        ldx #3
        jmp cross
after_cross:
        txa
        expect_a 0

        case 12                 ; binary and decimal arithmetic on valid BCD
        clc
        lda #$19
        sed
        adc #$28
        cld
        expect_a $47
        sec
        sed
        lda #$50
        sbc #$01
        cld
        expect_a $49
        clc
        lda #$70
        adc #$70
        bvs :+
        jmp fail
:       expect_a $e0
        lda #$10
        cmp #$10
        bne @bad
        bcc @bad
        bit $80
        bpl @bad
        jmp success
@bad:   jmp fail

outer:  jsr inner
        lda #$55
        rts
inner:  lda #$aa
        rts

        .align 256
        .res $fd, $ea
cross:  dex                     ; at $xxfd; the branch below ends the page
        bne cross
        jmp after_cross
        traps

        .segment "VECTORS"
        .word start, start, start
