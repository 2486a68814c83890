// A flat 16 MB bus for processor tests: every access and every cycle the
// processor reports is recorded, and single accesses can be made to cost
// wait states or to answer with ABORT.
#pragma once

#include <string>
#include <vector>

#include "core/device.h"

namespace qze::test {

using namespace qze::emu;

class FlatBus24 final : public Bus, public CycleObserver {
public:
    // What the bus itself saw: 'R' read, 'W' write, 'I' idle.
    struct Access {
        char type;
        u32 address;
        u8 data;
        u8 kind;
        bool vector_pull;
        bool operator==(const Access&) const = default;
    };

    FlatBus24();

    std::vector<u8> memory;
    std::vector<Access> accesses;
    std::vector<BusCycle> seen;  // what the processor reported to its observer

    // An access of this type ('R' or 'W') at this address latches ABORT.
    char abort_type = 0;
    u32 abort_address = 0;
    // Accesses at this address cost this many extra cycles.
    u32 wait_address = ~u32{0};
    u32 wait_states = 0;

    void load(u32 address, const std::vector<u8>& bytes);
    void clear_log();
    // The observer's cycles as short texts, e.g. "op 00:8000=A9", "io 00:8001".
    std::vector<std::string> trace() const;
    static std::string describe(const BusCycle& c);

    u8 read(u16 address) override { return read_cycle(address, KIND_VDA); }
    void write(u16 address, u8 value) override { write_cycle(address, value, KIND_VDA); }
    void poke(u16 address, u8 value) override { memory[address] = value; }
    u8 peek(u16 address) override { return memory[address]; }
    void idle() override;
    void vector_pull(bool on) override { vector_pull_ = on; }
    u32 wait_cycles() override { return wait_; }
    u8 read_long(u32 address) override { return read_cycle(address, KIND_VDA); }
    void write_long(u32 address, u8 value) override { write_cycle(address, value, KIND_VDA); }
    u8 peek_long(u32 address) override { return memory[address & 0xFFFFFF]; }
    u8 read_cycle(u32 address, u8 kind) override;
    void write_cycle(u32 address, u8 value, u8 kind) override;
    bool take_abort() override {
        bool a = abort_;
        abort_ = false;
        return a;
    }

    void on_cycle(const BusCycle& cycle) override { seen.push_back(cycle); }

private:
    void charge(char type, u32 address);
    bool vector_pull_ = false;
    bool abort_ = false;
    u32 wait_ = 0;
};

}  // namespace qze::test
