; The vector page, $FF00-$FFFF of the top bank. At reset the boot overlay
; shows it in bank 0, where the processor finds its vectors; every start
; then copies it into bank 0 RAM, so that the vectors and the interrupt
; entries keep working once the overlay is off. Everything here runs in
; bank 0 and so leaves for the top bank at once, with a long jump.
;
; The bridge turns the native IRQ vector into one entry per module: module
; n's interrupt runs the 4 bytes at $FF80 + 4n, $FFBC when none asks. A
; program takes a module's interrupts by writing its own JML there (the RAM
; copy is its to change until the next start).

.include "firmware.inc"

.export reset_stub, native_cop, native_brk, native_abort, native_nmi, native_irq
.export emulation_cop, emulation_abort, emulation_nmi, emulation_irq, entries

.segment "PAGE"
reset_stub:     jml reset
native_cop:     jml cop_break
native_brk:     jml brk_break
native_abort:   jml abort_break
native_nmi:     jml nmi_break
native_irq:     jml irq_ignore
emulation_cop:  jml cop_break          ; the handlers tell the two modes apart
emulation_abort: jml abort_break
emulation_nmi:  jml nmi_break
emulation_irq:  jml irq_emulation

.segment "ENTRIES"
entries:
.repeat 16
                jml irq_ignore
.endrep

.segment "VECTORS"
        .word 0, 0                              ; $FFE0
        .word .loword(native_cop)               ; $FFE4
        .word .loword(native_brk)
        .word .loword(native_abort)
        .word .loword(native_nmi)
        .word 0
        .word .loword(native_irq)               ; $FFEE: the bridge answers it
        .word 0, 0                              ; $FFF0
        .word .loword(emulation_cop)            ; $FFF4
        .word 0
        .word .loword(emulation_abort)
        .word .loword(emulation_nmi)
        .word .loword(reset_stub)               ; $FFFC
        .word .loword(emulation_irq)
