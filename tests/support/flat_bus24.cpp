/*
 * Keeps two separate records of a run: accesses holds what reached the bus, seen holds what the
 * processor reported, and nothing here compares them. The 16-bit and long accessors all end in
 * read_cycle or write_cycle, which cut the address to 24 bits, touch memory, log the access and
 * then call charge for its wait states and ABORT.
 */
#include "tests/support/flat_bus24.h"

#include <cstdio>

namespace qze::test {

FlatBus24::FlatBus24() : memory(0x1000000, 0) {}

void FlatBus24::load(u32 address, const std::vector<u8>& bytes) {
    for (u8 b : bytes) memory[address++ & 0xFFFFFF] = b;
}

void FlatBus24::clear_log() {
    accesses.clear();
    seen.clear();
}

// Wait states are set afresh by each access, while ABORT stays latched until take_abort collects
// it. The access itself has already taken place, so an aborted write still changes memory.
void FlatBus24::charge(char type, u32 address) {
    wait_ = address == wait_address ? wait_states : 0;
    if (type == abort_type && address == abort_address) abort_ = true;
}

void FlatBus24::idle() {
    accesses.push_back(Access{'I', 0, 0, 0, vector_pull_});
    wait_ = 0;
}

u8 FlatBus24::read_cycle(u32 address, u8 kind) {
    address &= 0xFFFFFF;
    u8 v = memory[address];
    accesses.push_back(Access{'R', address, v, kind, vector_pull_});
    charge('R', address);
    return v;
}

void FlatBus24::write_cycle(u32 address, u8 value, u8 kind) {
    address &= 0xFFFFFF;
    memory[address] = value;
    accesses.push_back(Access{'W', address, value, kind, vector_pull_});
    charge('W', address);
}

std::string FlatBus24::describe(const BusCycle& c) {
    const char* what;
    bool data = true;
    // The low two status bits pick the text: 3 is "op", 2 "pr", 1 "rd". A vector pull takes
    // precedence over these three, and a write with both bits clear becomes "dw".
    u8 valid = c.status & 3;
    if (c.write)
        what = valid ? "wr" : "dw";
    else if (valid == 0)
        what = "io", data = false;
    else if (c.vector_pull)
        what = "vec";
    else if (valid == 3)
        what = "op";
    else if (valid == 2)
        what = "pr";
    else
        what = "rd";
    char text[32];
    if (data)
        std::snprintf(text, sizeof text, "%s %02X:%04X=%02X", what, c.bank, c.address, c.data);
    else
        std::snprintf(text, sizeof text, "%s %02X:%04X", what, c.bank, c.address);
    return text;
}

std::vector<std::string> FlatBus24::trace() const {
    std::vector<std::string> out;
    for (const BusCycle& c : seen) out.push_back(describe(c));
    return out;
}

}  // namespace qze::test
