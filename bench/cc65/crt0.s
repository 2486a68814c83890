; Start-up for the compiled benchmark program: the C stack at the top of
; RAM, initialised data copied out of ROM, then main over and over, so a
; benchmark can run it for as many cycles as it likes.
        .export   __STARTUP__ : absolute = 1
        .import   _main, copydata, zerobss
        .import   __RAM_START__, __RAM_SIZE__
        .include  "zeropage.inc"

        .segment  "STARTUP"
reset:  ldx     #$FF
        txs
        cld
        lda     #<(__RAM_START__ + __RAM_SIZE__)
        sta     sp
        lda     #>(__RAM_START__ + __RAM_SIZE__)
        sta     sp+1
        jsr     copydata
again:  jsr     zerobss
        jsr     _main
        jmp     again
interrupt:
        rti

        .segment  "VECTORS"
        .word   interrupt, reset, interrupt
