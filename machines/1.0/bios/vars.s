; The BIOS's variables: a corner of the zero page, page 2, and page 4 for
; the keys typed ahead.

.include "bios.inc"

.segment "ZEROPAGE"
ptr:            .res 2
ptr2:           .res 2
count:          .res 2
value:          .res 2
addr:           .res 2
mark:           .res 2
linep:          .res 2

.segment "BSS"
line:           .res LINE_MAX + 1
line_lost:      .res 1
keys_in:        .res 1
keys_out:       .res 1
key_held:       .res 1
held_key:       .res 1
cold:           .res 1
switches:       .res 1
cards:          .res 1
ram_kb:         .res 2
magic:          .res 2
nmi_vector:     .res 2
irq_vector:     .res 2
saved_pc:       .res 2
saved_a:        .res 1
saved_x:        .res 1
saved_y:        .res 1
saved_p:        .res 1
saved_s:        .res 1
row:            .res 1
column:         .res 1
top:            .res 1
attribute:      .res 1
masked:         .res 1
line_start:     .res 1
tx_room:        .res 1
clock:          .res 7
seed:           .res 1
mode:           .res 1

.segment "TYPEAHEAD"
keys:           .res KEYS
