; The BIOS's entry points for programs: a jump table at $C800 that stays put
; from one BIOS version to the next, and the processor's vectors.

.include "bios.inc"

.export COLD, WARM, APPLE_IIE, GETKEY, CHECKKEY, PUTCHAR, PUTS, PUTHEX
.export NEWLINE, GETLINE, GETCLOCK, RANDOM, DELAY, STOPKEY

.segment "JUMPS"
COLD:       jmp reset           ; start the machine again
WARM:       jmp monitor         ; the monitor, with a fresh stack
APPLE_IIE:  jmp enter_apple_iie ; the Apple IIe from the ROM set in ROM A
GETKEY:     jmp get_key         ; A = the next key, serial or USB
CHECKKEY:   jmp check_key       ; C set and A = a key when one waits
PUTCHAR:    jmp put_char        ; A to COM1 and the screen
PUTS:       jmp put_string      ; the 0-terminated text at A (low), X (high)
PUTHEX:     jmp put_hex         ; A as two hex digits
NEWLINE:    jmp new_line        ; CR and LF
GETLINE:    jmp get_line        ; a typed line into `line`; A = its length (0 if given up)
GETCLOCK:   jmp read_clock      ; the clock into `clock` (BCD: s m h day date month year)
RANDOM:     jmp random_byte     ; A = a random byte
DELAY:      jmp delay_ms        ; wait A milliseconds
STOPKEY:    jmp stop_key        ; C set when Escape or Ctrl-C was typed; Ctrl-S pauses; other keys stay

.segment "VECTORS"
            .word nmi_entry
            .word reset
            .word irq_entry
