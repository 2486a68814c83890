; Puts every I/O register of qz2.inc into the label file, so that a debugger
; shows "sta COM1_DATA" rather than "sta $F80000".
EXPORT_IO = 1
.include "qz2.inc"
