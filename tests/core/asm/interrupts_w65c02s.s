; Interrupts on the W65C02S: handlers start with D clear, and WAI.
        .setcpu "65C02"
D_IN_HANDLER = $00
        .include "interrupts.inc"

        .segment "CODE"
more:   case 10                 ; WAI, then an interrupt taken
        cli
        lda #3
        sta IRQ_DELAY
        wai
        lda irqs
        expect_a 3

        case 11                 ; WAI with I set wakes without the handler
        sei
        lda #3
        sta IRQ_DELAY
        wai
        lda irqs
        expect_a 3
        stz IRQ_LINE
        cli
        jmp success
        traps
