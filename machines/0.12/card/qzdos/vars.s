; QZDOS's variables and buffers.

.include "qzdos.inc"

.segment "ZEROPAGE"
text:           .res 2
ptr:            .res 3
number:         .res 4
scratch:        .res 2
width:          .res 1
digits:         .res 1
info:           .res 3              ; the firmware's system record

.segment "BSS"
command_line:   .res FW_LINE_MAX + 1
path:           .res MAX_PATH + 6   ; room for ".PRG"
folder:         .res MAX_PATH + 1
record_name:    .res 57
sectors_left:   .res 2
counts:         .res 4              ; files and folders listed
entry_size:     .res 4
entry_attributes: .res 1
line_run:       .res 1
word_long:      .res 1              ; take_word: bit 7, the word was too long              ; TYPE: 0 at a line's start, else bit 7 and its length modulo 128
sector:         .res 512
