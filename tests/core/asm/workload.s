; A mixed, endless workload for the processor benchmark: a checksum through
; (zp),Y, a bubble sort with absolute,X, a decimal counter and stack traffic.
; Plain NMOS code, so both variants run it.
        .setcpu "6502"

ptr     = $10
sum     = $12
bcd     = $14
table   = $0300

        .segment "CODE"
start:  ldx #$ff
        txs
        cld
loop:   lda #$00
        sta ptr
        sta sum
        sta sum+1
        lda #$04
        sta ptr+1
        ldx #4
@page:  ldy #0
@byte:  lda (ptr),y
        clc
        adc sum
        sta sum
        bcc :+
        inc sum+1
:       iny
        bne @byte
        inc ptr+1
        dex
        bne @page

        ldx #31
@fill:  txa
        eor #$5a
        sta table,x
        dex
        bpl @fill
        jsr sort

        sed
        ldx #50
@bcd:   lda bcd
        clc
        adc #$01
        sta bcd
        lda bcd+1
        adc #0
        sta bcd+1
        dex
        bne @bcd
        cld

        ldx #16
@stack: txa
        pha
        asl a
        rol sum
        pla
        lsr a
        ror sum+1
        dex
        bne @stack
        jmp loop

sort:   ldy #0
        ldx #0
@cmp:   lda table,x
        cmp table+1,x
        bcc @next
        beq @next
        pha
        lda table+1,x
        sta table,x
        pla
        sta table+1,x
        ldy #1
@next:  inx
        cpx #31
        bne @cmp
        dey
        beq sort
        rts

        .segment "VECTORS"
        .word start, start, start
