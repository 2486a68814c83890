// The 6821 peripheral interface adapter: two ports with direction and control
// registers. Its handshake side is driven directly by the program attached to it.
#pragma once

#include <functional>

#include "core/device.h"
#include "devices/RtsLine.h"

namespace qze::emu {

class Pia6821 final : public Device {
public:
    struct Side {
        u8 output = 0;     // OR
        u8 direction = 0;  // DDR, 1 = output
        u8 control = 0;    // CR: bit 0 irq enable, bit 2 OR/DDR select, bits 6-7 flags
        u8 pins = 0;
        // Reads of CR, as a program polls it for a strobe (bit 7). Only grows.
        u64 control_reads = 0;
        std::function<void(u8)> on_output;
    };

    u64 size() const override { return 4; }
    u8 read(u32 offset) override;
    u8 peek(u32 offset) override;
    void write(u32 offset, u8 value) override;
    bool irq() override;

    Side& port_a() { return a_; }
    Side& port_b() { return b_; }

    // The line the board holds the terminal back with, when its description names one.
    RtsLine rts;

private:
    Side& side(u32 offset) { return (offset & 2) ? b_ : a_; }

    Side a_;
    Side b_;
};

}  // namespace qze::emu
