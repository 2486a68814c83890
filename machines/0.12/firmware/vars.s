; The firmware's variables: a corner of the direct page, $0200-$03FF, a
; sector buffer and the keys typed ahead.

.include "firmware.inc"

.segment "ZEROPAGE"
ptr:            .res 3
ptr2:           .res 3
count:          .res 2
value:          .res 3
addr:           .res 3
mark:           .res 3
dst:            .res 3
mod:            .res 3
cell:           .res 3
tmp:            .res 2
linep:          .res 2

.segment "BSS"
line:           .res LINE_MAX + 1
mon_line:       .res LINE_MAX + 1
line_lost:      .res 1
keys_in:        .res 2              ; 16 bits, for the index registers
keys_out:       .res 2
key_held:       .res 1
held_key:       .res 1
system:                                 ; the record FW_INFO hands out
version:        .res 2
ram_kb:         .res 2
switches:       .res 1
modules:        .res 16
load_top:       .res 2
cold:           .res 1
devices:        .res 1
saved_a:        .res 2
saved_x:        .res 2
saved_y:        .res 2
saved_d:        .res 2
saved_s:        .res 2
saved_p:        .res 1
saved_b:        .res 1
saved_pc:       .res 3
saved_e:        .res 1
break_valid:    .res 1
break_masked:   .res 1
resumed:        .res 1
saved_dp:       .res 32
row:            .res 1
column:         .res 1
top:            .res 1
attribute:      .res 1
screen_on:      .res 1
masked:         .res 1
video_status:   .res 1
map_addr:       .res 3
line_start:     .res 1
tx_room:        .res 1
clock:          .res 7
seed:           .res 1
mode:           .res 1
dp_tag:         .res 1
reply_status:   .res 1
reply:          .res 16
payload:        .res 16
command:        .res 1
command_length: .res 2
timer:          .res 2
sd_wait_card:   .res 1
sd_wanted:      .res 1
load_addr:      .res 3
load_length:    .res 3
load_entry:     .res 3
load_sectors:   .res 2

.segment "BUFFER"
sector:         .res 512

.segment "TYPEAHEAD"
keys:           .res KEYS
