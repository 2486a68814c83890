/*
 * Answers processor accesses to $C000-$CFFF from the switches in sw_. Reads, peeks and writes all
 * pass through access(), which sends the first 256 offsets to soft_switch() and the rest to
 * peripheral(); its side_effects flag keeps a peek from changing state. Since even a read can move
 * memory, map_key() is taken before and after, and the owning bridge is told when the two differ.
 * Keyboard, button, paddle and speaker accesses become register accesses on the input device.
 */
#include "devices/AppleIo.h"

#include "core/decoder.h"
#include "core/north_bridge.h"

namespace qze::emu {

namespace {

// $C061-$C067 (and their mirrors at $C069-$C06F): which bit of the game
// port byte each shows.
constexpr u8 GAME_BIT[8] = {0, 4, 5, 6, 0, 1, 2, 3};

}  // namespace

void AppleIo::reset() {
    u32 before = map_key();
    sw_ = Switches{};
    if (disk2_) disk2_->reset();
    map_may_have_changed(before);
}

u32 AppleIo::map_key() const {
    const Switches& s = sw_;
    // A switch that map_address() consults must have a bit here, or the bridge keeps stale routes.
    // The ROM selects are absent because peripheral() tests them on each access. After a reset
    // bank2 and lcwrite are set, giving 0x40 | 0x100 = 0x140.
    return u32{s.store80} | u32{s.ramrd} << 1 | u32{s.ramwrt} << 2 | u32{s.altzp} << 3 | u32{s.page2} << 4 |
           u32{s.hires} << 5 | u32{s.bank2} << 6 | u32{s.lcram} << 7 | u32{s.lcwrite} << 8;
}

void AppleIo::map_may_have_changed(u32 before) {
    if (owner_ && map_key() != before) owner_->routes_changed();
}

void AppleIo::set_apple_mode(bool on) {
    if (disk2_) disk2_->set_free_running(!on);
}

u8 AppleIo::access(u32 offset, bool write, u8 value, bool side_effects) {
    offset &= SIZE - 1;
    if (offset < 0x100) {
        u32 before = map_key();
        u8 v = soft_switch(offset, write, value, side_effects);
        map_may_have_changed(before);
        return v;
    }
    // The byte is fetched before the latch moves, so the access to $CFFF that turns intc8rom off
    // can still read the internal ROM.
    u8 v = write ? u8{0xFF} : peripheral(offset);
    if (side_effects) {
        if ((offset & 0xF00) == 0x300 && !sw_.slotc3rom) sw_.intc8rom = 1;
        if (offset == 0xFFF) sw_.intc8rom = 0;
    }
    return v;
}

u8 AppleIo::peripheral(u32 offset) {
    bool internal = sw_.intcxrom || ((offset & 0xF00) == 0x300 && !sw_.slotc3rom) ||
                    (offset >= 0x800 && sw_.intc8rom);
    // Offset 0x300 with slotc3rom clear reads physical 0x0EC300.
    if (internal) return decoder_ ? decoder_->peek_physical(ROM_BASE | 0xC000 | offset) : u8{0xFF};
    if ((offset & 0xF00) == 0x600 && disk2_) {
        if (const u8* prom = disk2_->boot_prom()) return prom[offset & 0xFF];
    }
    return 0xFF;
}

u8 AppleIo::input_read(u32 reg, bool side_effects) {
    if (!input_) return 0;
    if (!side_effects) return input_->peek(reg);
    // The card is a clocked device of its own: bring it to this cycle first.
    if (scheduler_) scheduler_->catch_up(*input_);
    u8 v = input_->read(reg);
    if (scheduler_) scheduler_->reschedule(*input_);
    return v;
}

u8 AppleIo::flag(bool on) {
    // Peeking leaves the key unread while a program polls a switch. With 0xC1 in the key register,
    // a set switch reads 0xC1 and a clear one 0x41.
    u8 low = input_ ? static_cast<u8>(input_->peek(IN_KEY) & 0x7F) : u8{0};
    return static_cast<u8>((on ? 0x80 : 0) | low);
}

bool AppleIo::vertical_blank() const {
    // Cycle 12,479 of a frame is still visible; 12,480 to 17,029 are blanking.
    return decoder_ && decoder_->counter() % FRAME_CYCLES >= VISIBLE_CYCLES;
}

u8 AppleIo::soft_switch(u32 offset, bool write, u8 value, bool side_effects) {
    Switches& s = sw_;
    bool odd = offset & 1;
    switch (offset >> 4) {
        case 0x0: {
            if (!write) return input_ ? input_->peek(IN_KEY) : u8{0};
            // Each switch has an address pair, even to clear and odd to set: a write to $C005
            // picks entry 2 and sets ramwrt.
            u8* const memory[8] = {&s.store80, &s.ramrd,     &s.ramwrt, &s.intcxrom,
                                   &s.altzp,   &s.slotc3rom, &s.col80,  &s.altcharset};
            *memory[(offset >> 1) & 7] = odd;
            return 0;
        }
        case 0x1: {
            if (offset == 0x10 || write) return input_read(IN_STROBE, side_effects);
            // $C010-$C01F; $C010 and $C019 are answered apart.
            const u8 shown[16] = {0,         s.bank2,    s.lcram,   s.ramrd,
                                  s.ramwrt,  s.intcxrom, s.altzp,   s.slotc3rom,
                                  s.store80, 0,          s.text,    s.mixed,
                                  s.page2,   s.hires,    s.altcharset, s.col80};
            if (offset == 0x19) return flag(!vertical_blank());
            return flag(shown[offset & 0xF]);
        }
        case 0x3:
            if (side_effects) input_read(IN_SPEAKER, true);
            return 0xFF;
        case 0x5:
            if (side_effects) {
                if (offset < 0x58) {
                    u8* const video[4] = {&s.text, &s.mixed, &s.page2, &s.hires};
                    *video[(offset >> 1) & 3] = odd;
                } else {
                    // Each annunciator also has a pair, the even address clearing its bit. $C05E
                    // clears bit 3 and turns dhires on; $C05F does the reverse.
                    u8 bit = static_cast<u8>(1u << ((offset - 0x58) >> 1));
                    s.annunciators = odd ? (s.annunciators | bit) : (s.annunciators & ~bit);
                    if (offset == 0x5E) s.dhires = 1;
                    if (offset == 0x5F) s.dhires = 0;
                }
            }
            return 0xFF;
        case 0x6: {
            if ((offset & 7) == 0 || !input_) return 0;
            u8 modifiers = input_->peek(IN_MODIFIERS);
            // Open Apple is either left Alt or left GUI, Solid Apple either right one.
            u8 apples = static_cast<u8>(((modifiers & 0x0C) ? 1 : 0) | ((modifiers & 0xC0) ? 2 : 0));
            // Left Alt (0x04) gives apples = 1, which lands in bit 4, the bit GAME_BIT picks for
            // $C061.
            u8 port = static_cast<u8>(input_->peek(IN_BUTTONS) | apples << 4);
            return flag((port >> GAME_BIT[offset & 7]) & 1);
        }
        case 0x7:
            if (offset == 0x7E) {
                if (write && side_effects) s.ioudis = 1;
                return write ? u8{0} : flag(s.ioudis);
            }
            if (offset == 0x7F) {
                if (write && side_effects) s.ioudis = 0;
                return write ? u8{0} : flag(s.dhires);
            }
            if (side_effects) input_read(IN_PADDLES, true);
            return 0xFF;
        case 0x8:
            if (side_effects) language_card(offset & 0xF, write);
            return 0xFF;
        case 0xE:
            return disk2_ ? disk2_->access(offset & 0xF, write, value, side_effects) : u8{0xFF};
        default:
            return 0xFF;
    }
}

void AppleIo::language_card(u32 n, bool write) {
    Switches& s = sw_;
    s.bank2 = n < 8;
    s.lcram = (n & 3) == 0 || (n & 3) == 3;
    // Write enable takes two odd reads with no even access or write between them: the first read
    // of $C083 sets prewrite, the second sets lcwrite. An odd write breaks the sequence but leaves
    // an enable already given.
    if (!(n & 1)) {
        s.lcwrite = 0;
        s.prewrite = 0;
    } else if (write) {
        s.prewrite = 0;
    } else {
        if (s.prewrite) s.lcwrite = 1;
        s.prewrite = 1;
    }
}

}  // namespace qze::emu
