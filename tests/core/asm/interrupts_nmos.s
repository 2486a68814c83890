; Interrupts on the NMOS 6502: handlers keep D.
        .setcpu "6502"
D_IN_HANDLER = $08
        .include "interrupts.inc"

        .segment "CODE"
more:   jmp success
        traps
