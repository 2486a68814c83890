// The memory devices of a machine description: plain RAM, ROM loaded from an
// image file, and flash built as two byte-wide chips side by side.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/device.h"

namespace qze::emu {

class Decoder;

class Ram final : public Device {
public:
    explicit Ram(u64 count) : bytes_(count, 0) {}

    u64 size() const override { return bytes_.size(); }
    u8 read(u32 offset) override { return peek(offset); }
    u8 peek(u32 offset) override { return offset < bytes_.size() ? bytes_[offset] : 0xFF; }
    void write(u32 offset, u8 value) override {
        if (offset < bytes_.size()) bytes_[offset] = value;
    }

    const u8* plain_read() const override { return bytes_.data(); }
    u8* plain_write() override { return bytes_.data(); }

    // A span, not the vector: the decoder holds on to where the bytes are.
    std::span<u8> bytes() { return bytes_; }
    const std::vector<u8>& bytes() const { return bytes_; }

private:
    std::vector<u8> bytes_;
};

class Rom : public Device {
public:
    explicit Rom(u64 count, u8 fill = 0) : image_(count, fill) {}

    u64 size() const override { return image_.size(); }
    u8 read(u32 offset) override { return Rom::peek(offset); }
    u8 peek(u32 offset) override { return offset < image_.size() ? image_[offset] : 0xFF; }
    void write(u32, u8) override {}
    void poke(u32 offset, u8 value) override {
        if (offset < image_.size()) image_[offset] = value;
    }

    // Puts a raw file's bytes into the image at the offset, how many in
    // loaded; on failure the image is unchanged and the reason is given in
    // why, or logged as an error when the caller takes none.
    bool load_image(const std::string& path, u64 offset, std::string* why = nullptr, u64* loaded = nullptr);

    const u8* plain_read() const override { return image_.data(); }

    // A span, not the vector: the decoder holds on to where the bytes are.
    std::span<u8> image_bytes() { return image_; }
    const std::vector<u8>& image() const { return image_; }

protected:
    std::vector<u8> image_;
};

// Two flash chips, chip 0 on the even bytes and chip 1 on the odd ones, each
// with its own unlock-sequence state machine and busy time.
class Flash final : public Rom {
public:
    // Busy times in master ticks: 14 us, 18 ms, 70 ms.
    static constexpr u64 PROGRAM_TICKS = 4'010;
    static constexpr u64 SECTOR_ERASE_TICKS = 5'154'546;
    static constexpr u64 CHIP_ERASE_TICKS = 20'045'455;

    enum BusyKind : u8 { NOT_BUSY = 0, PROGRAMMING = 1, SECTOR_ERASE = 2, CHIP_ERASE = 3 };

    // Reads show status while a chip is busy or in ID mode; otherwise the
    // image. Writes always go to the command state machines.
    const u8* plain_read() const override { return plain() ? image_.data() : nullptr; }

    struct Chip {
        u8 state = 0;
        bool id_mode = false;
        u8 busy_kind = NOT_BUSY;
        u64 busy_until = 0;
        u8 status7 = 0;
        u8 toggle = 0;
    };

    explicit Flash(u64 count) : Rom(count, 0xFF) {}

    // The decoder whose clock times the busy periods.
    void set_decoder(Decoder* decoder) { decoder_ = decoder; }

    u8 read(u32 offset) override;
    u8 peek(u32 offset) override;
    void write(u32 offset, u8 value) override;

    bool busy(u32 chip) const { return busy_now(chips_[chip & 1]); }
    const Chip& chip(u32 chip) const { return chips_[chip & 1]; }
    // The whole processor cycles that cover an operation's busy time.
    u64 busy_cycles(u8 kind) const;
    u8 status_byte(u32 offset) const;

private:
    // Busy ends at its tick whether or not a read has seen it end.
    bool busy_now(const Chip& c) const { return c.busy_kind != NOT_BUSY && now() < c.busy_until; }
    // Neither chip busy (as far as a read has seen) nor in ID mode.
    bool plain() const {
        return chips_[0].busy_kind == NOT_BUSY && chips_[1].busy_kind == NOT_BUSY && !chips_[0].id_mode &&
               !chips_[1].id_mode;
    }
    // Tells the decoder when plain() changed from what it was.
    void plain_may_have_changed(bool was);
    u64 now() const;
    void start_busy(Chip& c, u8 kind, u64 ticks, u8 status7);
    void command(Chip& c, u32 chip, u32 address, u8 data);

    Chip chips_[2];
    Decoder* decoder_ = nullptr;
};

}  // namespace qze::emu
