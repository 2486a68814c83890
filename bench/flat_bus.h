// A flat 16 MB bus for the processor benchmarks: the least a bus can do, so
// the processor's own cost shows.
#pragma once

#include <vector>

#include "core/device.h"

namespace qze::emu::bench {

class FlatBus final : public Bus {
public:
    std::vector<u8> memory = std::vector<u8>(0x1000000, 0);

    u8 read(u16 a) override { return memory[a]; }
    void write(u16 a, u8 v) override { memory[a] = v; }
    void poke(u16 a, u8 v) override { memory[a] = v; }
    u8 peek(u16 a) override { return memory[a]; }
    void idle() override {}
    void vector_pull(bool) override {}
    u32 wait_cycles() override { return 0; }
    u8 read_long(u32 a) override { return memory[a & 0xFFFFFF]; }
    void write_long(u32 a, u8 v) override { memory[a & 0xFFFFFF] = v; }
    u8 peek_long(u32 a) override { return memory[a & 0xFFFFFF]; }
    u8 read_cycle(u32 a, u8) override { return memory[a & 0xFFFFFF]; }
    void write_cycle(u32 a, u8 v, u8) override { memory[a & 0xFFFFFF] = v; }
    bool take_abort() override { return false; }
};

}  // namespace qze::emu::bench
