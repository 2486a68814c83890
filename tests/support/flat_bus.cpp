/*
 * Records processor cycles twice over and checks one view against the other. read, write and idle
 * append to log while recording is on, and on_cycle then pairs each observer report with the next
 * unreported read or write, filling in its sync flag and cycle number. The access must therefore
 * reach the bus before its report does. trace and trace_like turn the finished log into text
 * through format_access.
 */
#include "tests/support/flat_bus.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace qze::test {

FlatBus::FlatBus() { log.reserve(1024); }

void FlatBus::load(u16 address, std::initializer_list<u8> bytes) {
    // The u16 address wraps, so bytes loaded past $FFFF go on at $0000.
    for (u8 b : bytes) memory[address++] = b;
}

void FlatBus::load(u16 address, const std::vector<u8>& bytes) {
    for (u8 b : bytes) memory[address++] = b;
}

// Low byte first: set_vector(0xFFFC, 0x0400) stores 00 at $FFFC and 04 at $FFFD.
void FlatBus::set_vector(u16 vector, u16 target) {
    memory[vector] = static_cast<u8>(target);
    memory[static_cast<u16>(vector + 1)] = static_cast<u8>(target >> 8);
}

bool FlatBus::load_image(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    in.read(reinterpret_cast<char*>(memory.data()), static_cast<std::streamsize>(memory.size()));
    // A longer file passes, with only its first 64 KB used; a short one has already overwritten
    // the start of memory when this returns false.
    return in.gcount() == static_cast<std::streamsize>(memory.size());
}

u8 FlatBus::read(u16 address) {
    u8 v = memory[address];
    if (recording) log.push_back(Access{READ, address, v, false, vector_pull_, 0});
    return v;
}

void FlatBus::write(u16 address, u8 value) {
    memory[address] = value;
    if (recording) log.push_back(Access{WRITE, address, value, false, vector_pull_, 0});
}

void FlatBus::idle() {
    if (recording) log.push_back(Access{IDLE, 0, 0, false, false, 0});
}

void FlatBus::on_cycle(const BusCycle& c) {
    if (!recording) return;
    while (reported_ < log.size() && log[reported_].kind == IDLE) ++reported_;
    if (reported_ >= log.size()) {
        // Only the first error is kept, as later mismatches often just follow from it.
        if (observer_error_.empty()) observer_error_ = "observer report without a bus access";
        return;
    }
    Access& a = log[reported_++];
    a.sync = c.sync;
    a.cycle = c.cycle;
    bool same = a.address == c.address && a.data == c.data && (a.kind == WRITE) == c.write &&
                a.vector_pull == c.vector_pull && !c.other_master && !c.word && c.bank == 0 &&
                c.status == 0 && c.kind == 0 && c.data_high == 0;
    if (!same && observer_error_.empty())
        observer_error_ = "observer saw a different cycle than the bus at " + format_access(a);
}

std::string format_access(const FlatBus::Access& a, bool with_data) {
    if (a.kind == FlatBus::IDLE) return "i";
    char text[16];
    std::snprintf(text, sizeof text, "%c%04x", a.kind == FlatBus::WRITE ? 'w' : 'r', a.address);
    std::string s = text;
    if (with_data) {
        std::snprintf(text, sizeof text, "=%02x", a.data);
        s += text;
    }
    if (a.sync) s += 's';
    if (a.vector_pull) s += 'v';
    return s;
}

std::string FlatBus::trace() const {
    std::string s;
    for (const Access& a : log) {
        if (!s.empty()) s += ' ';
        s += format_access(a);
    }
    return s;
}

std::string FlatBus::trace_like(std::string_view expected) const {
    std::istringstream in{std::string(expected)};
    std::string token;
    std::string s;
    for (const Access& a : log) {
        bool with_data = true;
        // Tokens pair with cycles by position. Against "r0400 r0401=05" the first cycle prints
        // without data and the second with it; cycles beyond the last token print in full, so
        // surplus ones show up in the comparison.
        if (in >> token) with_data = token.find('=') != std::string::npos;
        if (!s.empty()) s += ' ';
        s += format_access(a, with_data);
    }
    return s;
}

}  // namespace qze::test
