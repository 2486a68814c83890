// Label files come from users and from beside downloaded ROMs: read any text
// as one, then use the table the way the debugger does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/disassembler.h"
#include "core/labels.h"

namespace {

using namespace qze::emu;

// Side-effect-free memory of a repeating pattern taken from the input.
class PatternBus final : public Bus {
public:
    // Keeps a view and no copy, so the input must outlive the bus.
    explicit PatternBus(std::string_view bytes) : bytes_(bytes) {}
    u8 read(u16 address) override { return peek(address); }
    void write(u16, u8) override {}
    void poke(u16, u8) override {}
    u8 peek(u16 address) override { return peek_long(address); }
    void idle() override {}
    void vector_pull(bool) override {}
    u32 wait_cycles() override { return 0; }
    u8 read_long(u32 address) override { return peek_long(address); }
    void write_long(u32, u8) override {}
    u8 peek_long(u32 address) override {
        // Addresses wrap around the input: with 5 bytes, address 7 reads byte 2. The empty case is
        // split off because a remainder by zero is undefined.
        return bytes_.empty() ? 0 : static_cast<u8>(bytes_[address % bytes_.size()]);
    }
    u8 read_cycle(u32 address, u8) override { return peek_long(address); }
    void write_cycle(u32, u8, u8) override {}
    bool take_abort() override { return false; }

private:
    std::string_view bytes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    LabelTable labels;
    std::string error;
    bool ok = labels.load_text(text, "fuzz.lbl", error);
    // Searching backwards from position 0 can match just at the front, so this tests for a prefix.
    // After a refused file the table is still checked below.
    if (!ok && error.rfind("fuzz.lbl:", 0) != 0) std::abort();

    // The two maps must agree whatever the file held.
    for (const auto& [address, name] : labels.addresses()) {
        u32 back = 0;
        if (address > 0xFFFFFF || !labels.find(name, back)) std::abort();
    }
    for (const auto& [name, address] : labels.names()) {
        u32 found = 0;
        // A name starting with a dollar sign may fail to parse as an address; any other name in
        // the table has to resolve.
        if (!parse_address_24(&labels, name, found) && name.front() != '$') std::abort();
        u16 short_address = 0;
        parse_address_16(&labels, name, short_address);
        const std::string* first = labels.name_at(address);
        if (!first) std::abort();
        PatternBus bus(text);
        // Low address bits choose the processor modes, so an input repeats exactly: 0x8003 sets
        // both flags here and leaves the 6502 choice below at zero. Instruction lengths must stay
        // within 1 to 4 bytes here and 1 to 3 there.
        Disassembly d = disassemble_65816(bus, address, address & 1, address & 2, &labels);
        if (d.length < 1 || d.length > 4) std::abort();
        d = disassemble_6502(address & 4, bus, static_cast<u16>(address), &labels);
        if (d.length < 1 || d.length > 3) std::abort();
    }
    return 0;
}
