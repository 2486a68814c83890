// The device entries of the flat interface: front panel, video, USB card,
// joystick ports, SD media, Disk II, audio, sound card and tunes, real-time
// clock and north bridge. Each answers its neutral value for a null handle,
// a closed one, or a machine without the device; only the entries that can
// fail clear the error text.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "cards/DpVideo.h"
#include "cards/SidTune.h"
#include "cards/SoundEngine.h"
#include "cards/VideoCard.h"
#include "devices/AppleIo.h"
#include "devices/BackplaneBridge.h"
#include "devices/ConsoleCard.h"
#include "devices/Disk2Controller.h"
#include "devices/DiskImage.h"
#include "devices/Ds3231.h"
#include "devices/JoystickPorts.h"
#include "devices/Qz2Bridge.h"
#include "devices/SdCard.h"
#include "devices/SdMedia.h"
#include "devices/UsbCard.h"
#include "devices/ViaLcd.h"
#include "system/builtin_devices.h"
#include "system/qze.h"
#include "system/qze_handle.h"
#include "system/session.h"

using namespace qze::emu;
using api::fallible;
using api::with_session;

// The records' layouts are part of the interface.
static_assert(sizeof(qze_sid_card_record) == 40 && offsetof(qze_sid_card_record, pc) == 2 &&
              offsetof(qze_sid_card_record, p) == 8 && offsetof(qze_sid_card_record, run_state) == 9 &&
              offsetof(qze_sid_card_record, cycles) == 16 && offsetof(qze_sid_card_record, port_direction) == 24 &&
              offsetof(qze_sid_card_record, timer_counter) == 26 && offsetof(qze_sid_card_record, timer_latch) == 28 &&
              offsetof(qze_sid_card_record, timer_running) == 30 && offsetof(qze_sid_card_record, frame_flag) == 31 &&
              offsetof(qze_sid_card_record, mailbox_enable) == 32 && offsetof(qze_sid_card_record, raster_line) == 34);
// Offsets are checked as well as the size because padding moves with field order. voice_map is a
// pointer with 8-byte alignment, so it sits at 24 and not directly after the byte at 17.
static_assert(sizeof(qze_sound_status_record) == 40 && offsetof(qze_sound_status_record, player_state) == 1 &&
              offsetof(qze_sound_status_record, state4) == 4 && offsetof(qze_sound_status_record, store_free) == 8 &&
              offsetof(qze_sound_status_record, state12) == 12 && offsetof(qze_sound_status_record, state16) == 16 &&
              offsetof(qze_sound_status_record, pointer_set) == 17 &&
              offsetof(qze_sound_status_record, voice_map) == 24 &&
              offsetof(qze_sound_status_record, queued_total) == 32 && offsetof(qze_sound_status_record, state36) == 36);
// The four text pointers lie 8 bytes apart, from 8 to 32, so this record only compiles for a
// target with 64-bit pointers. A reader of the raw bytes can rely on these offsets.
static_assert(sizeof(qze_tune_record) == 56 && offsetof(qze_tune_record, name) == 8 &&
              offsetof(qze_tune_record, author) == 16 && offsetof(qze_tune_record, released) == 24 &&
              offsetof(qze_tune_record, notes) == 32 && offsetof(qze_tune_record, songs) == 40 &&
              offsetof(qze_tune_record, current_song) == 44 && offsetof(qze_tune_record, rsid) == 48 &&
              offsetof(qze_tune_record, ntsc) == 49 && offsetof(qze_tune_record, sid8580) == 50);
// The offsets leave 160 bytes for codes (8 to 168) and 64 for cgram (168 to 232). The loops in
// qze_lcd_panel have to stay inside those two sizes.
static_assert(sizeof(qze_lcd_record) == 232 && offsetof(qze_lcd_record, codes) == 8 &&
              offsetof(qze_lcd_record, cgram) == 168);
static_assert(sizeof(Pixel) == 4, "the frame is handed out as 4 bytes a pixel");

namespace {

// Two mebibytes, reported for either video device. The 24-bit mask used by the peek and poke
// entries spans more than this.
constexpr u32 VRAM_BYTES = 0x200000;
// Also the offset at which the wide lamps start in the caller's buffer, so it has to match the
// length of ConsoleLamps::lamps.
constexpr u32 LAMPS = 32;
// The 32 plain lamps followed by 5 wide ones. A caller of the wide entry sizes its buffer by this
// count.
constexpr u32 WIDE_LAMPS = 37;
// Sixteen bytes of bridge state and filler, then the 19 clock registers 0x00 to 0x12: 16 + 19 =
// 35.
constexpr int BACKPLANE_STATUS_BYTES = 35;
// One control byte, four bytes of millisecond counter and two of mss.
constexpr int TIMEBASE_STATUS_BYTES = 7;
constexpr int POOL_STATUS_BYTES = 2;
// Host times beyond this many milliseconds either side of 1970 (the range of
// an ECMAScript date, some 273,790 years) are no clock setting.
constexpr double MAX_HOST_MS = 8.64e15;

// Building a string_view from a null pointer is undefined, so a null name or extension becomes
// empty text here.
std::string_view text_or_empty(const char* text) { return text ? std::string_view(text) : std::string_view(); }

// A null pointer gives an empty span whatever length says, so no callee sees a length without
// bytes behind it.
std::span<const u8> bytes_of(const uint8_t* bytes, size_t length) {
    return bytes ? std::span<const u8>(bytes, length) : std::span<const u8>();
}

// NaN and the infinities are refused first. The bound then keeps the later casts to i64 well
// inside their range, where an oversized double would be undefined behaviour.
bool usable_host_ms(double ms) { return std::isfinite(ms) && std::fabs(ms) <= MAX_HOST_MS; }

// Packs the soft switches into bits 0 to 17 and the four annunciators into bits 20 to 23; bits 18
// and 19 stay zero. Text and hires on with annunciators 0101 give 1 | 8 | 0x500000 = 0x500009. The
// largest result is 0xF3FFFF, so it can never be mistaken for the -1 that qze_apple_switches
// answers when there is no Apple II I/O.
int pack_switches(const AppleIo::Switches& s) {
    // Any nonzero switch byte counts as on, so the result never depends on which nonzero value the
    // device keeps.
    auto bit = [](u8 on, int n) { return on ? 1 << n : 0; };
    return bit(s.text, 0) | bit(s.mixed, 1) | bit(s.page2, 2) | bit(s.hires, 3) | bit(s.col80, 4) |
           bit(s.store80, 5) | bit(s.altcharset, 6) | bit(s.dhires, 7) | bit(s.ramrd, 8) | bit(s.ramwrt, 9) |
           bit(s.altzp, 10) | bit(s.intcxrom, 11) | bit(s.slotc3rom, 12) | bit(s.intc8rom, 13) |
           bit(s.bank2, 14) | bit(s.lcram, 15) | bit(s.lcwrite, 16) | bit(s.ioudis, 17) |
           (s.annunciators & 0xF) << 20;
}

// The Apple II I/O of the machine's north bridge: the QZ-2 bridge's, else the
// backplane bridge's.
AppleIo* apple_io_of(const Session& s) {
    if (s.qz2_bridge()) return &s.qz2_bridge()->apple_io();
    if (s.backplane_bridge()) return &s.backplane_bridge()->apple_io();
    return nullptr;
}

}  // namespace

extern "C" {

// ---- front panel ----

bool qze_has_console_card(QzeHandle* h) {
    return with_session(h, false, [](Session& s) { return s.console_card() != nullptr; });
}

void qze_set_switch_register(QzeHandle* h, uint32_t value) {
    with_session(h, [&](Session& s) { s.set_switch_register(value); });
}

void qze_set_panel_switches(QzeHandle* h, bool halt, bool bus_cycle) {
    with_session(h, [&](Session& s) { s.set_panel_switches(halt, bus_cycle); });
}

void qze_set_panel_lock(QzeHandle* h, bool locked) {
    with_session(h, [&](Session& s) { s.set_panel_lock(locked); });
}

void qze_press_panel_keys(QzeHandle* h, uint8_t keys) {
    with_session(h, [&](Session& s) { s.press_panel_keys(keys); });
}

uint8_t qze_peek_console_reg(QzeHandle* h, uint8_t reg) {
    return with_session(h, uint8_t{0}, [&](Session& s) { return s.peek_console_reg(reg); });
}

void qze_write_console_reg(QzeHandle* h, uint8_t reg, uint8_t value) {
    with_session(h, [&](Session& s) { s.write_console_reg(reg, value); });
}

// The caller's buffer must hold 32 floats, since no length is passed in. A result of 0 means
// nothing was written.
int qze_panel_lamps(QzeHandle* h, float* out) {
    if (!out) return 0;
    return with_session(h, 0, [&](Session& s) {
        ConsoleLamps lamps = s.panel_lamps();
        std::copy(std::begin(lamps.lamps), std::end(lamps.lamps), out);
        return static_cast<int>(LAMPS);
    });
}

// Needs room for 37 floats, not 32. The first 32 are laid out just as qze_panel_lamps writes them,
// so a caller can read both forms alike.
int qze_panel_lamps_wide(QzeHandle* h, float* out) {
    if (!out) return 0;
    return with_session(h, 0, [&](Session& s) {
        ConsoleLamps lamps = s.panel_lamps();
        std::copy(std::begin(lamps.lamps), std::end(lamps.lamps), out);
        // The wide lamps follow directly after the plain ones, at indexes 32 to 36.
        std::copy(std::begin(lamps.wide), std::end(lamps.wide), out + LAMPS);
        return static_cast<int>(WIDE_LAMPS);
    });
}

void qze_set_lamp_sampling(QzeHandle* h, bool on) {
    with_session(h, [&](Session& s) { s.set_lamp_sampling(on); });
}

// ---- video ----
// The video card answers here, else the video module (DpVideo).

bool qze_has_video(QzeHandle* h) {
    return with_session(h, false, [](Session& s) { return s.video_card() || s.video_module(); });
}

uint64_t qze_frame_count(QzeHandle* h) {
    return with_session(h, uint64_t{0}, [](Session& s) -> uint64_t {
        if (s.video_card()) return s.video_card()->frame_counter();
        return s.video_module() ? s.video_module()->frame_counter() : 0;
    });
}

uint64_t qze_frame_stamp(QzeHandle* h) {
    return with_session(h, uint64_t{0}, [](Session& s) -> uint64_t {
        if (s.video_card()) return s.video_card()->picture_stamp();
        return s.video_module() ? s.video_module()->picture_stamp() : 0;
    });
}

// The buffer must hold FRAME_HEIGHT bytes, one for each line, and every one is set to 0 or 1. When
// the answer is false the buffer is left as it was, so its contents must not be used.
bool qze_frame_lines_changed(QzeHandle* h, uint8_t* lines) {
    if (!lines) return false;
    return with_session(h, false, [lines](Session& s) {
        // A generic lambda, because the card and the module are separate types that both offer
        // line_may_differ. A 1 says that the line may differ, so it is a hint to redraw and no
        // proof of a change.
        auto fill = [lines](const auto& video) {
            for (u32 y = 0; y < FRAME_HEIGHT; ++y) lines[y] = video.line_may_differ(y) ? 1 : 0;
            return true;
        };
        if (s.video_card()) return fill(*s.video_card());
        return s.video_module() ? fill(*s.video_module()) : false;
    });
}

const uint8_t* qze_frame_pixels(QzeHandle* h) {
    return with_session(h, static_cast<const uint8_t*>(nullptr), [](Session& s) -> const uint8_t* {
        // The device's own front buffer: no copy, valid until the machine is rebuilt.
        const Pixel* frame = s.video_card()     ? s.video_card()->frame()
                             : s.video_module() ? s.video_module()->frame()
                                                : nullptr;
        // Viewing the pixels as bytes relies on the assertion above that a Pixel is exactly 4
        // bytes. Null passes through the cast unchanged.
        return reinterpret_cast<const uint8_t*>(frame);
    });
}

// Unlike qze_frame_pixels, this brings the video device up to the present and copies the picture
// into the handle. The pointer belongs to the handle, and the next call writes over the same
// picture, so a caller that wants to compare two pictures must copy the first.
const uint8_t* qze_frame_now(QzeHandle* h) {
    return with_session(h, static_cast<const uint8_t*>(nullptr), [&](Session& s) -> const uint8_t* {
        VideoCard* card = s.video_card();
        // The module is looked up only when there is no card, so at most one of the two pointers
        // is set and the choices below need to test only card.
        DpVideo* module = card ? nullptr : s.video_module();
        if (!card && !module) return nullptr;
        // Every line due by now is drawn before the picture is taken.
        s.machine().catch_up(card ? static_cast<Device&>(*card) : *module);
        // The buffer must have its full size before picture_now writes through the raw pointer.
        h->picture.resize(FRAME_PIXELS);
        card ? card->picture_now(h->picture.data()) : module->picture_now(h->picture.data());
        return reinterpret_cast<const uint8_t*>(h->picture.data());
    });
}

// The size is answered for the card and the module alike, while the peek and poke entries below
// reach only the card. A nonzero size therefore does not mean that qze_peek_vram reads real
// memory.
uint32_t qze_vram_size(QzeHandle* h) {
    return with_session(h, uint32_t{0},
                        [](Session& s) { return s.video_card() || s.video_module() ? VRAM_BYTES : 0u; });
}

// Without a video card this reads 255, which a stored byte may equal too, so the value alone does
// not tell whether a card is there.
uint8_t qze_peek_vram(QzeHandle* h, uint32_t address) {
    return with_session(h, uint8_t{255}, [&](Session& s) -> uint8_t {
        // The address wraps at 24 bits: 0x01000010 reads the same byte as 0x000010.
        return s.video_card() ? s.video_card()->vram_peek(address & 0xFFFFFF) : 255;
    });
}

void qze_poke_vram(QzeHandle* h, uint32_t address, uint8_t value) {
    with_session(h, [&](Session& s) {
        if (s.video_card()) s.video_card()->vram_poke(address & 0xFFFFFF, value);
    });
}

// ---- USB card ----

void* qze_usb_card(QzeHandle* h) {
    // Hands out the session's own card as an untyped pointer, not a copy. The caller must not free
    // it or keep it past the card's life.
    return with_session(h, static_cast<void*>(nullptr), [](Session& s) -> void* { return s.usb_card(); });
}

bool qze_has_usb(QzeHandle* h) {
    return with_session(h, false, [](Session& s) { return s.usb_card() != nullptr; });
}

void qze_usb_key(QzeHandle* h, uint32_t usage, bool down) {
    with_session(h, [&](Session& s) {
        if (s.usb_card()) s.usb_card()->key_event(usage, down);
    });
}

uint32_t qze_usb_pending_keys(QzeHandle* h) {
    return with_session(h, uint32_t{0}, [](Session& s) -> uint32_t {
        return s.usb_card() ? static_cast<uint32_t>(s.usb_card()->pending_keys()) : 0;
    });
}

void qze_usb_release_keys(QzeHandle* h) {
    with_session(h, [](Session& s) {
        if (s.usb_card()) s.usb_card()->release_all();
    });
}

void qze_usb_mouse_to(QzeHandle* h, int32_t x, int32_t y) {
    with_session(h, [&](Session& s) {
        if (s.usb_card()) s.usb_card()->mouse_position(x, y);
    });
}

void qze_usb_mouse_move(QzeHandle* h, int32_t dx, int32_t dy) {
    with_session(h, [&](Session& s) {
        if (s.usb_card()) s.usb_card()->mouse_move(dx, dy);
    });
}

void qze_usb_mouse_buttons(QzeHandle* h, uint8_t buttons) {
    with_session(h, [&](Session& s) {
        if (s.usb_card()) s.usb_card()->mouse_buttons(buttons);
    });
}

void qze_usb_mouse_wheel(QzeHandle* h, int32_t delta) {
    with_session(h, [&](Session& s) {
        if (s.usb_card()) s.usb_card()->mouse_wheel(delta);
    });
}

// The answer is a signed int so that -1, no card, stays apart from 0, no LED lit.
int qze_usb_leds(QzeHandle* h) {
    return with_session(h, -1, [](Session& s) { return s.usb_card() ? int{s.usb_card()->led_state()} : -1; });
}

// Each out pointer may be null on its own. Those given are zeroed before the session is looked up,
// so they hold defined values even when the answer is false.
bool qze_usb_mouse_box(QzeHandle* h, uint8_t* absolute, uint16_t* max_x, uint16_t* max_y) {
    if (absolute) *absolute = 0;
    if (max_x) *max_x = 0;
    if (max_y) *max_y = 0;
    return with_session(h, false, [&](Session& s) {
        UsbCard* card = s.usb_card();
        if (!card) return false;
        // Joins two neighbouring registers, low byte first: 0x80 at low and 0x02 at low + 1 make
        // 0x0280, or 640.
        auto word = [&](u32 low) { return static_cast<uint16_t>(card->peek(low) | card->peek(low + 1) << 8); };
        // Only bit 0 of the mode register is reported, so the result is 0 or 1 whatever the other
        // bits hold.
        if (absolute) *absolute = card->peek(UsbCard::MOUSE_MODE) & 1;
        if (max_x) *max_x = word(UsbCard::BOX_WIDTH_LOW);
        if (max_y) *max_y = word(UsbCard::BOX_HEIGHT_LOW);
        return true;
    });
}

bool qze_usb_has_pads(QzeHandle* h) {
    // Having a card is not enough: revision 1 answers false, and gamepads start at revision 2.
    return with_session(h, false, [](Session& s) { return s.usb_card() && s.usb_card()->revision() > 1; });
}

void qze_usb_set_pad(QzeHandle* h, uint32_t slot, uint16_t bits) {
    with_session(h, [&](Session& s) { s.set_usb_pad(slot, bits); });
}

void qze_usb_remove_pad(QzeHandle* h, uint32_t slot) {
    with_session(h, [&](Session& s) { s.remove_usb_pad(slot); });
}

uint16_t qze_usb_pad(QzeHandle* h, uint32_t slot) {
    return with_session(h, uint16_t{0}, [&](Session& s) -> uint16_t {
        // A slot past 3 reads as no buttons. It is not wrapped, unlike the port number in
        // qze_get_stick, and the check keeps the index from reaching the card.
        if (!s.usb_card() || slot > 3) return 0;
        // Only the low 12 bits are handed out, so a stored 0xF005 reads as 0x005.
        return s.usb_card()->pad(slot) & 0xFFF;
    });
}

// ---- the panel named lcd ----

const char* qze_lcd_rows(QzeHandle* h) {
    // The null test is made here, ahead of with_session, because the text is kept in the handle
    // and is cleared and returned outside the session call.
    if (!h) return "";
    // Cleared before the session is asked, so a closed handle or a machine without the panel gives
    // an empty string and not the rows of an earlier call.
    h->lcd_rows.clear();
    with_session(h, [&](Session& s) {
        const ViaLcd* lcd = s.lcd();
        if (!lcd) return;
        // Every row ends in a newline, the last one included: rows AB and CD give AB, newline, CD,
        // newline. The returned pointer is good only until the next call rebuilds the text.
        for (u32 line = 0; line < lcd->lines(); ++line) h->lcd_rows += lcd->line_text(line) + '\n';
    });
    return h->lcd_rows.c_str();
}

// The record has no valid flag set here. Without a panel it comes back all zero, so a column or
// line count of 0 is the sign that there is none.
qze_lcd_record qze_lcd_panel(QzeHandle* h) {
    qze_lcd_record none{};
    return with_session(h, none, [&](Session& s) {
        const ViaLcd* lcd = s.lcd();
        if (!lcd) return none;
        qze_lcd_record r{};
        r.columns = static_cast<uint8_t>(lcd->columns());
        r.lines = static_cast<uint8_t>(lcd->lines());
        size_t at = 0;
        for (u32 line = 0; line < lcd->lines(); ++line)
            for (u32 column = 0; column < lcd->columns() && at < sizeof r.codes; ++column)
                r.codes[at++] = lcd->shown_code(line, column);
        for (u32 i = 0; i < Hd44780::CGRAM_SIZE; ++i) r.cgram[i] = lcd->controller().cgram(i);
        return r;
    });
}

// ---- joystick ports ----

bool qze_has_sticks(QzeHandle* h) {
    return with_session(h, false, [](Session& s) { return s.joystick_ports() != nullptr; });
}

void qze_set_stick(QzeHandle* h, uint32_t port, uint8_t bits) {
    with_session(h, [&](Session& s) { s.set_stick(port, bits); });
}

uint8_t qze_get_stick(QzeHandle* h, uint32_t port) {
    return with_session(h, uint8_t{0}, [&](Session& s) -> uint8_t {
        // The port wraps to 0 or 1, so port 2 reads port 0.
        return s.joystick_ports() ? s.joystick_ports()->state(port & 1) : 0;
    });
}

// ---- SD media ----

bool qze_has_sd(QzeHandle* h) {
    return with_session(h, false, [](Session& s) { return s.sd_card() != nullptr; });
}

bool qze_insert_sd(QzeHandle* h, const uint8_t* bytes, size_t length, const char* name) {
    return fallible(h, false, [&](Session& s) {
        std::span<const u8> image = bytes_of(bytes, length);
        // The present medium is ejected first only when the new image holds at least one sector. A
        // null pointer or a shorter image reaches insert_sd with the old medium still in place. If
        // insert_sd fails after the eject, nothing here puts the old medium back.
        if (image.size() >= SdMedia::SECTOR_BYTES) s.eject_sd();
        return s.insert_sd(image, text_or_empty(name), h->error);
    });
}

void qze_eject_sd(QzeHandle* h) {
    with_session(h, [](Session& s) { s.eject_sd(); });
}

int qze_sd_info(QzeHandle* h) {
    return with_session(h, -1, [](Session& s) { return s.sd_info(); });
}

uint64_t qze_sd_sectors(QzeHandle* h) {
    return with_session(h, uint64_t{0}, [](Session& s) -> uint64_t {
        // Asks for the medium the session keeps and not for the card device, as the write-protect
        // entry does, while the status and counter entries ask the device.
        return s.kept_sd() ? s.kept_sd()->sectors() : 0;
    });
}

// The bytes live in the handle's export buffer, which qze_export_disk fills as well. Either export
// replaces the result of the other, so copy the bytes out before the next one. The length is
// zeroed first and so is 0 on every failure.
const uint8_t* qze_export_sd(QzeHandle* h, size_t* length) {
    if (length) *length = 0;
    return with_session(h, static_cast<const uint8_t*>(nullptr), [&](Session& s) -> const uint8_t* {
        if (!s.export_sd(h->export_buffer)) return nullptr;
        if (length) *length = h->export_buffer.size();
        return h->export_buffer.data();
    });
}

void qze_set_sd_write_protect(QzeHandle* h, bool on) {
    with_session(h, [&](Session& s) {
        // The flag is set on the medium itself. With no medium kept, the call does nothing and is
        // not remembered for the next one inserted.
        if (s.kept_sd()) s.kept_sd()->write_protected = on ? 1 : 0;
    });
}

int qze_sd_status(QzeHandle* h) {
    return with_session(h, -1, [](Session& s) { return s.sd_card() ? int{s.sd_card()->peek(SdCard::STATUS)} : -1; });
}

uint64_t qze_sd_command_count(QzeHandle* h) {
    return with_session(h, uint64_t{0}, [](Session& s) -> uint64_t {
        return s.sd_card() ? s.sd_card()->command_count() : 0;
    });
}

uint64_t qze_sd_transfer_count(QzeHandle* h) {
    return with_session(h, uint64_t{0}, [](Session& s) -> uint64_t {
        return s.sd_card() ? s.sd_card()->transfer_count() : 0;
    });
}

// ---- Disk II ----

bool qze_insert_disk(QzeHandle* h, uint32_t drive, const uint8_t* bytes, size_t length, const char* name) {
    return fallible(h, false, [&](Session& s) {
        return s.insert_disk(drive, bytes_of(bytes, length), text_or_empty(name), h->error);
    });
}

void qze_eject_disk(QzeHandle* h, uint32_t drive) {
    with_session(h, [&](Session& s) { s.eject_disk(drive); });
}

// Bit 0 is set for a changed disk, bit 1 for a write-protected one, and the format starts at bit
// 4. A changed and protected disk of format 2 gives 1 | 2 | 0x20 = 0x23. No disk gives -1, since 0
// is a proper answer for an unchanged, writable disk of format 0.
int qze_disk_info(QzeHandle* h, uint32_t drive) {
    return with_session(h, -1, [&](Session& s) {
        const DiskImage* disk = s.kept_disk(drive).get();
        if (!disk) return -1;
        return (disk->changed ? 1 : 0) | (disk->write_protected ? 2 : 0) | disk->format << 4;
    });
}

uint32_t qze_disk_write_count(QzeHandle* h, uint32_t drive) {
    return with_session(h, uint32_t{0}, [&](Session& s) -> uint32_t {
        const DiskImage* disk = s.kept_disk(drive).get();
        return disk ? disk->write_count : 0;
    });
}

void qze_set_disk_write_protect(QzeHandle* h, uint32_t drive, bool on) {
    with_session(h, [&](Session& s) {
        // The protection belongs to the disk image in that drive; with no disk there, the setting
        // is dropped.
        if (DiskImage* disk = s.kept_disk(drive).get()) disk->write_protected = on;
    });
}

// Goes through fallible, unlike qze_export_sd, because export_disk leaves its reason in the error
// text. A null extension is passed on as empty text. The result shares the handle's export buffer
// with qze_export_sd and lasts only until either is called again.
const uint8_t* qze_export_disk(QzeHandle* h, uint32_t drive, const char* extension, size_t* length) {
    if (length) *length = 0;
    return fallible(h, static_cast<const uint8_t*>(nullptr), [&](Session& s) -> const uint8_t* {
        if (!s.export_disk(drive, text_or_empty(extension), h->export_buffer, h->error)) return nullptr;
        if (length) *length = h->export_buffer.size();
        return h->export_buffer.data();
    });
}

int qze_disk2_status(QzeHandle* h) {
    return with_session(h, -1, [](Session& s) {
        if (!s.disk2_card()) return -1;
        Disk2Status d = s.disk_state();
        // Flags fill bits 0 to 4, the data register starts at bit 8 and the four phases take bits
        // 16 to 19. Motor on and spinning, first drive, data 0xD5 and phases 0100 give 3 | 0xD500
        // | 0x40000 = 0x4D503.
        return (d.motor_on ? 1 : 0) | (d.spinning ? 2 : 0) | (d.selected_drive ? 4 : 0) | (d.q6 ? 8 : 0) |
               (d.q7 ? 16 : 0) | d.data_register << 8 | (d.phases & 0xF) << 16;
    });
}

uint8_t qze_disk2_track(QzeHandle* h, uint32_t drive) {
    return with_session(h, uint8_t{0}, [&](Session& s) -> uint8_t {
        if (!s.disk2_card()) return 0;
        Disk2Status d = s.disk_state();
        // Only the low bit of drive counts, so 0 and 2 both mean the first drive. The answer is
        // the quarter-track field as it stands and not a whole track number.
        return (drive & 1) ? d.quarter_track2 : d.quarter_track1;
    });
}

// ---- audio ----

void qze_set_sample_rate(QzeHandle* h, uint32_t hz) {
    with_session(h, [&](Session& s) { s.set_sample_rate(hz); });
}

size_t qze_take_samples(QzeHandle* h, float* out, size_t frames) {
    // Returns before the session is asked, so a null buffer takes no samples.
    if (!out) return 0;
    return with_session(h, size_t{0}, [&](Session& s) { return s.take_samples(out, frames); });
}

// ---- sound card and tunes ----

qze_sid_card_record qze_sid_card_status(QzeHandle* h) {
    // One zeroed record serves as the fallback and as the result. While valid is 0, the zeros in
    // the other fields are not readings.
    qze_sid_card_record r{};
    return with_session(h, r, [&](Session& s) {
        SoundEngine* engine = s.sound_now();
        if (!engine) return r;
        SoundCard& card = engine->card();
        const Cpu6502& cpu = card.cpu();
        r.valid = 1;
        r.pc = cpu.PC;
        r.a = cpu.A;
        r.x = cpu.X;
        r.y = cpu.Y;
        r.s = cpu.S;
        r.p = cpu.P;
        r.run_state = static_cast<uint8_t>(cpu.run_state);
        r.cycles = cpu.cycles;
        r.port_direction = card.port_direction();
        r.port_data = card.port_data();
        r.timer_counter = card.timer_counter();
        r.timer_latch = card.timer_latch();
        r.timer_running = card.timer_running() ? 1 : 0;
        r.frame_flag = card.frame_flag() ? 1 : 0;
        // The field called mailbox_enable carries the card's frame_enable() value.
        r.mailbox_enable = card.frame_enable();
        r.raster_line = static_cast<uint16_t>(card.raster_line());
        return r;
    });
}

int qze_sid_voice(QzeHandle* h, uint32_t sid, uint32_t voice) {
    return with_session(h, -1, [&](Session& s) {
        SoundEngine* engine = s.sound_now();
        if (!engine) return -1;
        // The card must catch up before the voice is read, or the envelope would show an earlier
        // moment.
        engine->card().catch_up();
        // Both indexes wrap and are never refused: sid 3, voice 4 reads voice 1 of chip 1.
        const SidChip::Voice& v = engine->card().sid(sid & 1).voice(voice % 3);
        // The level is in the low byte, the state starts at bit 8 and hold_zero is bit 10. State 2
        // at level 0x7F with hold_zero set gives 0x400 | 0x200 | 0x7F = 0x67F.
        return (v.hold_zero ? 1 << 10 : 0) | v.state << 8 | v.level;
    });
}

// The firmware's state, as far as a status display wants it: besides the
// tune player, 2 the song player, 3 and 4 streams 0 and 1, 12 the streams'
// underruns, 16 the boot sound playing, 17 an upload under way, 36 the
// tune player's slot.
qze_sound_status_record qze_sound_status(QzeHandle* h) {
    qze_sound_status_record r{};
    return with_session(h, r, [&](Session& s) {
        SoundEngine* engine = s.sound_now();
        if (!engine) return r;
        const SoundFw& fw = engine->firmware();
        r.valid = 1;
        r.player_state = fw.tune_player().state;
        r.state2 = fw.song_player().state;
        r.state3 = fw.stream(0).state;
        r.state4 = fw.stream(1).state;
        // Held at the 32-bit maximum and not cut: 0x100000000 bytes free would otherwise be
        // reported as 0.
        r.store_free = static_cast<uint32_t>(std::min<u64>(fw.store_free(), 0xFFFFFFFF));
        r.state12 = fw.underruns();
        r.state16 = fw.boot_playing() ? 1 : 0;
        r.pointer_set = fw.transfer().target ? 1 : 0;
        // One character for each voice: E for a voice playing a note, M for a held one, and a dot
        // for any other state. Refilling with dots first clears the marks of the previous call.
        h->voice_map.assign(SoundFw::VOICES, '.');
        for (u32 v = 0; v < SoundFw::VOICES; ++v) {
            const u8 state = fw.voice(v).state;
            if (state == SoundFw::VOICE_NOTE) h->voice_map[v] = 'E';
            if (state == SoundFw::VOICE_HELD) h->voice_map[v] = 'M';
        }
        // Borrowed from the handle and overwritten by the next status call. In a record whose
        // valid is 0 this pointer is null.
        r.voice_map = h->voice_map.c_str();
        r.queued_total = fw.queued_total();
        r.state36 = fw.tune_player().slot;
        return r;
    });
}

// Writes the registers of chip 0 and then those of chip 1, so the buffer needs room for two full
// sets. They come from the card's shadow copies, since most SID registers cannot be read back from
// the chip.
int qze_sid_registers(QzeHandle* h, uint8_t* out) {
    if (!out) return 0;
    return with_session(h, 0, [&](Session& s) {
        SoundEngine* engine = s.sound_now();
        if (!engine) return 0;
        for (u32 chip = 0; chip < 2; ++chip) {
            const auto& shadow = engine->card().shadow(chip);
            std::copy_n(shadow.begin(), SoundFwPort::SID_REGISTERS, out + chip * SoundFwPort::SID_REGISTERS);
        }
        return static_cast<int>(2 * SoundFwPort::SID_REGISTERS);
    });
}

bool qze_tune_running(QzeHandle* h) {
    return with_session(h, false, [](Session& s) { return s.tune_running(); });
}

bool qze_load_tune(QzeHandle* h, const uint8_t* bytes, size_t length, uint32_t song) {
    return fallible(h, false, [&](Session& s) { return s.load_tune(bytes_of(bytes, length), song, h->error); });
}

bool qze_select_song(QzeHandle* h, uint32_t song) {
    return fallible(h, false, [&](Session& s) { return s.select_song(song, h->error); });
}

void qze_stop_tune(QzeHandle* h) {
    with_session(h, [](Session& s) { s.stop_tune(); });
}

qze_tune_record qze_tune_info(QzeHandle* h) {
    qze_tune_record r{};
    return with_session(h, r, [&](Session& s) {
        const SidTune* tune = s.loaded_tune();
        if (!tune) return r;
        // The texts are copied into the handle so that the record's pointers do not depend on the
        // life of the tune. The next call replaces them.
        h->tune_name = tune->name;
        h->tune_author = tune->author;
        h->tune_released = tune->released;
        h->tune_notes.clear();
        for (const std::string& line : s.tune_notes()) {
            // The separator goes in front of a line, and only once there is text: A and B give A,
            // newline, B with none at the end. Empty lines at the start therefore leave no trace.
            if (!h->tune_notes.empty()) h->tune_notes += '\n';
            h->tune_notes += line;
        }
        r.valid = 1;
        // The pointers are taken only after all the text is in place, because appending to a
        // string can move its storage.
        r.name = h->tune_name.c_str();
        r.author = h->tune_author.c_str();
        r.released = h->tune_released.c_str();
        r.notes = h->tune_notes.c_str();
        r.songs = tune->songs;
        r.current_song = s.current_song();
        r.rsid = tune->rsid ? 1 : 0;
        // Bits 2 and 3 of the tune's flags give the video standard and bits 4 and 5 the chip
        // model. Only the exact value 2 counts, so a tune marked 3, for both, reads as 0. Flags of
        // 0x28 set ntsc and sid8580 alike; flags of 0x14 set neither.
        r.ntsc = ((tune->flags >> 2) & 3) == 2 ? 1 : 0;
        r.sid8580 = ((tune->flags >> 4) & 3) == 2 ? 1 : 0;
        return r;
    });
}

// ---- real-time clock ----

void qze_set_rtc(QzeHandle* h, double local_ms) {
    if (!usable_host_ms(local_ms)) return;
    with_session(h, [&](Session& s) {
        // Rounds down and not toward zero, so that times before 1970 still leave a positive
        // remainder: -1500 ms becomes second -2 and 500 ms.
        double seconds = std::floor(local_ms / 1000.0);
        // The clamp absorbs rounding in the floating-point subtraction and any fraction above 999,
        // so the milliseconds are always 0 to 999.
        auto ms = static_cast<u32>(std::clamp(local_ms - seconds * 1000.0, 0.0, 999.0));
        s.set_rtc(civil_from_seconds(static_cast<i64>(seconds)), ms);
    });
}

void qze_sync_rtc(QzeHandle* h, double local_ms) {
    if (!usable_host_ms(local_ms)) return;
    // Passes one count of whole milliseconds, where qze_set_rtc splits the time into a civil date
    // and a remainder. It rounds down here too, so -0.5 becomes -1.
    with_session(h, [&](Session& s) { s.sync_rtc(static_cast<i64>(std::floor(local_ms))); });
}

// ---- north bridge ----
// The clock, random pool and time base are the backplane bridge's, or those
// of the backplane bridge inside the QZ-2 bridge.

int qze_backplane_status(QzeHandle* h, uint8_t* out) {
    // The caller provides 35 bytes; a result of 0 means they were not touched. Bytes 0 to 6 hold
    // the live time, 7 to 10 the bridge's clock registers and pending flag, and 16 to 34 the clock
    // chip's registers.
    if (!out) return 0;
    return with_session(h, 0, [&](Session& s) {
        BackplaneBridge* bridge = s.bring_clock_up();
        if (!bridge) return 0;
        // Bytes 11 to 15 are never filled below, and neither are 16 to 34 without a clock chip, so
        // clearing first keeps the caller's old data from passing for readings.
        std::memset(out, 0, BACKPLANE_STATUS_BYTES);
        std::copy(bridge->live_time(), bridge->live_time() + 7, out);
        out[7] = bridge->rtcctl();
        out[8] = bridge->peek(BackplaneBridge::RTC_INDEX);
        out[9] = bridge->peek(BackplaneBridge::RTC_DATA);
        out[10] = bridge->rtc_set_pending() ? 1 : 0;
        // Registers 0x00 to 0x12 are 19 bytes and end at out[34], the last byte of the block. A
        // higher bound here needs a larger BACKPLANE_STATUS_BYTES as well.
        if (const Ds3231* clock = bridge->real_time_clock().get())
            for (u8 r = 0; r <= 0x12; ++r) out[16 + r] = clock->read(r);
        return BACKPLANE_STATUS_BYTES;
    });
}

int qze_timebase_status(QzeHandle* h, uint8_t* out) {
    if (!out) return 0;
    return with_session(h, 0, [&](Session& s) {
        BackplaneBridge* bridge = s.bring_clock_up();
        if (!bridge) return 0;
        // Each counter is read once into a local, so all its bytes come from the same value.
        u32 ms = bridge->ms_counter();
        u16 mss = bridge->mss();
        out[0] = bridge->tbctl();
        // Lowest byte first: a counter of 0x00012345 fills out[1] to out[4] with 45, 23, 01 and 00
        // in hexadecimal.
        for (int i = 0; i < 4; ++i) out[1 + i] = static_cast<u8>(ms >> (8 * i));
        out[5] = static_cast<u8>(mss);
        out[6] = static_cast<u8>(mss >> 8);
        return TIMEBASE_STATUS_BYTES;
    });
}

int qze_pool_status(QzeHandle* h, uint8_t* out) {
    if (!out) return 0;
    return with_session(h, 0, [&](Session& s) {
        BackplaneBridge* bridge = s.bring_clock_up();
        if (!bridge) return 0;
        out[0] = bridge->rngst();
        out[1] = static_cast<u8>(bridge->pool_count());
        // Only the low byte of the pool count is passed on.
        return POOL_STATUS_BYTES;
    });
}

bool qze_is_apple_mode(QzeHandle* h) {
    return with_session(h, false, [](Session& s) {
        // When there is a QZ-2 bridge its answer is final, even if false; the backplane bridge is
        // asked only in its absence.
        if (s.qz2_bridge()) return s.qz2_bridge()->apple_mode();
        return s.backplane_bridge() && s.backplane_bridge()->apple_mode();
    });
}

int qze_apple_switches(QzeHandle* h) {
    return with_session(h, -1, [](Session& s) {
        AppleIo* io = apple_io_of(s);
        return io ? pack_switches(io->switches()) : -1;
    });
}

int qze_apple_rom_room(QzeHandle* h) {
    return with_session(h, 0, [](Session& s) {
        // Bit 0 is set when apple_rom_shortfall reports nothing, bit 1 when the machine takes the
        // Disk II PROMs, so 3 means both. A 0 is also the answer without a session.
        return (apple_rom_shortfall(s.machine()) ? 0 : 1) | (takes_disk2_proms(s.machine()) ? 2 : 0);
    });
}

}  // extern "C"
