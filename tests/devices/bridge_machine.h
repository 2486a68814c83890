// A QZ-1 shaped decoder for the north-bridge tests: the bridge with its
// register block and Apple II I/O page in the I/O space, RAM for the low
// megabyte, for the redirect target and in place of the flash.
#pragma once

#include "core/decoder.h"
#include "core/memory.h"
#include "devices/BackplaneBridge.h"

namespace qze::emu::test {

struct BridgeMachine {
    static constexpr u16 REGS = 0xC680;

    explicit BridgeMachine(bool bootsel = false) : bridge(bootsel, nullptr) {
        bridge.set_decoder(&bus);
        bus.set_bridge(&bridge);
        map(0x000000, low);
        map(0xE00000, high);
        map(0xF00000, flash);
        bus.map(Decoder::MapLine{.first = tagged(SPACE_IO, 0x680), .last = tagged(SPACE_IO, 0x6FF),
                                 .device = &bridge, .module = 13, .irq = true});
        bus.map(Decoder::MapLine{.first = tagged(SPACE_IO, 0x1000), .last = tagged(SPACE_IO, 0x1FFF),
                                 .device = &bridge.apple_io(), .module = 13});
        bus.power_on();
    }

    void map(u32 first, Ram& ram) {
        bus.map(Decoder::MapLine{.first = first, .last = first + static_cast<u32>(ram.size()) - 1,
                                 .device = &ram});
    }
    // Register access through the processor's window (normal mode only).
    u8 reg(u8 r) { return bus.read(static_cast<u16>(REGS + r)); }
    void set(u8 r, u8 v) { bus.write(static_cast<u16>(REGS + r), v); }
    void enter_apple_mode() {
        set(BackplaneBridge::MODE, 1);
        bus.cpu_reset();
    }

    Decoder bus;
    Ram low{0x100000};
    Ram high{0x10000};
    Ram flash{0x100000};
    BackplaneBridge bridge;
};

}  // namespace qze::emu::test
