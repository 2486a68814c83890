// Text debugger consoles for a command-line front end: one command line in,
// the text to show out. The front end owns the console, runs the machine
// between commands and reads the flags; it may add commands of its own
// (devices such as the video card offer them).
#pragma once

#include <bitset>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/cpu6502.h"
#include "core/cpu65816.h"
#include "core/decoder.h"
#include "core/labels.h"
#include "core/trace_writer.h"
#include "core/types.h"

namespace qze::emu {

struct ConsoleCommand {
    std::string name;
    std::string help;
    std::function<std::string()> run;
    std::function<std::string(const std::vector<std::string>&)> run_words;
    std::function<std::string(const std::string&)> run_line;
};

// What both consoles share: the flags, the hooks, the added commands and
// the command language; the processor families differ in the commands.
class DebugConsoleBase {
public:
    DebugConsoleBase(const LabelTable* labels_, BusTrace* trace_) : labels(labels_), trace(trace_) {}
    virtual ~DebugConsoleBase() = default;

    std::string command(std::string_view line);
    std::string help_text() const;

    const LabelTable* labels = nullptr;
    BusTrace* trace = nullptr;
    // Called after every stepped instruction instead of the decoder's event service.
    std::function<void()> after_step;
    // True when the user asked to interrupt a long step; asked every 4,096 instructions.
    std::function<bool()> interrupt_check;
    std::vector<ConsoleCommand> commands;
    bool halted = false;
    bool quit = false;
    bool resume = false;

protected:
    using Words = std::vector<std::string_view>;
    friend struct ConsoleOps;

    virtual const char* base_help() const = 0;
    // The answer of a built-in command, or false when there is none of that name.
    virtual bool builtin(const Words& words, std::string& answer) = 0;
    std::string trace_command(const Words& words) const;
};

class DebugConsole final : public DebugConsoleBase {
public:
    using Cpu = Cpu6502Core<Decoder>;

    DebugConsole(Cpu* cpu_, Decoder* bus_, const LabelTable* labels_ = nullptr, BusTrace* trace_ = nullptr)
        : DebugConsoleBase(labels_, trace_), cpu(cpu_), bus(bus_) {}

    std::string halt_banner(std::string_view reason);
    bool add_breakpoint(u16 address);
    std::string register_text();
    std::string listing_line(u16 address, int* length = nullptr);

    Cpu* cpu;
    Decoder* bus;
    std::bitset<0x10000> breakpoints;
    u16 halted_at = 0;

private:
    friend struct ConsoleOps;
    static constexpr bool WIDE = false;
    static constexpr u32 MASK = 0xFFFF;

    const char* base_help() const override;
    bool builtin(const Words& words, std::string& answer) override;
    std::string set_registers(const Words& words);
    u32 current_pc() const { return cpu->PC; }
    bool parse_address(std::string_view text, u32& address) const;
    u32 list_next(u32 address, int length) const { return (address + static_cast<u32>(length)) & MASK; }
    u8 peek_byte(u32 address) { return bus->peek(static_cast<u16>(address)); }
    void write_bytes(u32 address, const std::vector<u8>& bytes);
    std::string listing_at(u32 address, int* length) { return listing_line(static_cast<u16>(address), length); }
    bool breaks_at(u32 address) const { return breakpoints.test(address & MASK); }
    bool remove_breakpoint(u32 address);
    void clear_breakpoints() { breakpoints.reset(); }
    std::vector<u32> breakpoint_list() const;
};

class DebugConsole816 final : public DebugConsoleBase {
public:
    using Cpu = Cpu65816Core<Decoder>;

    DebugConsole816(Cpu* cpu_, Decoder* bus_, const LabelTable* labels_ = nullptr, BusTrace* trace_ = nullptr)
        : DebugConsoleBase(labels_, trace_), cpu(cpu_), bus(bus_) {}

    std::string halt_banner(std::string_view reason);
    bool add_breakpoint(u32 address);
    std::string register_text();
    std::string listing_line(u32 address, int* length = nullptr);

    Cpu* cpu;
    Decoder* bus;
    std::set<u32> breakpoints;
    u32 halted_at = 0;

private:
    friend struct ConsoleOps;
    static constexpr bool WIDE = true;
    static constexpr u32 MASK = 0xFFFFFF;

    const char* base_help() const override;
    bool builtin(const Words& words, std::string& answer) override;
    std::string set_registers(const Words& words);
    bool m8() const { return cpu->E || (cpu->P & Cpu::FLAG_M); }
    bool x8() const { return cpu->E || (cpu->P & Cpu::FLAG_X); }
    u32 current_pc() const { return u32{cpu->PBR} << 16 | cpu->PC; }
    bool parse_address(std::string_view text, u32& address) const;
    // Listings wrap within the bank.
    u32 list_next(u32 address, int length) const {
        return (address & 0xFF0000) | ((address + static_cast<u32>(length)) & 0xFFFF);
    }
    u8 peek_byte(u32 address) { return bus->peek_long(address & MASK); }
    void write_bytes(u32 address, const std::vector<u8>& bytes);
    std::string listing_at(u32 address, int* length) { return listing_line(address, length); }
    bool breaks_at(u32 address) const { return breakpoints.count(address & MASK) != 0; }
    bool remove_breakpoint(u32 address) { return breakpoints.erase(address & MASK) != 0; }
    void clear_breakpoints() { breakpoints.clear(); }
    std::vector<u32> breakpoint_list() const { return {breakpoints.begin(), breakpoints.end()}; }
};

}  // namespace qze::emu
