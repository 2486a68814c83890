// A flat 24-bit bus for listing and stepping code in tests: every address
// holds a byte (banks are allocated when first written), no wait states, no
// ABORT. Counts peeks apart from real accesses.
#pragma once

#include <array>
#include <initializer_list>
#include <memory>

#include "core/device.h"

namespace qze::emu::disasm_test {

class FlatBus final : public Bus {
public:
    void load(u32 address, std::initializer_list<u8> bytes) {
        for (u8 b : bytes) at(address++) = b;
    }
    u8& at(u32 address) {
        auto& bank = banks_[(address >> 16) & 0xFF];
        if (!bank) bank = std::make_unique<Bank>();
        return (*bank)[address & 0xFFFF];
    }
    u8 get(u32 address) const {
        const auto& bank = banks_[(address >> 16) & 0xFF];
        return bank ? (*bank)[address & 0xFFFF] : 0;
    }

    int peeks = 0;
    int accesses = 0;

    u8 read(u16 address) override { return read_long(address); }
    void write(u16 address, u8 value) override { write_long(address, value); }
    void poke(u16 address, u8 value) override { at(address) = value; }
    u8 peek(u16 address) override { return peek_long(address); }
    void idle() override {}
    void vector_pull(bool) override {}
    u32 wait_cycles() override { return 0; }
    u8 read_long(u32 address) override {
        ++accesses;
        return get(address);
    }
    void write_long(u32 address, u8 value) override {
        ++accesses;
        at(address) = value;
    }
    u8 peek_long(u32 address) override {
        ++peeks;
        return get(address);
    }
    u8 read_cycle(u32 address, u8) override { return read_long(address); }
    void write_cycle(u32 address, u8 value, u8) override { write_long(address, value); }
    bool take_abort() override { return false; }

private:
    using Bank = std::array<u8, 0x10000>;
    std::array<std::unique_ptr<Bank>, 256> banks_;
};

}  // namespace qze::emu::disasm_test
