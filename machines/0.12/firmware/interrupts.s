; Interrupts. NMI (the USB keyboard's Pause key, the front panel's
; breakpoint), BRK, COP and ABORT show the registers and enter the monitor,
; whose G goes on where the program was. An IRQ goes to its module's entry
; in the vector page, which a program may point at its own handler; at
; reset every entry points at irq_ignore.
;
; Each handler starts with CLC and XCE: the processor is in native mode
; from then on, and C tells whether it was in emulation mode, whose frame
; lacks the program bank.

.include "firmware.inc"

; The label file names these too.
.export save_registers, show_break, register_names

.segment "CODE"

.proc nmi_break
        clc
        xce
        jsr save_registers
        lda #0
        ldx #.loword(text_nmi)
        jmp show_break
.endproc

.proc brk_break
        clc
        xce
        jsr save_registers
        lda #2                  ; the return address is past the signature byte
        ldx #.loword(text_brk)
        jmp show_break
.endproc

.proc cop_break
        clc
        xce
        jsr save_registers
        lda #2
        ldx #.loword(text_cop)
        jmp show_break
.endproc

.proc abort_break
        clc
        xce
        jsr save_registers
        lda #0
        ldx #.loword(text_abort)
        jmp show_break
.endproc

; In emulation mode BRK and IRQ share a vector: the pushed B flag tells.
.proc irq_emulation
        pha
        lda 2,s
        and #$10
        bne @brk
        pla
        bra irq_ignore
@brk:   pla
        jmp brk_break
.endproc

; An interrupt nobody serves: it returns with I set, so that a module left
; asking cannot hold the processor in its handler.
.proc irq_ignore
        sep #$20                ; RTI brings the program's widths back
        pha
        lda 2,s
        ora #$04
        sta 2,s
        pla
        rti
.endproc

; Keeps every register of the interrupted program, with its P, return
; address and stack pointer from before the interrupt, and gives the
; firmware its settings. C = the emulation flag it had. The frame stays on
; the stack for G.
.proc save_registers
        rep #$30
        .a16
        .i16
        sta f:saved_a
        txa
        sta f:saved_x
        tya
        sta f:saved_y
        tdc
        sta f:saved_d
        lda #0
        rol a                   ; the emulation flag
        sep #$20
        .a8
        sta f:saved_e
        phb
        pla
        sta f:saved_b
        pea $0000
        pld
        pea $0000
        plb
        plb
        cld
        ; Above our return address: P, the return address, and in native
        ; mode its bank.
        lda 3,s
        sta saved_p
        A16
        lda 4,s
        sta saved_pc
        A8
        lda saved_e
        bne @emulation
        lda 6,s
        sta saved_pc + 2
        A16
        tsc
        clc
        adc #2 + 4
        bra @stack
@emulation:
        stz saved_pc + 2
        A16
        tsc
        clc
        adc #2 + 3
@stack: sta saved_s
        A8
        lda saved_pc + 2
        cmp #^restart_key_change
        bne @program
        jsr restart_key_change  ; G makes a change of the typed-ahead keys again:
        A16                     ; the frame it returns through says so too
        lda saved_pc
        sta 4,s
        A8
@program:
        ; The firmware's own pointers, in case it was the firmware that was
        ; interrupted: the monitor uses them too.
        ldx #31
@dp:    lda a:FIRMWARE_DP,x
        sta saved_dp,x
        dex
        bpl @dp
        lda #$80
        sta break_valid
        lda masked              ; G gives a program its screen back
        sta break_masked
        rts
.endproc

; Prints the text at X (in this bank), the address of the instruction (the
; return address less A) and the registers, and enters the monitor above
; the interrupt's frame.
.proc show_break
        pha
        phx
        jsr cursor_clear        ; a wait for a key may have been showing it
        jsr fresh_line
        plx
        lda #^text_nmi
        jsr put_string
        A16
        lda 1,s
        and #$00FF
        sta tmp
        lda saved_pc
        sec
        sbc tmp
        tax
        A8
        pla
        lda saved_pc + 2
        jsr put_long
        ldx #0
@register:
        lda f:register_names,x
        beq @done
        jsr put_space
        jsr put_char
        lda #'='
        jsr put_char
        lda f:register_names + 1,x
        phx
        A16
        and #$00FF
        tax
        A8
        lda saved_a + 1,x       ; the high byte, then the low one
        cpx #saved_p - saved_a  ; the one-byte registers
        beq @low
        cpx #saved_b - saved_a
        beq @low
        jsr put_hex
@low:   lda saved_a,x
        jsr put_hex
        plx
        inx
        inx
        bra @register
@done:  lda saved_e
        beq @native
        PRINT text_emulation
@native:
        jsr new_line
        jmp monitor_loop
.endproc

; G: back into the program where the break found it, with its registers,
; its stack (the interrupt's frame is still on it) and its mode.
.proc resume
        bit break_masked
        bmi @text
        jsr screen_for_program
@text:  stz break_valid
        lda #$80                ; a line being read gives itself up for its prompt
        sta resumed
        ldx #31
@dp:    lda saved_dp,x
        sta a:FIRMWARE_DP,x
        dex
        bpl @dp
        A16
        lda saved_s
        sec
        sbc #4                  ; native: P, the address and its bank
        tax
        A8
        lda saved_e
        beq @frame
        inx                     ; emulation: no bank
@frame: txs
        A16
        lda saved_d
        tcd
        A8
        lda saved_b
        pha
        plb                     ; the data bank is the program's from here
        A16
        lda f:saved_x
        tax
        lda f:saved_y
        tay
        A8
        lda f:saved_e
        bne @emulation
        A16
        lda f:saved_a
        rti
@emulation:
        A16
        lda f:saved_a
        sec
        xce                     ; 8-bit registers, the stack in page 1
        rti
.endproc

.segment "TABLES": far
text_nmi:       .byte "NMI at ", 0
text_brk:       .byte "BRK at ", 0
text_cop:       .byte "COP at ", 0
text_abort:     .byte "ABORT at ", 0
text_emulation: .byte " (emulation)", 0
; Each register's letter and its place after saved_a.
register_names:
        .byte 'A', <(saved_a - saved_a), 'X', <(saved_x - saved_a), 'Y', <(saved_y - saved_a)
        .byte 'P', <(saved_p - saved_a), 'S', <(saved_s - saved_a), 'D', <(saved_d - saved_a)
        .byte 'B', <(saved_b - saved_a), 0
