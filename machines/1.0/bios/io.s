; Puts every I/O register of qz1.inc into the label file, so that a debugger
; shows "sta COM1_DATA" rather than "sta $C000".
EXPORT_IO = 1
.include "qz1.inc"
