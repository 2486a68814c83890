; Vectored interrupts on the QZ-2: the firmware starts under the boot
; overlay, continues in the flash's top bank, drops the overlay, copies the
; interrupt entries into RAM and waits for three interrupts. Each handler
; logs its source at LOG and clears it by writing to the module's block.
        .p816
        .smart -

REGS  = $F8D000
COUNT = $0200
LOG   = $0210
TOP   = $FF0000

        .segment "CODE"
reset:
        clc
        xce
        jml TOP + in_top
in_top:
        sep #$30
        .a8
        .i8
        lda #0
        sta f:REGS+4            ; overlay off: bank 0 is RAM from here on
        ldx #63
copy:
        lda f:TOP + entries,x
        sta f:entries,x
        dex
        bpl copy
        ldx #$FF
        txs
        stz COUNT
        cli
idle:
        lda COUNT
        cmp #3
        bne idle
        stp

source3:
        lda #3
        sta f:$F83000
        bra record
source5:
        lda #5
        sta f:$F85000
        bra record
none:
        lda #15
        sta f:$F8F000
record:
        ldx COUNT
        sta LOG,x
        inx
        stx COUNT
        rti
stray:
        stp

        .segment "ENTRIES"
entries:
        .repeat 16, n
        .if n = 3
        jml TOP + source3
        .elseif n = 5
        jml TOP + source5
        .elseif n = 15
        jml TOP + none
        .else
        jml TOP + stray
        .endif
        .endrepeat

        .segment "VECTORS"
        .word 0, 0, 0, 0, 0, 0, 0, 0
        .word 0, 0, 0, 0, 0, 0, reset, 0
