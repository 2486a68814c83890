; Interrupts. BRK and NMI (the front panel's breakpoint, the USB keyboard's
; Pause key) show the registers and enter the monitor. An IRQ goes through
; irq_vector, which a program may point at its own handler; at reset it
; points at irq_ignore.

.include "bios.inc"

; The label file names these too.
.export save_registers, show_break

.segment "CODE"

.proc nmi_entry
        jmp (nmi_vector)
.endproc

.proc irq_entry
        pha
        phx
        tsx
        lda $0103,x             ; the pushed status, above X and A
        and #$10                ; B: a BRK, not a device
        bne @break
        plx
        pla
        jmp (irq_vector)
@break: plx
        pla
        jsr save_registers      ; BRK leaves the address after its signature byte
        sec
        lda saved_pc
        sbc #2
        sta saved_pc
        bcs @back
        dec saved_pc + 1
@back:  lda #<text_brk
        ldx #>text_brk
        jmp show_break
.endproc

; The NMI handler irq_vector starts with.
.proc nmi_break
        jsr save_registers
        lda #<text_nmi
        ldx #>text_nmi
        jmp show_break
.endproc

; An interrupt nobody serves: it returns with I set, so that a card left
; asking cannot hold the processor in its handler.
.proc irq_ignore
        pha
        phx
        tsx
        lda $0103,x
        ora #$04
        sta $0103,x
        plx
        pla
        rti
.endproc

; Keeps A, X, Y, the pushed status and return address, and the stack
; pointer from before the interrupt; takes the interrupt's three bytes off
; the stack.
.proc save_registers
        sta saved_a
        stx saved_x
        sty saved_y
        pla                     ; our own return address
        sta ptr2
        pla
        sta ptr2 + 1
        pla
        sta saved_p
        pla
        sta saved_pc
        pla
        sta saved_pc + 1
        tsx
        stx saved_s
        jsr restart_key_change  ; a change of the typed-ahead keys is made again
        lda ptr2 + 1
        pha
        lda ptr2
        pha
        rts
.endproc

; Prints the text at A (low) and X (high), then the registers, and enters
; the monitor.
.proc show_break
        sta ptr2
        stx ptr2 + 1
        ldx #$FF                ; whatever the program left on the stack
        txs
        cld
        jsr cursor_clear        ; a wait for a key may have been showing it
        jsr fresh_line
        lda ptr2
        ldx ptr2 + 1
        jsr put_string
        lda saved_pc
        ldx saved_pc + 1
        jsr put_address
        ldx #0
@register:
        lda register_names,x
        beq @done
        jsr put_space
        jsr put_char
        lda #'='
        jsr put_char
        lda saved_a,x
        jsr put_hex
        inx
        bra @register
@done:  jsr new_line
        jmp monitor
.endproc

.segment "RODATA"
text_brk:       .byte "BRK at ", 0
text_nmi:       .byte "NMI at ", 0
register_names: .byte "AXYPS", 0        ; saved_a, saved_x, ... in this order
