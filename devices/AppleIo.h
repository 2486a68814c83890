// The Apple IIe compatible I/O page of the north bridges' Apple II mode: the
// soft switches at $C000-$C0FF, the peripheral ROM space $C100-$CFFF, and the
// Apple IIe memory map the bridge translates processor addresses through.
// Offsets 0x000-0xFFF stand for $C000-$CFFF.
#pragma once

#include "core/device.h"

namespace qze::emu {

class Decoder;
class NorthBridge;

// What the I/O page needs of the Disk II controller in slot 6; the
// controller implements it.
class Disk2Port {
public:
    virtual u8 access(u32 offset, bool write, u8 value, bool side_effects) = 0;
    // Free running on its own clock, or following the processor's cycles.
    virtual void set_free_running(bool on) = 0;
    virtual void reset() = 0;
    // The 256-byte boot PROM, or null when none is loaded.
    virtual const u8* boot_prom() const = 0;

protected:
    ~Disk2Port() = default;
};

class AppleIo final : public Device {
public:
    static constexpr u32 SIZE = 4096;
    // The Apple IIe ROM image lies at physical 0x0EC000-0x0EFFFF.
    static constexpr u32 ROM_BASE = 0x0E0000;
    // A frame is 262 lines of 65 cycles; the first 192 lines are visible.
    static constexpr u64 FRAME_CYCLES = 17'030;
    static constexpr u64 VISIBLE_CYCLES = 12'480;

    // Registers of the input device (the USB card).
    static constexpr u32 IN_KEY = 0;
    static constexpr u32 IN_STROBE = 1;
    static constexpr u32 IN_MODIFIERS = 2;
    static constexpr u32 IN_BUTTONS = 32;
    static constexpr u32 IN_PADDLES = 33;
    static constexpr u32 IN_SPEAKER = 38;

    struct Switches {
        u8 store80 = 0;
        u8 ramrd = 0;
        u8 ramwrt = 0;
        u8 intcxrom = 0;
        u8 altzp = 0;
        u8 slotc3rom = 0;
        u8 col80 = 0;
        u8 altcharset = 0;
        u8 text = 1;
        u8 mixed = 0;
        u8 page2 = 0;
        u8 hires = 0;
        u8 dhires = 0;
        u8 ioudis = 1;
        u8 annunciators = 0x08;
        u8 bank2 = 1;
        u8 lcram = 0;
        u8 lcwrite = 1;
        u8 prewrite = 0;
        u8 intc8rom = 0;
    };

    struct Mapping {
        u32 physical;
        bool writable;
    };

    void set_decoder(Decoder* decoder) { decoder_ = decoder; }
    // The bridge whose translation follows the memory switches.
    void set_owner(NorthBridge* owner) { owner_ = owner; }
    void set_input(Device* input) { input_ = input; }
    void set_disk2(Disk2Port* disk2) { disk2_ = disk2; }
    Device* input() const { return input_; }
    Disk2Port* disk2() const { return disk2_; }

    u64 size() const override { return SIZE; }
    u8 read(u32 offset) override { return access(offset, false, 0, true); }
    u8 peek(u32 offset) override { return access(offset, false, 0, false); }
    void write(u32 offset, u8 value) override { access(offset, true, value, true); }
    // Also run by the bridges' power-on and CPU reset notices.
    void reset() override;

    void set_apple_mode(bool on);
    // Any processor address outside $C000-$CFFF, which the bridge answers itself.
    Mapping map_address(u16 address, bool write) const {
        const Switches& s = sw_;
        u32 bank;
        if (address < 0x0200) {
            bank = s.altzp;
        } else if (address < 0xC000) {
            bank = write ? s.ramwrt : s.ramrd;
            if (s.store80 && ((address >= 0x0400 && address < 0x0800) ||
                              (s.hires && address >= 0x2000 && address < 0x4000)))
                bank = s.page2;
        } else if (address >= 0xD000 && (write ? s.lcwrite : s.lcram)) {
            bank = (address >= 0xE000 || s.bank2) ? 2 : 4;
            bank += s.altzp;
        } else {
            return Mapping{ROM_BASE | address, false};
        }
        return Mapping{bank << 16 | address, true};
    }

    const Switches& switches() const { return sw_; }

private:
    u8 access(u32 offset, bool write, u8 value, bool side_effects);
    u8 soft_switch(u32 offset, bool write, u8 value, bool side_effects);
    u8 peripheral(u32 offset);
    void language_card(u32 n, bool write);
    // Bit-7 results: the switch, and the keyboard register's low bits.
    u8 flag(bool on);
    u8 input_read(u32 reg, bool side_effects);
    bool vertical_blank() const;
    // The switches that move memory, packed, to tell when the map changed.
    u32 map_key() const;
    void map_may_have_changed(u32 before);

    Decoder* decoder_ = nullptr;
    NorthBridge* owner_ = nullptr;
    Device* input_ = nullptr;
    Disk2Port* disk2_ = nullptr;
    Switches sw_;
};

}  // namespace qze::emu
