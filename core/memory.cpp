/*
 * Fills ROM images from files and runs the command and status logic of a two-chip flash. Flash
 * writes step a separate unlock state machine for each chip; an accepted program or erase alters
 * the image at once and sets a deadline on the decoder's clock. Until then, reads of that chip
 * give status and writes to it are dropped. The busy mark is cleared only by the chip's next read
 * or write after the deadline, and the decoder is told when plain() changes.
 */
#include "core/memory.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "core/decoder.h"
#include "core/files.h"
#include "core/log.h"
#include "core/text_scan.h"

namespace qze::emu {

// ---- ROM images ----

bool Rom::load_image(const std::string& path, u64 offset, std::string* why, u64* loaded) {
    namespace fs = std::filesystem;
    size_t room = offset <= image_.size() ? image_.size() - static_cast<size_t>(offset) : 0;
    const std::string shown = printable_path(path);
    // A caller that takes the reason gives it to the user in its own
    // message, which a log line of the same failure would only repeat.
    const int level = why ? LOG_INFO : LOG_ERROR;
    auto refuse = [&](const std::string& reason) {
        QZE_LOG(level, "rom", "%s: %s", shown.c_str(), reason.c_str());
        if (why) *why = reason;
        return false;
    };
    if (path_too_long(path)) return refuse(path_too_long_reason());
    // Size and kind are checked before anything is read: a description may
    // name a huge file or a device that never ends.
    std::error_code ec;
    fs::file_status st = fs::status(path, ec);
    auto cannot_open = [&] {
        QZE_LOG(level, "rom", "could not open %s", shown.c_str());
        if (why) *why = "could not open";
        return false;
    };
    if (ec || !fs::exists(st) || path.find('\0') != std::string::npos) return cannot_open();
    if (!fs::is_regular_file(st)) return refuse(not_a_file_reason(path));
    u64 listed = fs::file_size(path, ec);
    if (ec) listed = 0;
    auto too_big = [&](u64 count) {
        return refuse(std::to_string(count) + " bytes at " + std::to_string(offset) + ", but the ROM is " +
                      std::to_string(image_.size()));
    };
    // The offset needs its own test: past the end room is 0, which an empty file would still fit,
    // and the copy would then start beyond the image.
    if (offset > image_.size() || listed > room) return too_big(listed);

    std::ifstream in(path, std::ios::binary);
    if (!in) return cannot_open();
    // The file may have grown since it was measured: read one byte past the room to tell.
    std::vector<u8> bytes(room + 1);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    size_t count = static_cast<size_t>(in.gcount());
    // This also catches an oversized file whose length could not be had and was taken as 0; the
    // image is still untouched here.
    if (count > room) return too_big(count);
    std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count),
              image_.begin() + static_cast<std::ptrdiff_t>(offset));
    QZE_LOG(LOG_INFO, "rom", "loaded %s (%zu bytes)", shown.c_str(), count);
    if (loaded) *loaded = count;
    return true;
}

// ---- flash ----

u64 Flash::now() const { return decoder_ ? decoder_->tick_of(decoder_->counter()) : 0; }

u64 Flash::busy_cycles(u8 kind) const {
    u64 ticks = 0;
    switch (kind) {
    case PROGRAMMING: ticks = PROGRAM_TICKS; break;
    case SECTOR_ERASE: ticks = SECTOR_ERASE_TICKS; break;
    case CHIP_ERASE: ticks = CHIP_ERASE_TICKS; break;
    // Returning early matters, as ticks - 1 would wrap for 0.
    default: return 0;
    }
    const timebase::ClockDomain& d = decoder_ ? decoder_->time_base().domain : timebase::DEFAULT_CPU;
    return d.to_local(ticks - 1) + 1;
}

// Bit 7 is fixed when the operation starts, bit 6 is the toggle and the rest comes from the image.
// Programming 0x41 over 0xFF reads as 0x81, then 0xC1, then 0x81, since read flips the toggle
// after each status.
u8 Flash::status_byte(u32 offset) const {
    const Chip& c = chips_[offset & 1];
    u8 image = offset < image_.size() ? image_[offset] : 0xFF;
    return static_cast<u8>(c.status7 | (image & 0x3F) | (c.toggle << 6));
}

void Flash::plain_may_have_changed(bool was) {
    if (decoder_ && plain() != was) decoder_->plain_changed(*this);
}

u8 Flash::read(u32 offset) {
    if (offset >= image_.size()) return 0xFF;
    Chip& c = chips_[offset & 1];
    if (c.busy_kind != NOT_BUSY) {
        if (!busy_now(c)) {
            c.busy_kind = NOT_BUSY;
            // The chip was marked busy until now, so plain() was false before.
            plain_may_have_changed(false);
        } else {
            u8 status = status_byte(offset);
            c.toggle ^= 1;
            return status;
        }
    }
    return peek(offset);
}

// Changes no state: the toggle stays, and an expired busy mark is left for read or write to clear.
u8 Flash::peek(u32 offset) {
    if (offset >= image_.size()) return 0xFF;
    const Chip& c = chips_[offset & 1];
    if (busy_now(c)) return status_byte(offset);
    if (c.id_mode) return (offset & 2) ? 0xB6 : 0xBF;
    return image_[offset];
}

void Flash::write(u32 offset, u8 value) {
    if (offset >= image_.size()) return;
    // Taken before an expired busy mark is cleared, so that this change is reported too.
    bool was = plain();
    Chip& c = chips_[offset & 1];
    if (c.busy_kind != NOT_BUSY) {
        if (busy_now(c)) return;
        c.busy_kind = NOT_BUSY;
    }
    // Each chip sees half the offset: 0xAAAA is address 0x5555 of chip 0, 0xAAAB the same address
    // of chip 1.
    command(c, offset & 1, offset >> 1, value);
    plain_may_have_changed(was);
}

void Flash::start_busy(Chip& c, u8 kind, u64 ticks, u8 status7) {
    c.busy_kind = kind;
    c.busy_until = now() + ticks;
    c.status7 = status7;
    c.toggle = 0;
}

void Flash::command(Chip& c, u32 chip, u32 address, u8 data) {
    u32 unlock = address & 0x7FFF;
    u8 state = c.state;
    // The state falls back to 0 unless a case below sets it, so a wrong byte drops the whole
    // sequence.
    c.state = 0;
    auto other = [&] {
        if (data == 0xF0) c.id_mode = false;
    };
    switch (state) {
    // The two unlock cycles open both the command and the erase set-up.
    case 0:
    case 4:
        if (unlock == 0x5555 && data == 0xAA) c.state = state + 1;
        else other();
        break;
    case 1:
    case 5:
        if (unlock == 0x2AAA && data == 0x55) c.state = state + 1;
        else other();
        break;
    case 2:
        if (unlock != 0x5555) {
            other();
        } else if (data == 0xA0) {
            c.state = 3;
        } else if (data == 0x90) {
            c.id_mode = true;
        } else if (data == 0x80) {
            c.state = 4;
        } else if (data == 0xF0) {
            c.id_mode = false;
        }
        break;
    case 3: {
        // Programming can only clear bits: 0x3C over 0xF0 leaves 0x30. Setting them again takes an
        // erase.
        image_[2 * size_t{address} + chip] &= data;
        start_busy(c, PROGRAMMING, PROGRAM_TICKS, static_cast<u8>(~data & 0x80));
        break;
    }
    case 6: {
        size_t chip_size = image_.size() / 2;
        if (data == 0x30) {
            // Rounds down to a 4096-byte sector of this chip: address 0x1234 erases 0x1000 to
            // 0x1FFF, every other image byte from 0x2000 on.
            size_t first = address & ~size_t{0xFFF};
            for (size_t a = first; a < first + 4096 && a < chip_size; ++a) image_[2 * a + chip] = 0xFF;
            start_busy(c, SECTOR_ERASE, SECTOR_ERASE_TICKS, 0);
        } else if (unlock == 0x5555 && data == 0x10) {
            for (size_t a = 0; a < chip_size; ++a) image_[2 * a + chip] = 0xFF;
            start_busy(c, CHIP_ERASE, CHIP_ERASE_TICKS, 0);
        } else {
            other();
        }
        break;
    }
    default:
        other();
        break;
    }
}

}  // namespace qze::emu
