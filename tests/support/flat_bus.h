// A flat 64 KB RAM bus that records every cycle a processor makes. Attach it
// as the processor's observer too: the observer calls supply the sync flag
// and are checked against the accesses the bus itself saw.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/device.h"

namespace qze::test {

using namespace qze::emu;

class FlatBus final : public Bus, public CycleObserver {
public:
    enum Kind : u8 { READ, WRITE, IDLE };
    struct Access {
        Kind kind = READ;
        u16 address = 0;
        u8 data = 0;
        bool sync = false;
        bool vector_pull = false;
        u64 cycle = 0;  // the observer's cycle number; 0 for idle cycles
    };

    std::array<u8, 0x10000> memory{};
    std::vector<Access> log;
    // Extra cycles charged to every access and idle cycle.
    u32 wait = 0;
    bool recording = true;

    FlatBus();

    void load(u16 address, std::initializer_list<u8> bytes);
    void load(u16 address, const std::vector<u8>& bytes);
    void set_vector(u16 vector, u16 target);
    // Reads a 64 KB image built by the assembler; false when missing or short.
    bool load_image(const std::string& path);
    void clear_log() { log.clear(); }

    // The log as text: "r0400=a9s" (read, data, sync), "w01fd=04", "r fffc=00v"
    // is written "rfffc=00v" (vector pull), "i" an idle cycle. Cycles are
    // separated by single spaces.
    std::string trace() const;
    // The log in the form of `expected`, whose tokens may leave out "=dd" to
    // skip comparing the data of that cycle. Compare the two with EXPECT_EQ.
    std::string trace_like(std::string_view expected) const;
    // Text of the first mismatch between observer reports and bus accesses, or "".
    const std::string& observer_error() const { return observer_error_; }

    u8 read(u16 address) override;
    void write(u16 address, u8 value) override;
    void poke(u16 address, u8 value) override { memory[address] = value; }
    u8 peek(u16 address) override { return memory[address]; }
    void idle() override;
    void vector_pull(bool on) override { vector_pull_ = on; }
    u32 wait_cycles() override { return wait; }
    u8 read_long(u32 address) override { return read(static_cast<u16>(address)); }
    void write_long(u32 address, u8 value) override { write(static_cast<u16>(address), value); }
    u8 peek_long(u32 address) override { return memory[address & 0xFFFF]; }
    u8 read_cycle(u32 address, u8) override { return read(static_cast<u16>(address)); }
    void write_cycle(u32 address, u8 value, u8) override { write(static_cast<u16>(address), value); }
    bool take_abort() override { return false; }

    void on_cycle(const BusCycle& cycle) override;

private:
    bool vector_pull_ = false;
    size_t reported_ = 0;
    std::string observer_error_;
};

std::string format_access(const FlatBus::Access& a, bool with_data = true);

}  // namespace qze::test
