// What is typed or pasted into a PIA or ACIA terminal, as the program on the
// board gets it: no faster than it echoes, held back by the RTS line the
// description names, and with the user's delays; a paste into a board that
// reads its ACIA into a ring of its own arrives whole at 1, 4 and 20 MHz.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "system/qze.h"
#include "system/session.h"
#include "tests/support/temp_folder.h"
#include "tests/system/ring_board.h"

using namespace qze::emu;
using test::TempFolder;

namespace {

// ---- a paste into the ring board ----

struct Paste {
    const char* name;
    int mhz;
    int lines;     // BASIC lines, then
    int deposits;  // deposit lines
    bool pace;
    uint32_t char_ms, line_ms;
    const char* rts;  // the terminal's rts=, or ""
    bool whole;       // false: the program's ring overflows
    int listed = 0;  // 1: LIST between the lines and the deposits; 2: and the same lines again after it
};
void PrintTo(const Paste& p, std::ostream* os) { *os << p.name; }

// The lines' echoes as the board gives them, and the listing: a deposit's
// line ends with the prompt.
std::string echoes(int lines, int deposits, int listed) {
    std::string text, program;
    for (int i = 1; i <= lines; ++i) program += test::basic_line(i) + "\r\n";
    text = program;
    if (listed) text += "LIST\r\n" + program + ">";
    if (listed == 2) text += program;
    std::string deposited = test::deposit_lines(deposits);
    for (size_t at = 0; at < deposited.size(); at = deposited.find('\r', at) + 1)
        text += deposited.substr(at, deposited.find('\r', at) - at) + "\r\n>";
    return text;
}

class RingBoard : public testing::TestWithParam<Paste> {};

// A hundred lines take some 15 s of the machine's time; at 20 MHz that is
// 300 million cycles, so there the paste is 20 lines, still four times what
// the ring holds.
const Paste PASTES[] = {
    {"PacedAt1MHz", 1, 100, 32, true, 0, 0, "", true},
    {"PacedAt4MHz", 4, 100, 32, true, 0, 0, "", true},
    {"PacedAt20MHz", 20, 20, 8, true, 0, 0, "", true},
    {"HeldBackByRtsOnAViaPinAt1MHz", 1, 100, 32, false, 0, 0, "ports.PB0", true},
    {"HeldBackByRtsOnAViaPinAt20MHz", 20, 20, 8, false, 0, 0, "ports.PB0", true},
    {"DelayedAfterEachCharacterAndLine", 1, 10, 4, false, 2, 100, "", true},
    {"NeitherPacedNorHeldBack", 1, 10, 32, false, 0, 0, "", false},
    // A listing is no echo, even of the lines that follow it.
    {"PacedBehindAListing", 1, 20, 32, true, 0, 0, "", true, 1},
    {"PacedBehindAListingOfTheLinesThatFollow", 1, 20, 32, true, 0, 0, "", true, 2},
};
INSTANTIATE_TEST_SUITE_P(Pastes, RingBoard, testing::ValuesIn(PASTES),
                         [](const testing::TestParamInfo<Paste>& info) { return info.param.name; });

TEST_P(RingBoard, APasteAtOnceIsStoredWholeLineByLine) {
    const Paste& p = GetParam();
    TempFolder dir;
    QzeHandle* h = qze_create();
    ASSERT_TRUE(qze_open(h, test::write_ring_board(dir, p.mhz, p.rts).c_str(), nullptr, nullptr)) << qze_error(h);
    qze_set_type_pacing(h, p.pace, p.char_ms, p.line_ms);
    const uint64_t hz = qze_native_hz(h), slice = hz / 100;
    std::string out;
    auto run = [&] {
        qze_run(h, slice);
        size_t n = 0;
        const char* text = qze_take_output(h, &n);
        out.append(text, n);
        return n;
    };
    while (out.find('>') == std::string::npos && qze_cycles(h) < hz) run();
    ASSERT_EQ(out, "RING BOARD\r\n>");
    out.clear();

    const std::string program = test::basic_program(p.lines);
    const std::string paste = program + (p.listed ? "LIST\r" : "") + (p.listed == 2 ? program : "") +
                              test::deposit_lines(p.deposits);
    qze_type_text(h, paste.data(), paste.size());
    // Until all went in and the board fell silent for half a second.
    for (int quiet = 0; quiet < 50 && qze_cycles(h) < 60 * hz;) quiet = run() || qze_input_pending(h) ? 0 : quiet + 1;

    auto peek = [h](uint16_t a) { return qze_peek(h, a); };
    const std::vector<std::string> stored = test::stored_lines(peek);
    std::vector<std::string> wanted;
    for (int i = 1; i <= p.lines; ++i) wanted.push_back(test::basic_line(i));
    if (p.listed == 2) {
        const std::vector<std::string> once = wanted;
        wanted.insert(wanted.end(), once.begin(), once.end());
    }
    if (p.whole) {
        EXPECT_EQ(stored, wanted) << "every line stored, in order";
        EXPECT_EQ(test::bytes_deposited(peek, 8 * p.deposits), 8 * p.deposits);
        EXPECT_EQ(out, echoes(p.lines, p.deposits, p.listed)) << "every byte echoed once, in order";
    } else {
        EXPECT_NE(stored, wanted) << "the board's ring overflows when nothing paces it";
        EXPECT_LT(test::bytes_deposited(peek, 8 * p.deposits), 8 * p.deposits);
    }
    qze_destroy(h);
}

// ---- when the next byte goes ----

struct Gap {
    const char* what;
    int rounds;  // the echo's wait, in rounds of 1,289 cycles; 0: no echo
    bool pace;
    uint32_t char_ms, line_ms;
    std::string typed;
    bool apart;      // each byte typed once the one before went, not all at once
    bool from_echo;  // the gap from the last echo before the last byte, not from the byte before it
    double gap_ms;   // 0: at the next pump
};

// A program that keeps each byte and echoes it after a wait, at 1 MHz
// (tests/system/asm/echo_after.s).
TEST(TerminalPacing, TheNextByteWaitsForTheEchoTenMillisecondsAtMostAndTheDelays) {
    const Gap cases[] = {
        {"an echo after 9.0 ms: the next one at once", 7, true, 0, 0, "AB", false, true, 0},
        {"an echo after 10.3 ms: the next one at 10 ms", 8, true, 0, 0, "AB", false, false, 10},
        {"no echo: 10 ms", 0, true, 0, 0, "AB", false, false, 10},
        {"after a line's end, 10 ms after the program fell silent", 1, true, 0, 0, "A\rB", false, true, 10},
        {"typed into an empty queue, at once", 0, true, 0, 0, "AB", true, false, 0},
        {"not paced: at the next pump", 0, false, 0, 0, "AB", false, false, 0},
        {"a character's delay, echoed at once", 1, true, 3, 0, "AB", false, false, 3},
        {"a character's delay, not paced", 0, false, 3, 0, "AB", false, false, 3},
        {"a character's delay, typed apart", 0, false, 3, 0, "AB", true, false, 3},
        {"a line's delay after CR", 0, false, 3, 20, "A\rB", false, false, 23},
        {"a line's delay after LF", 0, false, 0, 20, "A\nB", false, false, 20},
        {"no line's delay after other bytes", 0, false, 0, 20, "AB", false, false, 0},
        {"the longest delay", 0, false, 10'000, 0, "AB", false, false, 10'000},
        {"a longer delay is the longest", 0, false, 10'001, 0, "AB", false, false, 10'000},
    };
    for (const Gap& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder dir;
        Session::Options o;
        o.description = dir.write("echo.machine", "cpu w65c02s\nclock cpu hz=1000000\nram 0000-7FFF\n"
                                                  "rom F000-FFFF " QZE_ASM_DIR "/tests/system/asm/echo_after.bin\n"
                                                  "acia6551 D010-D013 name=terminal\n");
        std::string error;
        auto s = Session::open(o, error);
        ASSERT_TRUE(s) << error;
        s->set_type_pace({c.pace, c.char_ms, c.line_ms});
        s->run(100);
        s->machine().write(0x10, static_cast<u8>(c.rounds));
        const size_t last = c.typed.size() - 1;
        s->type_text(c.apart ? c.typed.substr(0, 1) : c.typed);
        // The cycle each byte reached the ACIA (the program may take it much
        // later), and the last one an echo came at.
        std::vector<u64> came;
        u64 echo = 0;
        while (came.size() <= last && s->cycles() < 12'000'000) {
            // Long delays pass in a few long runs, the last millisecond in short ones.
            u64 step = 16;
            if (came.size() == last && c.gap_ms > 1 && !c.from_echo) {
                const u64 due = came.back() + static_cast<u64>(c.gap_ms * 1000);
                if (s->cycles() + 1000 < due) step = due - 1000 - s->cycles();
            }
            s->run(step);
            if (!s->take_output().empty()) echo = s->cycles();
            const size_t arrived = s->machine().peek(0x12) + ((s->machine().peek(0xD011) & 0x08) ? 1 : 0);
            while (came.size() < arrived) {
                came.push_back(s->cycles());
                if (c.apart && came.size() <= last) s->type_text(c.typed.substr(came.size(), 1));
            }
        }
        ASSERT_EQ(came.size(), last + 1) << "every byte came";
        s->run(20'000);
        for (size_t i = 0; i <= last; ++i)
            EXPECT_EQ(s->machine().peek(static_cast<u16>(0x0200 + i)), u8(c.typed[i] == '\n' ? '\r' : c.typed[i]));
        const u64 from = c.from_echo ? echo : came[last - 1];
        if (c.from_echo) {
            ASSERT_NE(echo, 0u) << "an echo came";
        }
        EXPECT_GE(came[last], from);
        EXPECT_NEAR(static_cast<double>(came[last] - from), c.gap_ms * 1000, 100);
    }
}

// A program that talks on and never echoes (tests/system/asm/talker.s)
// still gets a paste, a byte a second after the first, at 1 MHz.
TEST(TerminalPacing, AProgramThatNeverFallsSilentGetsAByteASecond) {
    TempFolder dir;
    Session::Options o;
    o.description = dir.write("talker.machine", "cpu w65c02s\nclock cpu hz=1000000\nram 0000-7FFF\n"
                                                "rom F000-FFFF " QZE_ASM_DIR "/tests/system/asm/talker.bin\n"
                                                "acia6551 D010-D013 name=terminal\n");
    std::string error;
    auto s = Session::open(o, error);
    ASSERT_TRUE(s) << error;
    s->run(10'000);
    s->type_text("ABC");
    s->run(5'000);
    EXPECT_EQ(s->machine().peek(0x12), 1) << "the first at once";
    s->run(1'000'000 - 10'000);
    EXPECT_EQ(s->machine().peek(0x12), 1) << "the next waits for silence";
    s->run(20'000);
    EXPECT_EQ(s->machine().peek(0x12), 2) << "a second on";
    s->run(1'000'000);
    EXPECT_EQ(s->machine().peek(0x12), 3);
    EXPECT_EQ(s->machine().peek(0x0202), 'C');
    EXPECT_NE(s->take_output().find("....."), std::string::npos) << "it talked all the while";
}

// ---- RTS as the description wires it ----

struct Rts {
    const char* what;
    const char* terminal;  // the keyword of the device named terminal
    const char* rts;
    std::vector<std::pair<u16, u8>> stop, go;  // register writes that make RTS say so
};

// Nothing reads the terminal here: the test looks at it, and empties it, itself.
TEST(TerminalPacing, TheTerminalHoldsTheNextByteWhileTheRtsTheDescriptionNamesSaysStop) {
    // An ACIA at D010 (command D012), a VIA at D020 (ORB D020, ORA D021,
    // DDRB D022, DDRA D023), a PIA at D030 (port B D032, CRB D033) and a
    // PIA at D040 (port A D040, CRA D041) for the terminal that is one.
    const Rts cases[] = {
        {"the ACIA's own", "acia6551", "own", {{0xD012, 0x01}}, {{0xD012, 0x09}}},
        {"the ACIA's own, transmitter with its interrupt", "acia6551", "own", {{0xD012, 0x01}}, {{0xD012, 0x05}}},
        {"a VIA's pin, high", "acia6551", "ports.PB0", {{0xD022, 0x01}, {0xD020, 0x01}}, {{0xD020, 0x00}}},
        {"a VIA's pin that is no output floats high", "acia6551", "ports.PB0", {{0xD022, 0x00}},
         {{0xD020, 0x00}, {0xD022, 0x01}}},
        {"a VIA's pin, low", "acia6551", "ports.PA3:low", {{0xD023, 0x08}, {0xD021, 0x00}}, {{0xD021, 0x08}}},
        {"a VIA's pin, high named", "acia6551", "ports.PA7:high", {{0xD023, 0x80}, {0xD021, 0x80}}, {{0xD021, 0x7F}}},
        {"a PIA's pin", "acia6551", "side.PB1",
         {{0xD033, 0x00}, {0xD032, 0x02}, {0xD033, 0x04}, {0xD032, 0x02}}, {{0xD032, 0x00}}},
        {"a PIA terminal held by a VIA's pin", "pia6821", "ports.PB6", {{0xD022, 0x40}, {0xD020, 0x40}},
         {{0xD020, 0x00}}},
    };
    for (const Rts& c : cases) {
        SCOPED_TRACE(c.what);
        const bool acia = std::string(c.terminal) == "acia6551";
        TempFolder dir;
        Session::Options o;
        const std::string loop = dir.write("loop.rom", std::string(0x1000, '\xEA'));
        o.description = dir.write(
            "rts.machine", std::string("cpu w65c02s\nram 0000-7FFF\nrom F000-FFFF ") + loop + "\n" +
                               (acia ? "acia6551 D010-D013 name=terminal rts=" + std::string(c.rts) +
                                           "\npia6821 D040-D043\n"
                                     : "acia6551 D010-D013\npia6821 D040-D043 name=terminal rts=" +
                                           std::string(c.rts) + "\n") +
                               "via6522 D020-D02F name=ports\npia6821 D030-D033 name=side\n");
        std::string error;
        auto s = Session::open(o, error);
        ASSERT_TRUE(s) << error;
        s->set_type_pace({false, 0, 0});
        Machine& m = s->machine();
        if (acia) m.write(0xD012, 0x09);  // DTR on
        m.write(0xD041, 0x04);            // the PIA's port A data at D040
        auto write = [&](const std::vector<std::pair<u16, u8>>& writes) {
            for (auto [address, value] : writes) m.write(address, value);
        };
        // The byte the terminal holds, taken as a program would; 0 for none.
        auto take = [&]() -> u8 {
            s->run(1000);
            if (acia) return (m.peek(0xD011) & 0x08) ? m.read(0xD010) : 0;
            return (m.peek(0xD041) & 0x80) ? static_cast<u8>(m.read(0xD040) & 0x7F) : 0;
        };
        write(c.stop);
        s->type_text("AB");
        EXPECT_EQ(take(), 0) << "held while it says stop";
        write(c.go);
        EXPECT_EQ(take(), 'A');
        write(c.stop);
        EXPECT_EQ(take(), 0) << "held again";
        EXPECT_EQ(s->typed_left(), 1u) << "and kept";
        write(c.go);
        EXPECT_EQ(take(), 'B');
        EXPECT_EQ(s->typed_left(), 0u);
    }
}

// The kits' terminal is a serial card's UART, whose own RTS holds the sender
// back: what is typed goes in a byte a pump, echoed or not.
TEST(TerminalPacing, ASerialCardsPortIsNotPaced) {
    TempFolder dir;
    Session::Options o;
    const std::string loop = dir.write("loop.rom", std::string(0x1000, '\xEA'));
    o.description = dir.write("uart.machine", "cpu w65c02s\nram 0000-7FFF\nrom F000-FFFF " + loop +
                                                  "\nserial C000-C07F\n");
    std::string error;
    auto s = Session::open(o, error);
    ASSERT_TRUE(s) << error;
    Machine& m = s->machine();
    m.write(0xC002, 0x01);  // FIFOs on
    m.write(0xC004, 0x03);  // DTR, RTS
    s->type_text("ABC");
    s->run(64 * 3 + 16);
    EXPECT_EQ(s->typed_left(), 0u) << "none waits for an echo";
    EXPECT_EQ(m.read(0xC000), 'A');
    EXPECT_EQ(m.read(0xC000), 'B');
    EXPECT_EQ(m.read(0xC000), 'C');
}

// An ACIA whose DTR is off drops what comes, at the pump's pace as ever:
// nothing waits for an echo that cannot come.
TEST(TerminalPacing, WhatAnAciaWithoutDtrDropsIsNotPaced) {
    TempFolder dir;
    Session::Options o;
    const std::string loop = dir.write("loop.rom", std::string(0x1000, '\xEA'));
    o.description = dir.write("deaf.machine", "cpu w65c02s\nram 0000-7FFF\nrom F000-FFFF " + loop +
                                                  "\nacia6551 D010-D013 name=terminal\n");
    std::string error;
    auto s = Session::open(o, error);
    ASSERT_TRUE(s) << error;
    s->type_text("ABC");
    s->run(64 * 3 + 16);
    EXPECT_EQ(s->typed_left(), 0u);
    EXPECT_EQ(s->machine().peek(0xD011) & 0x08, 0) << "none taken";
}

// Every mistake in an rts= is a line of its own, with the file and the line.
TEST(TerminalPacing, AWrongRtsIsAOneLineErrorWithTheFileAndLine) {
    const std::string form =
        "rts: want own, or a via6522's or pia6821's pin like ports.PB0 (high says stop) or ports.PB0:low (low says "
        "stop)";
    struct Case {
        std::string terminal;  // the line, at line 4
        std::string error;     // "" when it opens
    };
    const Case cases[] = {
        {"acia6551 D010-D013 name=terminal rts=own", ""},
        {"acia6551 D010-D013 name=terminal rts=ports.PB7:low", ""},
        {"pia6821 D010-D013 name=terminal rts=side.PA0", ""},
        {"acia6551 D010-D013 name=terminal rts=ports.PC0", form},
        {"acia6551 D010-D013 name=terminal rts=ports.PB8", form},
        {"acia6551 D010-D013 name=terminal rts=ports.PB", form},
        {"acia6551 D010-D013 name=terminal rts=ports", form},
        {"acia6551 D010-D013 name=terminal rts=.PB0", form},
        {"acia6551 D010-D013 name=terminal rts=ports.PB0:", form},
        {"acia6551 D010-D013 name=terminal rts=ports.PB0:middle", form},
        {"acia6551 D010-D013 name=terminal rts=", form},
        {"pia6821 D010-D013 name=terminal rts=own", "rts: a pia6821 has no RTS of its own: name a pin, like ports.PB0"},
        {"acia6551 D010-D013 name=other rts=own", "rts: only the line named terminal has a terminal to hold back"},
        {"acia6551 D010-D013 rts=ports.PB0", "rts: only the line named terminal has a terminal to hold back"},
        {"acia6551 D010-D013 name=terminal rts=nobody.PB0", "rts: no via6522 or pia6821 is named 'nobody'"},
        {"acia6551 D010-D013 name=terminal rts=memory.PB0", "rts: 'memory' is not a via6522 or pia6821"},
        {"acia6551 D010-D013 name=terminal rts=terminal.PB0", "rts: 'terminal' is not a via6522 or pia6821"},
        {"via6522 D010-D01F name=terminal rts=ports.PB0",
         "rts: only an acia6551 or pia6821 named terminal has a terminal to hold back"},
    };
    TempFolder dir;
    const std::string loop = dir.write("loop.rom", std::string(0x1000, '\xEA'));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.terminal);
        // The VIA the pins name comes below the terminal, as a board's address order gives it.
        const std::string path = dir.write("rts.machine", "cpu w65c02s\nram 0000-7FFF name=memory\nrom F000-FFFF " +
                                                              loop + "\n" + c.terminal +
                                                              "\nvia6522 D020-D02F name=ports\npia6821 D030-D033 name=side\n");
        QzeHandle* h = qze_create();
        const bool opened = qze_open(h, path.c_str(), nullptr, nullptr);
        EXPECT_EQ(opened, c.error.empty()) << qze_error(h);
        if (!c.error.empty()) {
            EXPECT_EQ(std::string(qze_error(h)), path + ":4: " + c.error);
        }
        qze_destroy(h);
    }
}

}  // namespace
