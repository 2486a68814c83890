/*
 * Joins a keyboard and a display to the two ports of a PIA, and supplies a built-in machine
 * description. Keys go in through port A, with bit 7 of its control register marking one as
 * waiting. Characters written to port B are held until take_output collects them.
 */
#include "devices/Apple1.h"

namespace qze::emu::apple1 {

namespace {

constexpr u8 CR_STROBE = 0x80;
constexpr u8 DISPLAY_BUSY = 0x80;

}  // namespace

Io::Io(Pia6821& pia) : pia_(pia) {
    pia_.port_b().on_output = [this](u8 value) {
        display_ = value & 0x7F;
        pending_ = true;
        // The busy bit stays up until take_output clears it; a write made before then replaces the
        // held character.
        pia_.port_b().pins = DISPLAY_BUSY;
    };
}

// The PIA outlives its adapter; its writes must not reach a freed one.
Io::~Io() { pia_.port_b().on_output = nullptr; }

u8 Io::key_code(u8 c) {
    // Letters go in as capitals with bit 7 set: 'a' becomes 0x41, then 0xC1.
    if (c >= 'a' && c <= 'z') c = static_cast<u8>(c - 'a' + 'A');
    if (c == '\n') return 0x8D;
    return static_cast<u8>(c | 0x80);
}

bool Io::type_key(u8 c) {
    Pia6821::Side& a = pia_.port_a();
    // A key still waiting is never overwritten; the caller gets false and has to offer the new one
    // again.
    if (a.control & CR_STROBE) return false;
    a.pins = key_code(c);
    a.control |= CR_STROBE;
    return true;
}

bool Io::holds_key() const { return pia_.port_a().control & CR_STROBE; }

bool Io::take_output(u8& out) {
    if (!pending_) return false;
    out = display_;
    pending_ = false;
    pia_.port_b().pins = 0;
    return true;
}

const std::string& builtin_description() {
    // Built on the first call and kept, so the returned reference stays valid. Its 280 ticks are
    // 20 master ticks per crystal cycle times the divisor 14.
    static const std::string text =
        "# Apple-1 with a 32 KB ROM image (apple1/src/apple1.cfg).\n"
        "#\n"
        "#   <type> <first>-<last> [name=ID] [module=0-F] [irq] [image]\n"
        "#\n"
        "# Addresses are physical (A0-A19), in hex. Later lines win where ranges\n"
        "# overlap, so the PIA sits inside the ROM image's range. Image paths are\n"
        "# relative to the working directory; `emulator <rom>` replaces the first\n"
        "# ROM's image.\n"
        "\n"
        "cpu      nmos6502\n"
        "# The clock, in the emulator's master tick (20 x 14.31818 MHz, 6,300,000,000 / 22 Hz): the Apple-1's\n"
        "# 14.31818 MHz crystal / 14, 1.0227 MHz. The CLI paces at its --clock (1 MHz unless given) all the same.\n"
        "clock    master  hz=6300000000/22\n"
        "clock    cpu     ticks=280\n"
        "ram      0000-7FFF\n"
        "rom      8000-FFFF               ibasic.rom\n"
        "pia6821  D010-D013  name=terminal          # KBD/KBDCR, DSP/DSPCR; IRQ not wired\n";
    return text;
}

}  // namespace qze::emu::apple1
