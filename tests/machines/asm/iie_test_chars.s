; A character ROM for the tests, ours: each code draws itself in dots, so
; the screen can be read back. A clear bit is a lit dot, bit 0 leftmost.
; Row 0 lights the dots of the code's bits 0-6, row 1 dot 0 for bit 7; the
; other six rows stay dark.

.segment "CODE"
.repeat 256, code
        .byte <~(code & $7F)
        .byte <~(code >> 7)
        .res 6, $FF
.endrep
