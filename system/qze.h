/* The emulation core's flat interface. C-compatible: a front end includes
 * this header and links the core library, nothing else.
 *
 * Every entry but qze_version and qze_create takes a handle first, never
 * throws, and answers a neutral value (false, 0, -1, null or "") for a null
 * handle or a handle with no machine open. Entries that can fail leave the
 * reason in qze_error. Returned pointers stay valid until the next call that
 * refills the same buffer; pointers into the machine until it is rebuilt. */
#ifndef QZE_H
#define QZE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QzeHandle QzeHandle;

#pragma pack(push, 1)
/* W65C816S registers, 18 bytes, little-endian. */
typedef struct qze_regs816 {
    uint32_t pc; /* PBR << 16 | PC */
    uint16_t c;
    uint16_t x;
    uint16_t y;
    uint16_t s;
    uint16_t d;
    uint8_t dbr;
    uint8_t pbr;
    uint8_t p;
    uint8_t e;
} qze_regs816;
#pragma pack(pop)

/* One recorded bus cycle, 24 bytes; flags: bit 0 write, 1 sync, 2 vector
 * pull, 3 bus request, 4 external master, 4+5 bus granted or released. */
typedef struct qze_trace_row {
    uint64_t cycle;
    uint32_t physical;
    uint16_t cpu;
    uint8_t data;
    uint8_t module;
    uint8_t flags;
    uint8_t reserved[7];
} qze_trace_row;

typedef struct qze_trace_row_long {
    uint64_t cycle;
    uint32_t physical;
    uint16_t cpu;
    uint8_t bank;
    uint8_t data;
    uint8_t module;
    uint8_t flags;
    uint8_t reserved[6];
} qze_trace_row_long;

/* Lifecycle and errors. */
const char* qze_version(void);
QzeHandle* qze_create(void);
void qze_destroy(QzeHandle* h);
bool qze_open(QzeHandle* h, const char* description, const char* rom, const char* labels);
bool qze_is_open(QzeHandle* h);
const char* qze_error(QzeHandle* h);
bool qze_power_on(QzeHandle* h);
bool qze_set_apple_roms(QzeHandle* h, const char* rom, const char* chars, const char* boot_prom,
                        const char* seq_prom);
void qze_reset(QzeHandle* h);

/* Running. Stop reasons: 0 budget spent, 1 halted by the console card or at
 * a breakpoint, 2 processor stopped, 3 out of WAI with qze_hold_at_wake on.
 * Speeds: 0xFFFFFFFF native, 0 max, else Hz. */
int qze_run(QzeHandle* h, uint64_t cycles);
uint64_t qze_last_run_cycles(QzeHandle* h);
void qze_set_cpu_hz(QzeHandle* h, uint32_t hz);
/* How many of the machine's seconds pass in one of the host's (1 at start):
 * the USB keyboard's typematic delay and rate follow the host's time, so a
 * held key repeats as at native speed at any speed. Not finite or not above
 * 0: ignored. */
void qze_set_time_scale(QzeHandle* h, double machine_per_host);
/* The host's clock in seconds (any origin, never going back), given before
   each run: the USB keyboard's repeat then counts it at any speed. */
void qze_set_host_time(QzeHandle* h, double seconds);
uint64_t qze_native_hz(QzeHandle* h); /* whole Hz: 0 for hz=1/2, 1 for hz=3/2 */
/* The description's processor clock exactly, in Hz as a fraction in lowest
 * terms: hz=3/2 gives 3 and 2. False without a machine, and then 0 and 1. */
bool qze_native_rate(QzeHandle* h, uint64_t* num, uint64_t* den);
uint32_t qze_forced_cpu_hz(QzeHandle* h);
uint32_t qze_speeds(QzeHandle* h, uint32_t* out, uint32_t n);
uint64_t qze_cycles(QzeHandle* h);
bool qze_is_halted(QzeHandle* h); /* by the console card, or at a breakpoint */
bool qze_is_stopped(QzeHandle* h);
bool qze_is_waiting(QzeHandle* h); /* in WAI until an interrupt, not held by a console card */
/* Without a console card, while the processor waits in WAI: the next run
 * stops as the interrupt ends the wait, before anything after it runs (a
 * step there). False when it does not wait or the card steps it itself.
 * Off ends such a step; with a console card, the card's own step into the
 * wait, so that a halted card holds the processor there at once. */
bool qze_hold_at_wake(QzeHandle* h, bool on);
bool qze_poll_irq(QzeHandle* h);
void qze_type_text(QzeHandle* h, const char* bytes, size_t length);
/* How typed text goes in. Paced (as a machine opens), a pia6821 or acia6551
 * named terminal gets each byte once the program echoed the ones before it
 * or had 10 ms of machine time since, so that a program reading in an
 * interrupt into a ring of its own is fed no faster than it echoes; a
 * serial card's port holds the sender back with its own RTS. Any terminal
 * then waits char_ms of machine time after each byte and line_ms more after
 * a line's end (CR or LF), each at most 10,000. Kept across power-on. */
void qze_set_type_pacing(QzeHandle* h, bool pace, uint32_t char_ms, uint32_t line_ms);
/* Typed bytes the program has not read yet: those still to go in, and one
 * its terminal holds. */
uint64_t qze_input_pending(QzeHandle* h);
/* How long the program has waited for input that is not there, in cycles:
 * from the first to the latest run that found it reading its terminal's
 * empty receive status, or resting in WAI, since a byte last went in or
 * out (the panel's text counts as out). -1 when it was not found so since,
 * or typed bytes wait for it. Watched from the first call on. */
int64_t qze_input_wait(QzeHandle* h);
const char* qze_take_output(QzeHandle* h, size_t* length);
/* The rows of the panel named lcd, each ended by a newline, when they changed
   since the last call; "" when unchanged, or when the machine has no such
   panel or a terminal port beside it (that port is then its terminal).
   The text stays valid until the next call. */
const char* qze_take_panel_rows(QzeHandle* h);
/* What the terminal talks through, as a description names it: "pia6821",
 * "acia6551", "serial" (the serial card's COM1) or "hd44780" (the panel,
 * typed keys going to the board's PS/2 keyboard if it has one); "" without
 * a machine. */
const char* qze_terminal_device(QzeHandle* h);

/* Inspection. */
uint64_t qze_get_regs(QzeHandle* h);
qze_regs816 qze_get_regs816(QzeHandle* h);
const char* qze_cpu_type(QzeHandle* h);
bool qze_has_north_bridge(QzeHandle* h);
uint8_t qze_peek(QzeHandle* h, uint16_t address);
uint8_t qze_peek_long(QzeHandle* h, uint32_t address);
uint8_t qze_peek_physical(QzeHandle* h, uint32_t address);
uint32_t qze_physical_address(QzeHandle* h, uint16_t address);
uint8_t qze_peek_io(QzeHandle* h, uint16_t offset);
int qze_parse_address(QzeHandle* h, const char* text);
int qze_parse_address_long(QzeHandle* h, const char* text);
int qze_disassemble(QzeHandle* h, uint16_t address, char* buffer, size_t size);
int qze_disassemble_long(QzeHandle* h, uint32_t address, bool m, bool x, char* buffer, size_t size);
/* The label file the description names on a labels line, else one beside
 * the image of its first ROM or flash line (X.lbl for X.bin, or X.bin.lbl);
 * "" when there is none. Only named: qze_load_labels reads it. */
const char* qze_described_labels(QzeHandle* h);
/* The labels of a label file in place of the machine's; kept across power
 * cycles. On a bad file false, the reason in qze_error, the labels as they
 * were. */
bool qze_load_labels(QzeHandle* h, const char* path);
const char* qze_label_at(QzeHandle* h, uint16_t address);
const char* qze_label_at_long(QzeHandle* h, uint32_t address);
void qze_set_trace(QzeHandle* h, bool on, uint32_t rows);
uint32_t qze_trace_rows(QzeHandle* h, qze_trace_row* out, uint32_t n);
uint32_t qze_trace_rows_long(QzeHandle* h, qze_trace_row_long* out, uint32_t n);

/* ---- Device entries. Each answers its neutral value without a machine or
 * without its device. Drive numbers use their low bit (0 the first drive,
 * 1 the second); joystick ports likewise; pad slots 0-3. ---- */

/* Front panel (the console card). Panel keys: 1 LOAD ADRS, 2 EXAM, 4 DEP,
 * 8 CONT. Lamps: A0-A19, D0-D7, SYNC, RWB, VPB, RDY, brightness 0 to 1; the
 * wide form adds A20-A23 and TOPRAM. */
bool qze_has_console_card(QzeHandle* h);
void qze_set_switch_register(QzeHandle* h, uint32_t value);
void qze_set_panel_switches(QzeHandle* h, bool halt, bool bus_cycle);
void qze_set_panel_lock(QzeHandle* h, bool locked);
void qze_press_panel_keys(QzeHandle* h, uint8_t keys);
uint8_t qze_peek_console_reg(QzeHandle* h, uint8_t reg); /* 255 without a card */
void qze_write_console_reg(QzeHandle* h, uint8_t reg, uint8_t value);
int qze_panel_lamps(QzeHandle* h, float* out);      /* out[32]; returns 32 */
int qze_panel_lamps_wide(QzeHandle* h, float* out); /* out[37]; returns 37 */
void qze_set_lamp_sampling(QzeHandle* h, bool on);

/* Breakpoints of a machine without a console card, which the core keeps
 * itself: one armed at a time, control as the card's comparator (1 on, 2 an
 * opcode fetch, 4 a read, 8 a write; 0 disarms) at the physical addresses
 * first-last (qze_physical_address). A fetch stops the run before the
 * instruction, a read or a write after the instruction that made it (stop
 * reason 1), and the machine stays halted until the hit is cleared, which
 * lets the instruction a fetch stopped before run. With no breakpoint armed
 * the machine runs as without any. Nothing on a machine with a console
 * card; a rebuilt machine has none armed. The hit: hit 0 when there is none;
 * status as the card latches it (bit 0 an opcode fetch, bit 1 a read;
 * neither a write); pc where the instruction began (PBR << 16 | PC on the
 * W65C816S). */
typedef struct qze_break_hit {
    uint8_t hit;
    uint8_t data;
    uint8_t status;
    uint8_t reserved;
    uint32_t physical;
    uint32_t pc;
} qze_break_hit;
void qze_set_breakpoint(QzeHandle* h, uint32_t first, uint32_t last, uint8_t control);
qze_break_hit qze_breakpoint_hit(QzeHandle* h);
void qze_clear_breakpoint_hit(QzeHandle* h);

/* Video. The frame is 640 x 480 pixels of 4 bytes (red, green, blue, alpha),
 * 2,560 bytes a row, handed out without a copy: valid until the machine is
 * rebuilt. */
bool qze_has_video(QzeHandle* h);
uint64_t qze_frame_count(QzeHandle* h);
const uint8_t* qze_frame_pixels(QzeHandle* h);
/* Stays the same while the frame qze_frame_pixels hands out shows the same
 * picture, and is never the same for two pictures, even across machines:
 * a viewer that saw it before need not look at the pixels again. 0 without
 * video. */
uint64_t qze_frame_stamp(QzeHandle* h);
/* For each of the frame's 480 lines, 1 where it may differ from the same
 * line of the frame completed before it, 0 where the two are the same; false,
 * with nothing written, without video. */
bool qze_frame_lines_changed(QzeHandle* h, uint8_t* lines);
/* The picture as it stands, in the same form: the lines of the frame under
 * way drawn so far over the rest of the last completed one (what a machine
 * stopped mid-frame shows). A copy: valid until the next call. */
const uint8_t* qze_frame_now(QzeHandle* h);
uint32_t qze_vram_size(QzeHandle* h);
uint8_t qze_peek_vram(QzeHandle* h, uint32_t address); /* 255 outside, or without a video card */
void qze_poke_vram(QzeHandle* h, uint32_t address, uint8_t value);

/* USB card: HID keyboard usages, mouse and game pads. LEDs: 1 Num Lock,
 * 2 Caps Lock, 4 Scroll Lock; -1 without a card. */
void* qze_usb_card(QzeHandle* h); /* identity only */
bool qze_has_usb(QzeHandle* h);
void qze_usb_key(QzeHandle* h, uint32_t usage, bool down);
uint32_t qze_usb_pending_keys(QzeHandle* h);
void qze_usb_release_keys(QzeHandle* h);
void qze_usb_mouse_to(QzeHandle* h, int32_t x, int32_t y);
void qze_usb_mouse_move(QzeHandle* h, int32_t dx, int32_t dy);
void qze_usb_mouse_buttons(QzeHandle* h, uint8_t buttons);
void qze_usb_mouse_wheel(QzeHandle* h, int32_t delta);
int qze_usb_leds(QzeHandle* h);
bool qze_usb_mouse_box(QzeHandle* h, uint8_t* absolute, uint16_t* max_x, uint16_t* max_y);
bool qze_usb_has_pads(QzeHandle* h);
void qze_usb_set_pad(QzeHandle* h, uint32_t slot, uint16_t bits);
void qze_usb_remove_pad(QzeHandle* h, uint32_t slot);
uint16_t qze_usb_pad(QzeHandle* h, uint32_t slot);

/* The HD44780 panel named lcd (else the machine's first one), beside a
 * terminal port or not. The rows: each ended by a newline, in the text
 * qze_take_panel_rows gives; "" without a panel; valid until the next call.
 * The record: columns 0 without a panel; each cell's character code, row by
 * row (codes 0-15 show the user's glyphs 0-7, each twice), and those glyphs
 * as the panel keeps them, eight rows of five dots, bit 4 the leftmost. */
typedef struct qze_lcd_record {
    uint8_t columns;
    uint8_t lines;
    uint8_t reserved[6];
    uint8_t codes[160]; /* columns x lines of them */
    uint8_t cgram[64];
} qze_lcd_record;

const char* qze_lcd_rows(QzeHandle* h);
qze_lcd_record qze_lcd_panel(QzeHandle* h);

/* Joystick ports: up 1, down 2, left 4, right 8, fire 16. */
bool qze_has_sticks(QzeHandle* h);
void qze_set_stick(QzeHandle* h, uint32_t port, uint8_t bits);
uint8_t qze_get_stick(QzeHandle* h, uint32_t port);

/* SD media. Info: bit 0 changed since the last export, bit 1 write-protected;
 * -1 without in-memory media. */
bool qze_has_sd(QzeHandle* h);
bool qze_insert_sd(QzeHandle* h, const uint8_t* bytes, size_t length, const char* name);
void qze_eject_sd(QzeHandle* h);
int qze_sd_info(QzeHandle* h);
uint64_t qze_sd_sectors(QzeHandle* h);
const uint8_t* qze_export_sd(QzeHandle* h, size_t* length);
void qze_set_sd_write_protect(QzeHandle* h, bool on);
int qze_sd_status(QzeHandle* h); /* -1 without a card; bit 7 busy with a command or transfer */
uint64_t qze_sd_command_count(QzeHandle* h);
uint64_t qze_sd_transfer_count(QzeHandle* h); /* sectors read from or written to the card; 0 without a slot */

/* Disk II. Info: bit 0 changed, bit 1 write-protected, bits 4 and up the
 * source format (0 WOZ, 1 DOS order, 2 ProDOS order); -1 for an empty drive.
 * Export forms: "woz", "po", anything else a DOS-order image. Status: bit 0
 * motor on, 1 spinning, 2 second drive selected, 3 Q6, 4 Q7, 8-15 the data
 * latch, 16-19 the phase magnets; -1 without a controller. */
bool qze_insert_disk(QzeHandle* h, uint32_t drive, const uint8_t* bytes, size_t length, const char* name);
void qze_eject_disk(QzeHandle* h, uint32_t drive);
int qze_disk_info(QzeHandle* h, uint32_t drive);
uint32_t qze_disk_write_count(QzeHandle* h, uint32_t drive);
void qze_set_disk_write_protect(QzeHandle* h, uint32_t drive, bool on);
const uint8_t* qze_export_disk(QzeHandle* h, uint32_t drive, const char* extension, size_t* length);
int qze_disk2_status(QzeHandle* h);
uint8_t qze_disk2_track(QzeHandle* h, uint32_t drive);

/* Audio: interleaved stereo float frames at the host's rate. */
void qze_set_sample_rate(QzeHandle* h, uint32_t hz);
size_t qze_take_samples(QzeHandle* h, float* out, size_t frames);

/* Sound card and tunes. Records come by value; their texts point into the
 * handle and stay valid until the next call of the same entry. */
typedef struct qze_sid_card_record {
    uint8_t valid;
    uint8_t reserved1;
    uint16_t pc;
    uint8_t a;
    uint8_t x;
    uint8_t y;
    uint8_t s;
    uint8_t p;
    uint8_t run_state;
    uint8_t reserved10[6];
    uint64_t cycles;
    uint8_t port_direction;
    uint8_t port_data;
    uint16_t timer_counter;
    uint16_t timer_latch;
    uint8_t timer_running; /* bit 0 */
    uint8_t frame_flag;
    uint8_t mailbox_enable; /* the two enable bits of $DE04 */
    uint8_t reserved33;
    uint16_t raster_line;
    uint8_t reserved36[4];
} qze_sid_card_record;

typedef struct qze_sound_status_record {
    uint8_t valid;
    uint8_t player_state;
    uint8_t state2;
    uint8_t state3;
    uint8_t state4;
    uint8_t reserved5[3];
    uint32_t store_free;
    uint32_t state12;
    uint8_t state16;
    uint8_t pointer_set;
    uint8_t reserved18[6];
    const char* voice_map; /* 22 characters: "E", "M" or "." per voice */
    uint32_t queued_total;
    uint8_t state36;
    uint8_t reserved37[3];
} qze_sound_status_record;

typedef struct qze_tune_record {
    uint8_t valid;
    uint8_t reserved1[7];
    const char* name;
    const char* author;
    const char* released;
    const char* notes;
    uint32_t songs;
    uint32_t current_song;
    uint8_t rsid;
    uint8_t ntsc;
    uint8_t sid8580;
    uint8_t reserved51[5];
} qze_tune_record;

qze_sid_card_record qze_sid_card_status(QzeHandle* h);
int qze_sid_voice(QzeHandle* h, uint32_t sid, uint32_t voice);
qze_sound_status_record qze_sound_status(QzeHandle* h);
int qze_sid_registers(QzeHandle* h, uint8_t* out); /* out[50]; returns 50 */
bool qze_tune_running(QzeHandle* h);
bool qze_load_tune(QzeHandle* h, const uint8_t* bytes, size_t length, uint32_t song);
bool qze_select_song(QzeHandle* h, uint32_t song);
void qze_stop_tune(QzeHandle* h);
qze_tune_record qze_tune_info(QzeHandle* h);

/* Real-time clock, from the host's local time in milliseconds since 1970.
 * A NaN, an infinite time or one beyond +-8.64e15 ms is ignored. */
void qze_set_rtc(QzeHandle* h, double local_ms);
void qze_sync_rtc(QzeHandle* h, double local_ms);

/* North bridge. Apple II switch word: bit 0 TEXT, 1 MIXED, 2 PAGE2, 3 HIRES,
 * 4 80COL, 5 80STORE, 6 ALTCHARSET, 7 DHIRES, 8 RAMRD, 9 RAMWRT, 10 ALTZP,
 * 11 INTCXROM, 12 SLOTC3ROM, 13 INTC8ROM, 14 BANK2, 15 LCRAM, 16 LCWRITE,
 * 17 IOUDIS, 20-23 AN0-AN3; -1 without a north bridge. */
int qze_backplane_status(QzeHandle* h, uint8_t* out); /* out[35]; returns 35 */
int qze_timebase_status(QzeHandle* h, uint8_t* out);  /* out[7]; returns 7 */
int qze_pool_status(QzeHandle* h, uint8_t* out);      /* out[2]; returns 2 */
bool qze_is_apple_mode(QzeHandle* h);
int qze_apple_switches(QzeHandle* h);
/* What qze_set_apple_roms can give this machine, by the checks its rebuild
 * runs: bit 0 the ROM and character ROM (a flash to hold them), bit 1 the
 * Disk II PROMs (a disk2 line); 0 without a machine. */
int qze_apple_rom_room(QzeHandle* h);

#ifdef __cplusplus
}
#endif

#endif /* QZE_H */
