// A device mapped alone on a decoder at 8000, reached register by register
// the way a program reaches it, with idle cycles and the run loop's service.
#pragma once

#include <gtest/gtest.h>

#include "core/decoder.h"

namespace qze::test {

using namespace qze::emu;

template <class D>
class RegisterBench : public ::testing::Test {
protected:
    static constexpr u16 BASE = 0x8000;

    void SetUp() override {
        bus.map(Decoder::MapLine{.first = BASE, .last = static_cast<u32>(BASE + device.size() - 1),
                                 .device = &device, .irq = true});
    }

    void wr(u32 reg, u8 v) { bus.write(static_cast<u16>(BASE + reg), v); }
    u8 rd(u32 reg) { return bus.read(static_cast<u16>(BASE + reg)); }
    u8 pk(u32 reg) { return bus.peek(static_cast<u16>(BASE + reg)); }
    // n idle bus cycles, each followed by the run loop's event service; the interrupt line after the last.
    bool cycles(u64 n) {
        bool line = false;
        for (u64 i = 0; i < n; ++i) {
            bus.idle();
            line = bus.service();
        }
        return line;
    }

    Decoder bus;
    D device;
};

}  // namespace qze::test
