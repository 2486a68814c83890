/*
 * Runs the text debugger for two CPU families: a command line is split into words, matched against
 * help, added commands, quit, trace and the built-in commands in that order, and answered with
 * text. ConsoleOps holds the built-in commands as templates, and each console class supplies what
 * they call: address parsing, breakpoints, listings, byte access and register text. Arguments are
 * checked in full before a command touches the machine, so a refused line changes nothing. The
 * step command executes instructions here, while run only sets the halted and resume fields.
 */
#include "core/debug_console.h"

#include <cctype>
#include <cstdio>

#include "core/disassembler.h"
#include "core/text_scan.h"

namespace qze::emu {

namespace {

const char BAD_ARGUMENTS[] = "bad arguments; 'h' for help\n";

// The limit fits u32, so parse_count can test a u64 against it after each digit and narrow the
// result at the end.
constexpr u32 MAX_COUNT = 1'000'000'000;
constexpr u32 MAX_FETCH = 65'536;
constexpr u32 MAX_LIST = 10'000;
// Compared with the requested count, not with the steps done: step 33 lists no instructions at
// all, only the final registers.
constexpr u32 MAX_LISTED_STEPS = 32;
constexpr u32 INTERRUPT_EVERY = 4'096;

// A decimal count from 1 to MAX_COUNT filling the whole word; fallback when absent.
bool parse_count(const std::vector<std::string_view>& words, std::size_t index, u32 fallback, u32& count) {
    if (index >= words.size()) {
        count = fallback;
        return true;
    }
    std::string_view w = words[index];
    if (w.empty()) return false;
    u64 v = 0;
    for (char c : w) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<u64>(c - '0');
        // Testing inside the loop keeps long input from overflowing: v is at most 1,000,000,000
        // before the next digit, so the next value is at most 10,000,000,009, which a u64 holds
        // easily.
        if (v > MAX_COUNT) return false;
    }
    // Refuses "0" and "000", so step, fetch and list have at least one item to work on.
    if (v == 0) return false;
    count = static_cast<u32>(v);
    return true;
}

std::string format(const char* pattern, auto... values) {
    char buffer[256];
    int n = std::snprintf(buffer, sizeof buffer, pattern, values...);
    return std::string(buffer, n < 0 ? 0 : static_cast<std::size_t>(n));
}

std::string address16(u32 address) { return format("%04X", static_cast<unsigned>(address & 0xFFFF)); }
// The bank goes before the colon: 0x01FF00 becomes 01:FF00. Bits above 23 are dropped.
std::string address24(u32 address) {
    return format("%02X:%04X", static_cast<unsigned>((address >> 16) & 0xFF), static_cast<unsigned>(address & 0xFFFF));
}

// Upper case for a set bit, lower case for a clear one; fixed characters stay.
std::string flag_string(u8 p, const char* letters, u8 fixed_mask) {
    // The first letter stands for bit 7 and the last for bit 0. With "NV-BDIZC", fixed mask 0x20
    // and p = 0xA1, bits 7, 5 and 0 are set and the result is "Nv-bdizC"; the hyphen stays because
    // bit 5 is fixed.
    std::string s(letters);
    for (int i = 0; i < 8; ++i) {
        const u8 bit = static_cast<u8>(0x80 >> i);
        if (fixed_mask & bit) continue;
        s[i] = static_cast<char>((p & bit) ? std::toupper(s[i]) : std::tolower(s[i]));
    }
    return s;
}

const char* run_state_note(u32 state) {
    if (state == 1) return " (waiting: WAI)";
    if (state == 2) return " (stopped: STP)";
    return "";
}

// Rows of up to 16 bytes; peek(i) is the byte i places after start.
template <class Peek>
std::string dump_rows(u32 start, u32 n, bool wide, u32 mask, Peek peek) {
    // Rows start at start itself and are not aligned to 16. Only the row address is masked here,
    // so peek has to wrap its own address in the same way. A count of 0 gives an empty string.
    std::string out;
    for (u32 row = 0; row < n; row += 16) {
        std::string hex, text;
        for (u32 i = row; i < n && i < row + 16; ++i) {
            u8 b = peek(i);
            hex += format("%02X ", static_cast<unsigned>(b));
            // Bit 7 is ignored for the text column, so 0xC1 shows as "A" just like 0x41. Control
            // codes and 0x7F become dots, which keeps the output to one line per row.
            u8 c = b & 0x7F;
            text += (c >= 0x20 && c <= 0x7E) ? static_cast<char>(c) : '.';
        }
        u32 at = (start + row) & mask;
        // Sixteen bytes take 16 * 3 = 48 characters, so padding to 48 keeps the text column
        // aligned when the last row is short.
        out += wide ? format("%s  %-48s ", address24(at).c_str(), hex.c_str())
                    : format("%04X  %-48s ", static_cast<unsigned>(at & 0xFFFF), hex.c_str());
        out += text;
        out += '\n';
    }
    return out;
}

// The address, its bytes in a column of at least width, the label and the text.
template <class Peek>
std::string listing(const std::string& address, int length, std::size_t width, const std::string* label,
                    const std::string& text, Peek peek) {
    std::string bytes;
    for (int i = 0; i < length; ++i) bytes += format("%02X ", static_cast<unsigned>(peek(i)));
    // Only pads and does not cut. Each byte takes three characters, so a width of 9 lines up
    // instructions of up to three bytes, and 12 up to four.
    if (bytes.size() < width) bytes.resize(width, ' ');
    std::string out = address + "  " + bytes + " ";
    if (label) out += *label + ": ";
    return out + text + "\n";
}

std::string lower(std::string_view s) {
    std::string out(s);
    // The cast matters: std::tolower is undefined for a negative value, which a plain char above
    // 0x7F can be.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// "R=V" split at its first "=", the name in lower case.
bool register_setting(std::string_view word, std::string& name, std::string_view& value) {
    // Only the presence of "=" is checked. "A=" passes with an empty value, and it is left to the
    // caller to refuse unknown names and bad values.
    std::size_t eq = word.find('=');
    if (eq == std::string_view::npos) return false;
    name = lower(word.substr(0, eq));
    value = word.substr(eq + 1);
    return true;
}

}  // namespace

// ---- shared ----

// The commands both families run alike, over each console's primitives.
struct ConsoleOps {
    using Words = std::vector<std::string_view>;

    template <class Console>
    static std::string address_text(u32 address) {
        return Console::WIDE ? address24(address) : address16(address);
    }

    // Records where the machine stopped and returns the reason with the registers. It marks the
    // console halted as a side effect, so it is more than a formatter.
    template <class Console>
    static std::string halt_banner(Console& c, std::string_view reason) {
        c.halted = true;
        c.halted_at = c.current_pc();
        return "halted (" + std::string(reason) + ")\n" + c.register_text();
    }

    // Executes up to n instructions and returns their listing, if n is small enough, followed by
    // the registers. An early stop by a breakpoint or an interruption adds a line with the number
    // of instructions done.
    template <class Console>
    static std::string step(Console& c, const Words& words) {
        u32 n;
        if (words.size() > 2 || !parse_count(words, 1, 1, n)) return BAD_ARGUMENTS;
        std::string out;
        for (u32 done = 0; done < n; ++done) {
            // The stop checks are skipped before the first instruction; otherwise stepping away
            // from an address with a breakpoint would stop at once without progress.
            if (done > 0) {
                // Breakpoints count only while run_state is 0, so a CPU held by WAI or STP on such
                // an address does not end the stepping.
                if (c.cpu->run_state == 0 && c.breaks_at(c.current_pc())) {
                    out += "break at " + address_text<Console>(c.current_pc()) +
                           format(" after %u instruction(s)\n", static_cast<unsigned>(done));
                    break;
                }
                // Polled at 4,096 steps, 8,192 steps and so on, which lets a huge count be cut
                // short without a call per instruction. The callback may be unset.
                if (done % INTERRUPT_EVERY == 0 && c.interrupt_check && c.interrupt_check()) {
                    out += format("interrupted after %u instruction(s)\n", static_cast<unsigned>(done));
                    break;
                }
            }
            // Listed before execution, because the step moves the PC and may change the bytes in
            // memory.
            if (n <= MAX_LISTED_STEPS) out += c.listing_at(c.current_pc(), nullptr);
            c.cpu->step();
            // Interrupt requests are the only thing taken here; NMIs wait for the run loop.
            if (c.after_step)
                c.after_step();
            else if (c.bus->service())
                c.cpu->irq();
        }
        // Set again after the loop so that halted_at matches the PC that the register text shows.
        c.halted_at = c.current_pc();
        return out + c.register_text();
    }

    // Shared by the CPU view and the physical view; the peek argument decides which one is read.
    // Each address is masked after adding i, so a range running past the top continues at 0, in
    // step with the row addresses from dump_rows.
    template <class Console, class Peek>
    static std::string fetch(Console& c, const Words& words, Peek peek) {
        u32 address, n;
        if (words.size() < 2 || words.size() > 3 || !c.parse_address(words[1], address) ||
            !parse_count(words, 2, 16, n) || n > MAX_FETCH)
            return BAD_ARGUMENTS;
        return dump_rows(address, n, Console::WIDE, Console::MASK,
                         [&](u32 i) { return peek((address + i) & Console::MASK); });
    }

    template <class Console>
    static std::string store(Console& c, const Words& words) {
        u32 address;
        if (words.size() < 3 || !c.parse_address(words[1], address)) return BAD_ARGUMENTS;
        // All bytes are parsed before the first write, so one bad word leaves memory as it was.
        std::vector<u8> bytes;
        for (std::size_t i = 2; i < words.size(); ++i) {
            u32 v;
            if (!parse_hex(words[i], 0xFF, v)) return "bad byte " + quote_input(words[i]) + "\n";
            bytes.push_back(static_cast<u8>(v));
        }
        c.write_bytes(address, bytes);
        // The answer is read back, not echoed from the input, so a byte that did not take the
        // write shows its actual content.
        return dump_rows(address, static_cast<u32>(bytes.size()), Console::WIDE, Console::MASK,
                         [&](u32 i) { return c.peek_byte((address + i) & Console::MASK); });
    }

    template <class Console>
    static std::string list(Console& c, const Words& words) {
        // parse_address overwrites this default when an address is given. The first argument is
        // taken as the address, so "l 10" lists 8 instructions from hex 10; a count needs an
        // address before it.
        u32 address = c.current_pc();
        u32 n;
        if (words.size() > 3 || (words.size() > 1 && !c.parse_address(words[1], address)) ||
            !parse_count(words, 2, 8, n) || n > MAX_LIST)
            return BAD_ARGUMENTS;
        std::string out;
        for (u32 i = 0; i < n; ++i) {
            int length = 1;
            // listing_at reports the length of the instruction it decoded, and list_next uses it
            // to find the next one. Starting in the middle of an instruction therefore shifts the
            // lines that follow.
            out += c.listing_at(address, &length);
            address = c.list_next(address, length);
        }
        return out;
    }

    template <class Console>
    static std::string breakpoint(Console& c, const Words& words) {
        if (words.size() == 1) {
            std::string out;
            for (u32 a : c.breakpoint_list()) {
                out += address_text<Console>(a);
                if (const std::string* name = c.labels ? c.labels->name_at(a) : nullptr) out += "  " + *name;
                out += '\n';
            }
            return out.empty() ? "no breakpoints\n" : out;
        }
        u32 address;
        if (words.size() != 2 || !c.parse_address(words[1], address)) return BAD_ARGUMENTS;
        // The result is ignored on purpose of the answer: setting a breakpoint that already exists
        // gives the same reply as a new one.
        c.add_breakpoint(address);
        return "break at " + address_text<Console>(address) + "\n";
    }

    template <class Console>
    static std::string remove(Console& c, const Words& words) {
        if (words.size() != 2) return BAD_ARGUMENTS;
        // Tested before address parsing, so "all" cannot be used here as the name of a label.
        if (words[1] == "all") {
            c.clear_breakpoints();
            return "no breakpoints\n";
        }
        u32 address;
        if (!c.parse_address(words[1], address)) return BAD_ARGUMENTS;
        if (!c.remove_breakpoint(address)) return "no breakpoint at " + address_text<Console>(address) + "\n";
        return "deleted " + address_text<Console>(address) + "\n";
    }

    // The commands of both families; false when the word names none of them.
    template <class Console>
    static bool builtin(Console& c, const Words& words, std::string& answer) {
        // Needs at least one word; command() returns early on a blank line before it gets here.
        const std::string_view w = words[0];
        if (w == "r" || w == "run") {
            c.halted = false;
            // A CPU held by WAI or STP has a nonzero run_state, so resume is false for it.
            c.resume = c.cpu->run_state == 0;
            answer = "running\n";
        } else if (w == "s" || w == "step") {
            answer = step(c, words);
        } else if (w == "x" || w == "regs") {
            answer = words.size() == 1 ? c.register_text() : c.set_registers(words);
        } else if (w == "f" || w == "fetch") {
            answer = fetch(c, words, [&](u32 a) { return c.peek_byte(a); });
        } else if (w == "st" || w == "store") {
            answer = store(c, words);
        } else if (w == "l" || w == "list") {
            answer = list(c, words);
        } else if (w == "b" || w == "break") {
            answer = breakpoint(c, words);
        } else if (w == "d" || w == "delete") {
            answer = remove(c, words);
        } else if (w == "reset") {
            // The bus is put in its power-on state first, because the reset sequence of these CPUs
            // fetches its start address from memory.
            c.bus->power_on();
            c.cpu->reset();
            answer = c.register_text();
        } else {
            return false;
        }
        return true;
    }
};

std::string DebugConsoleBase::help_text() const {
    std::string text = base_help();
    std::string added;
    for (const ConsoleCommand& c : commands) {
        added += c.help;
        // Adds the newline that a command's help text may lack, so the next entry begins on its
        // own line.
        if (added.empty() || added.back() != '\n') added += '\n';
    }
    // Added help goes just above the quit line, leaving quit and the notes on number formats last.
    // If a base text has no such line, the additions go at the end.
    std::size_t at = text.rfind("q  quit");
    text.insert(at == std::string::npos ? text.size() : at, added);
    return text;
}

// The order of the tests sets priority: an added command can replace quit, trace or a built-in
// such as "s", but not "h", "help" or "?". The first added command with a matching name wins.
// Names are compared with case.
std::string DebugConsoleBase::command(std::string_view line) {
    const Words words = split_words(line);
    if (words.empty()) return {};
    const std::string_view first = words[0];
    if (first == "h" || first == "help" || first == "?") return help_text();
    for (const ConsoleCommand& c : commands) {
        if (c.name != first) continue;
        if (c.run_line) {
            // Gives the offset just past the command word. The subtraction is valid only because
            // the words are views into line; copies would break it.
            std::size_t at = static_cast<std::size_t>(first.data() + first.size() - line.data());
            // Drops a single separator and keeps the rest as typed: "say  hi" with two spaces
            // passes " hi" with one.
            if (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
            std::string_view rest = line.substr(at);
            while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n')) rest.remove_suffix(1);
            return c.run_line(std::string(rest));
        }
        // The handlers are tried as run_line, run_words, then run. The words are copied into
        // strings, without the command name. A command with only run refuses extra words.
        if (c.run_words) return c.run_words(std::vector<std::string>(words.begin() + 1, words.end()));
        if (c.run && words.size() == 1) return c.run();
        return BAD_ARGUMENTS;
    }
    if (first == "q" || first == "quit") {
        quit = true;
        return {};
    }
    if (first == "t" || first == "trace") return trace_command(words);
    std::string answer;
    if (builtin(words, answer)) return answer;
    return "unknown command " + quote_input(first) + "; 'h' for help\n";
}

// Without an argument it only reports the state. The method is const, yet "on" and "off" change
// the trace object it points to.
std::string DebugConsoleBase::trace_command(const Words& words) const {
    if (!trace) return "no bus trace (start with --trace FILE)\n";
    if (words.size() > 2) return BAD_ARGUMENTS;
    if (words.size() == 2) {
        if (words[1] == "on")
            trace->enabled = true;
        else if (words[1] == "off")
            trace->enabled = false;
        else
            return BAD_ARGUMENTS;
    }
    return format("trace %s, %llu cycles written\n", trace->enabled ? "on" : "off",
                  static_cast<unsigned long long>(trace->count));
}

// ---- 6502 family ----

const char* DebugConsole::base_help() const {
    // Keep the "q  quit" spelling, with its two spaces, in both base texts: help_text() searches
    // for it to place the added commands.
    return "r  run                 leave the debugger and run\n"
           "s  step [N]            execute N instructions (default 1)\n"
           "f  fetch ADDR [N]      show N bytes (default 16); no side effects\n"
           "st store ADDR BYTE...  write bytes as the CPU would (ROM stays read-only)\n"
           "x  regs [R=V ...]      show registers, or set A X Y S P PC\n"
           "l  list [ADDR] [N]     disassemble N instructions (default 8) from ADDR (default PC)\n"
           "b  break [ADDR]        set a breakpoint, or list them\n"
           "d  delete ADDR|all     remove breakpoints\n"
           "t  trace on|off        pause or resume the bus trace\n"
           "   reset               run the CPU's reset sequence (devices keep their state)\n"
           "q  quit                end the emulator\n"
           "Addresses and values are hex ($ optional) or labels; `$` forces hex. Counts are decimal.\n";
}

bool DebugConsole::builtin(const Words& words, std::string& answer) {
    return ConsoleOps::builtin(*this, words, answer);
}

std::string DebugConsole::halt_banner(std::string_view reason) { return ConsoleOps::halt_banner(*this, reason); }

bool DebugConsole::add_breakpoint(u16 address) {
    if (breakpoints.test(address)) return false;
    breakpoints.set(address);
    return true;
}

bool DebugConsole::remove_breakpoint(u32 address) {
    // Checked first so that the caller can tell a removed breakpoint from one that was not set.
    if (!breaks_at(address)) return false;
    breakpoints.reset(address & MASK);
    return true;
}

std::vector<u32> DebugConsole::breakpoint_list() const {
    std::vector<u32> list;
    // Scans the whole address space, so the list comes out in ascending order. The u32 index can
    // go past MASK and end the loop.
    for (u32 a = 0; a <= MASK; ++a)
        if (breakpoints.test(a)) list.push_back(a);
    return list;
}

bool DebugConsole::parse_address(std::string_view text, u32& address) const {
    // Parses into a 16-bit value first and leaves address untouched on failure.
    u16 a;
    if (!parse_address_16(labels, text, a)) return false;
    address = a;
    return true;
}

void DebugConsole::write_bytes(u32 address, const std::vector<u8>& bytes) {
    // Writes go through the bus in ascending order, and the cast wraps the address from FFFF to
    // 0000.
    for (std::size_t i = 0; i < bytes.size(); ++i) bus->write(static_cast<u16>(address + i), bytes[i]);
}

std::string DebugConsole::listing_line(u16 address, int* length) {
    // The CPU variant selects the instruction set, so the same bytes can decode differently on the
    // two chips. The bytes for the column are read with peek.
    Disassembly d = disassemble_6502(cpu->variant == Cpu::W65C02S, *bus, address, labels);
    if (length) *length = d.length;
    return listing(address16(address), d.length, 9, labels ? labels->name_at(address) : nullptr, d.text,
                   [&](int i) { return bus->peek(static_cast<u16>(address + i)); });
}

// Ends with the listing of the instruction at the PC, which is the next one to execute.
std::string DebugConsole::register_text() {
    return format("PC=%04X A=%02X X=%02X Y=%02X S=%02X P=%02X %s cycles=%llu%s\n", unsigned{cpu->PC},
                  unsigned{cpu->A}, unsigned{cpu->X}, unsigned{cpu->Y}, unsigned{cpu->S}, unsigned{cpu->P},
                  flag_string(cpu->P, "NV-BDIZC", 0x20).c_str(), static_cast<unsigned long long>(cpu->cycles),
                  run_state_note(cpu->run_state)) +
           listing_line(cpu->PC);
}

std::string DebugConsole::set_registers(const Words& words) {
    struct Setting {
        u8* reg8;
        u16* pc;
        u32 value;
    };
    // Settings are collected first and applied in a second pass, so "A=12 Q=1" changes nothing. If
    // a register is named twice, the last value wins.
    std::vector<Setting> settings;
    for (std::size_t i = 1; i < words.size(); ++i) {
        std::string name;
        std::string_view text;
        Setting s{nullptr, nullptr, 0};
        bool ok = register_setting(words[i], name, text);
        if (ok && name == "pc") {
            s.pc = &cpu->PC;
            ok = parse_address(text, s.value);
        } else if (ok) {
            // An unknown name yields a null pointer, which fails the test below before a value is
            // parsed.
            s.reg8 = name == "a"   ? &cpu->A
                     : name == "x" ? &cpu->X
                     : name == "y" ? &cpu->Y
                     : name == "s" ? &cpu->S
                     : name == "p" ? &cpu->P
                                   : nullptr;
            ok = s.reg8 && parse_hex(text, 0xFF, s.value);
        }
        if (!ok) return "bad register setting " + quote_input(words[i]) + " (want e.g. A=12 or PC=FF00)\n";
        settings.push_back(s);
    }
    for (const Setting& s : settings) {
        if (s.reg8) *s.reg8 = static_cast<u8>(s.value);
        if (s.pc) *s.pc = static_cast<u16>(s.value);
    }
    // Bit 5 reads 1 and B exists only on the stack.
    cpu->P = static_cast<u8>((cpu->P & 0xCF) | 0x20);
    return register_text();
}

// ---- W65C816S ----

const char* DebugConsole816::base_help() const {
    return "r  run                 leave the debugger and run\n"
           "s  step [N]            execute N instructions (default 1)\n"
           "f  fetch ADDR [N]      show N bytes (default 16) as the CPU sees them now; no side effects\n"
           "fp fetch-physical ADDR [N]  the same at a physical address (A0-A23)\n"
           "st store ADDR BYTE...  write bytes as the CPU would (ROM stays read-only)\n"
           "x  regs [R=V ...]      show registers, or set C X Y S D DBR PBR P E PC\n"
           "l  list [ADDR] [N]     disassemble N instructions (default 8) from ADDR (default PBR:PC)\n"
           "b  break [ADDR]        set a breakpoint, or list them\n"
           "d  delete ADDR|all     remove breakpoints\n"
           "t  trace on|off        pause or resume the bus trace\n"
           "   reset               run the CPU's reset sequence (devices keep their state)\n"
           "q  quit                end the emulator\n"
           "Addresses are 24 bits: hex ($ optional, up to 6 digits), BB:AAAA, or labels; `$` forces hex.\n"
           "Values are hex; counts decimal.\n";
}

bool DebugConsole816::builtin(const Words& words, std::string& answer) {
    // Handled before the shared commands because only this family separates physical addresses
    // from the CPU's view.
    if (words[0] == "fp" || words[0] == "fetch-physical") {
        answer = ConsoleOps::fetch(*this, words, [&](u32 a) { return bus->peek_physical(a); });
        return true;
    }
    return ConsoleOps::builtin(*this, words, answer);
}

std::string DebugConsole816::halt_banner(std::string_view reason) {
    return ConsoleOps::halt_banner(*this, reason);
}

// insert() reports whether the address was new, so a duplicate returns false.
bool DebugConsole816::add_breakpoint(u32 address) { return breakpoints.insert(address & MASK).second; }

bool DebugConsole816::parse_address(std::string_view text, u32& address) const {
    return parse_address_24(labels, text, address);
}

void DebugConsole816::write_bytes(u32 address, const std::vector<u8>& bytes) {
    // Marks the writes as data cycles and carries the current E state, as the bus call takes both
    // in one value.
    const u8 kind = static_cast<u8>(KIND_VDA | (cpu->E ? KIND_E : 0));
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bus->write_cycle((address + static_cast<u32>(i)) & MASK, bytes[i], kind);
    // A write the bridge refused must not abort the next instruction.
    bus->take_abort();
}

std::string DebugConsole816::listing_line(u32 address, int* length) {
    // The M and X states decide the length of immediate operands: A9 takes two bytes with an 8-bit
    // accumulator and three with a 16-bit one. A listing uses the current states throughout and
    // does not follow REP or SEP in the listed code.
    Disassembly d = disassemble_65816(*bus, address, m8(), x8(), labels);
    if (length) *length = d.length;
    return listing(address24(address), d.length, 12, labels ? labels->name_at(address) : nullptr, d.text,
                   [&](int i) { return peek_byte(list_next(address, i)); });
}

std::string DebugConsole816::register_text() {
    const u32 pc = current_pc();
    Disassembly d = disassemble_65816(*bus, pc, m8(), x8(), labels);
    // In emulation mode bits 5 and 4 are not shown as M and X, so mask 0x30 keeps "1" and "-"
    // fixed; in native mode all eight letters follow their bits.
    return format("PC=%02X:%04X C=%04X X=%04X Y=%04X S=%04X D=%04X DBR=%02X P=%02X %s E=%d cycles=%llu%s\n",
                  unsigned{cpu->PBR}, unsigned{cpu->PC}, unsigned{cpu->C}, unsigned{cpu->X}, unsigned{cpu->Y},
                  unsigned{cpu->S}, unsigned{cpu->D}, unsigned{cpu->DBR}, unsigned{cpu->P},
                  (cpu->E ? flag_string(cpu->P, "NV1-DIZC", 0x30) : flag_string(cpu->P, "NVMXDIZC", 0)).c_str(),
                  int{cpu->E}, static_cast<unsigned long long>(cpu->cycles), run_state_note(cpu->run_state)) +
           listing(address24(pc), d.length, 12, nullptr, d.text, [&](int i) { return peek_byte(list_next(pc, i)); });
}

std::string DebugConsole816::set_registers(const Words& words) {
    struct Setting {
        u16* reg16;
        u8* reg8;
        u32 value;
        bool bank;  // pc: PBR takes the bank too
    };
    // As in the other console, everything is parsed before anything is applied, so one bad word
    // leaves the registers alone.
    std::vector<Setting> settings;
    for (std::size_t i = 1; i < words.size(); ++i) {
        std::string name;
        std::string_view text;
        Setting s{nullptr, nullptr, 0, false};
        bool ok = register_setting(words[i], name, text);
        // The empty branch keeps ok false and skips the name tests, so a word without "=" reaches
        // the error return below.
        if (!ok) {
        } else if (name == "pc") {
            s.reg16 = &cpu->PC;
            ok = parse_address(text, s.value);
            // The bank changes only when the text gives one. PC=1000 keeps PBR, PC=FF:1000 sets it
            // to FF, and PC=00:1000 sets it to 00, which the colon test catches because the value
            // alone is below 0x10000.
            s.bank = s.value > 0xFFFF || text.find(':') != std::string_view::npos;
        } else if (name == "e") {
            s.reg8 = &cpu->E;
            ok = text == "0" || text == "1";
            s.value = text == "1";
        } else if (name == "dbr" || name == "pbr" || name == "p") {
            s.reg8 = name == "dbr" ? &cpu->DBR : name == "pbr" ? &cpu->PBR : &cpu->P;
            ok = parse_hex(text, 0xFF, s.value);
        } else {
            // "a" is another name for the full 16-bit C, so A=12 sets C to 0012 and clears its
            // high byte.
            s.reg16 = name == "c" || name == "a" ? &cpu->C
                      : name == "x"              ? &cpu->X
                      : name == "y"              ? &cpu->Y
                      : name == "s"              ? &cpu->S
                      : name == "d"              ? &cpu->D
                                                 : nullptr;
            ok = s.reg16 && parse_hex(text, 0xFFFF, s.value);
        }
        if (!ok)
            return "bad register setting " + quote_input(words[i]) + " (want e.g. C=1234, P=30, E=0 or PC=FF:1000)\n";
        settings.push_back(s);
    }
    // Applied in the order typed: PBR=05 PC=02:1000 ends with PBR at 02, and the reverse order
    // ends with 05.
    for (const Setting& s : settings) {
        if (s.reg8) *s.reg8 = static_cast<u8>(s.value);
        if (s.reg16) *s.reg16 = static_cast<u16>(s.value);
        if (s.bank) cpu->PBR = static_cast<u8>(s.value >> 16);
    }
    // These corrections run after all settings, so the order of E, P, S and the index registers on
    // the line does not matter. With E=1, S=1234 becomes 0134 and P=00 becomes 30.
    if (cpu->E) {
        // The chip has no 16-bit registers in emulation mode.
        cpu->P |= Cpu::FLAG_M | Cpu::FLAG_X;
        cpu->S = static_cast<u16>(0x0100 | (cpu->S & 0xFF));
    }
    // Index registers are 8 bits wide in emulation mode or when the X flag is set, so their high
    // bytes must be zero: X=1234 with P=10 ends as 0034.
    if (cpu->E || (cpu->P & Cpu::FLAG_X)) {
        cpu->X &= 0xFF;
        cpu->Y &= 0xFF;
    }
    return register_text();
}

}  // namespace qze::emu
