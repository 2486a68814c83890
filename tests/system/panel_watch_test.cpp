// The front panel card watches bus cycles only while it needs them. What it
// shows and what its comparator catches must not depend on that: the same
// story of halts, single steps, examines, breakpoints and program stops is
// told once with lamp sampling on throughout (the card sees every cycle)
// and once with it off, and every observation must agree.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "devices/ConsoleCard.h"
#include "system/session.h"
#include "tests/system/exercise_machines.h"

namespace qze::emu {
namespace {

using test::TempFolder;

// Drives one session and writes down what it sees as lines of text, so two tellings can be
// compared as strings. Nothing that names the sampling mode may go into the log, or the two would
// differ for that reason alone.
class Story {
public:
    Story(Session& s, bool sampling) : s_(s), sampling_(sampling) { s_.set_lamp_sampling(sampling); }

    // Logs the cycles asked for, those actually run, the stop reason and the running total, so a
    // stop that comes even one cycle late in one telling shows up here and in later lines.
    void run(u64 cycles) {
        Session::RunResult r = s_.run(cycles);
        std::string line = "run ";
        line += std::to_string(cycles);
        line += ": ";
        line += std::to_string(r.cycles);
        line += " reason ";
        line += std::to_string(r.reason);
        line += " at ";
        line += std::to_string(s_.cycles());
        add(line);
    }
    // The halted lamps, the latched cycle and the status register.
    void panel(const char* what) {
        ConsoleLamps l = s_.panel_lamps();
        std::string line = what;
        line += ": lamps";
        // Lamp brightness is a float; with the machine halted it is reduced to on or off at one
        // half.
        for (float f : l.lamps) line += f > 0.5f ? '1' : '0';
        for (float f : l.wide) line += f > 0.5f ? '1' : '0';
        line += " sampled ";
        line += std::to_string(l.sampled);
        add(line + latched());
    }
    // What the registers show while the machine runs.
    void registers(const char* what) {
        std::string line = what;
        line += ':';
        add(line + latched());
    }
    // Samples in both tellings, whatever their mode, so that the brightness of a running machine
    // can be compared to five decimals. The mode of the telling is restored at the end.
    void sampled_lamps() {
        s_.set_lamp_sampling(true);
        // The result is thrown away; the call closes the current interval. Without it the telling
        // that samples throughout would average over more than the 10,000 cycles below.
        s_.panel_lamps();
        run(10'000);
        ConsoleLamps l = s_.panel_lamps();
        std::string line = "sampled ";
        line += std::to_string(l.sampled);
        char buffer[16];
        for (float f : l.lamps) {
            std::snprintf(buffer, sizeof buffer, " %.5f", static_cast<double>(f));
            line += buffer;
        }
        add(line);
        s_.set_lamp_sampling(sampling_);
    }
    void memory(const char* what, u32 address) {
        std::string line = what;
        line += ' ';
        line += hex(s_.machine().peek_physical(address));
        add(line);
    }
    void arm(u32 address, u8 control) {
        // Control goes to zero first, so that a half-written address cannot match. The address
        // then goes into registers 8 to 10, low byte first: 0x000310 becomes 10, 03, 00.
        s_.write_console_reg(11, 0);
        for (u8 i = 0; i < 3; ++i) s_.write_console_reg(static_cast<u8>(8 + i), static_cast<u8>(address >> (8 * i)));
        s_.write_console_reg(11, control);
    }
    void add(const std::string& line) {
        log += line;
        log += '\n';
    }
    void add(const char* what, int value) {
        std::string line = what;
        line += ' ';
        line += std::to_string(value);
        add(line);
    }

    std::string log;

private:
    std::string latched() {
        std::string line = " latched";
        for (u8 reg = 16; reg <= 20; ++reg) {
            line += ' ';
            line += hex(s_.peek_console_reg(reg));
        }
        line += " status ";
        line += hex(s_.peek_console_reg(12));
        return line;
    }
    static std::string hex(u32 v) {
        char buffer[12];
        // Two digits is the minimum width, not a limit: a full u32 prints eight, which fits the
        // buffer.
        std::snprintf(buffer, sizeof buffer, "%02X", v);
        return buffer;
    }
    Session& s_;
    bool sampling_;
};

constexpr u8 BREAK_ON = ConsoleCard::BREAK_ON;
constexpr u8 FETCH = ConsoleCard::BREAK_FETCH;
constexpr u8 WRITE = ConsoleCard::BREAK_WRITE;
constexpr u8 NMI = ConsoleCard::BREAK_NMI;

// The panel's story; irq_entry is the physical address of the program's
// timer interrupt handler.
void tell(Story& t, Session& s, u32 irq_entry) {
    t.run(30'000);
    s.set_panel_switches(true, false);
    t.run(1'000);
    t.panel("halted");
    // The halt switch is still on, so KEY_CONT makes a single step and the machine halts again
    // within the cycles given.
    for (int i = 0; i < 3; ++i) {
        s.press_panel_keys(KEY_CONT);
        t.run(1'000);
        t.panel("stepped");
    }
    // The switches supply 0x311 for KEY_LOAD_ADRS. The first KEY_EXAM shows that address and the
    // second moves on to 0x312, which panel_examine then reads directly.
    s.set_switch_register(0x000311);
    s.press_panel_keys(KEY_LOAD_ADRS);
    s.press_panel_keys(KEY_EXAM);
    t.panel("examined");
    s.press_panel_keys(KEY_EXAM);
    t.panel("examined next");
    t.add("examine", s.panel_examine(0x000312, false));
    s.set_panel_switches(false, false);
    t.run(20'000);
    t.add("examine", s.panel_examine(0x000310, false));
    t.add("deposit", s.panel_deposit(0x0003F0, 0x42, false));
    t.memory("deposited", 0x3F0);
    t.sampled_lamps();

    // The cycle count is just an upper bound; the breakpoint is meant to end the run early.
    // Continuing and stopping again shows that the comparator stays armed after a hit.
    t.arm(0x000310, BREAK_ON | WRITE);
    t.run(3'000'000);
    t.panel("write breakpoint");
    s.press_panel_keys(KEY_CONT);
    t.run(3'000'000);
    t.panel("again");
    s.press_panel_keys(KEY_CONT);
    s.write_console_reg(12, 2);
    // With NMI added, a match interrupts the program and does not halt it. That is why registers()
    // is used next, and the program's count at 0x14 shows how often it happened.
    t.arm(0x000310, BREAK_ON | WRITE | NMI);
    t.run(100'000);
    t.registers("nmi breakpoint");
    t.memory("nmis", 0x14);
    t.arm(irq_entry, BREAK_ON | FETCH);
    t.run(1'000'000);
    t.panel("fetch breakpoint");
    s.press_panel_keys(KEY_CONT);
    t.run(200);
    t.registers("on from it");
    // Disarms the comparator, so that the next stop is the program's own.
    s.write_console_reg(11, 0);

    s.machine().write_physical(0x0F, 1);
    t.run(3'000'000);
    t.panel("program stop");
    s.press_panel_keys(KEY_CONT);
    t.run(50'000);
    // The lock goes on before the halt switch is thrown, so the switch must wait; after unlocking,
    // the machine halts without the switch being moved again.
    s.set_panel_lock(true);
    s.set_panel_switches(true, false);
    t.run(5'000);
    s.set_panel_lock(false);
    t.run(5'000);
    t.panel("halted after the lock");
    s.set_panel_switches(false, false);
    t.run(5'000);
    // The tick count sums up the whole story: a difference in timer interrupts anywhere along the
    // way would appear here.
    t.memory("ticks", 0x10);
}

// One row per machine under test. write puts the description and what it needs into the folder and
// returns the path to open.
struct Machine {
    const char* name;
    std::string (*write)(const TempFolder&);
    // The handler of the timer interrupt, from the program's vectors.
    u32 (*irq_entry)(Session&);
};

// Reads the vector low byte first, so 34 12 would give 0x1234, then maps it to a physical address,
// which is what the comparator is armed with.
u32 qz1_irq(Session& s) {
    u16 handler = static_cast<u16>(s.machine().peek(0xFFFE) | s.machine().peek(0xFFFF) << 8);
    return s.machine().physical_address(handler, false).shown;
}

u32 qz2_irq(Session& s) {
    // Entry 3 of the vectored interrupts: JML to the handler in bank FF.
    u32 entry = 0xFF0000 + 0xFF80 + 3 * 4;
    // The entry lies at 0xFFFF8C. Its first byte is the JML opcode, so the 24-bit target starts
    // one byte later, low byte first.
    u32 target = u32{s.machine().peek_long(entry + 1)} | u32{s.machine().peek_long(entry + 2)} << 8 |
                 u32{s.machine().peek_long(entry + 3)} << 16;
    return static_cast<u32>(s.machine().physical_address_long(target));
}

TEST(PanelWatch, WhatThePanelShowsDoesNotDependOnWatchingEveryCycle) {
    const Machine machines[] = {{"qz1", test::write_qz1_exercise, qz1_irq},
                                {"qz2", test::write_qz2_exercise, qz2_irq}};
    for (const Machine& m : machines) {
        SCOPED_TRACE(m.name);
        TempFolder dir;
        Session::Options options;
        options.description = m.write(dir);
        std::string logs[2];
        // Sampling is off in the first pass and on in the second. Each pass opens a fresh session
        // from the same description, so no state carries over.
        for (int sampling = 0; sampling < 2; ++sampling) {
            std::string error;
            auto s = Session::open(options, error);
            ASSERT_TRUE(s) << error;
            Story t(*s, sampling);
            tell(t, *s, m.irq_entry(*s));
            logs[sampling] = t.log;
            if (!sampling) {
                // A session has one of the two processors and the other pointer is null. The story
                // ends running with no breakpoint armed, so the card must have detached; if it
                // still watched, equal logs would prove nothing.
                CycleObserver* observer = s->cpu6502() ? s->cpu6502()->observer : s->cpu65816()->observer;
                EXPECT_EQ(observer, nullptr) << "nobody watches a running machine";
            }
        }
        EXPECT_EQ(logs[0], logs[1]);
    }
}

}  // namespace
}  // namespace qze::emu
