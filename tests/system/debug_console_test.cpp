/*
 * Drives the debug console through its text interface: a command line goes in, and the exact
 * answer is compared along with the processor, memory and console flags it leaves behind. One
 * fixture template serves both processors, building a ROM machine, a label table and a console
 * that points into both. Commands within a test share that machine, so the registers, memory and
 * breakpoints left by one line are what the next line starts from, and reordering lines changes
 * the answers. The last test builds its own decoder, to have an interrupt line it can hold
 * asserted.
 */
#include "core/debug_console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <type_traits>

#include "core/log.h"
#include "system/session.h"
#include "tests/support/probe_devices.h"
#include "tests/system/session_machine.h"

namespace qze::emu {
namespace {

using test::TempFolder;

// A machine of the given processor with the program at F000 in ROM, RAM
// below, a terminal for the session, and a console over it.
template <class Console>
class ConsoleFixture : public ::testing::Test {
protected:
    // Fails through ASSERT_TRUE, which only returns from this function; GoogleTest then skips the
    // test body because the fatal failure happened during SetUp, so no test meets a null console.
    void open(const std::string& cpu_type, std::initializer_list<u8> program, const std::string& extra = "") {
        log_set_stream(nullptr);
        Session::Options o;
        o.description = test::write_rom_machine(dir, cpu_type, program, extra);
        std::string error;
        session = Session::open(o, error);
        ASSERT_TRUE(session) << error;
        // The console is given the table's address, so labels a derived SetUp adds after this
        // call, such as loop or far, still appear in its answers.
        labels.add("start", 0xF000);
        // Chosen at compile time: each console takes a different processor type, so the other
        // branch would not compile for this Console.
        if constexpr (std::is_same_v<Console, DebugConsole>)
            console = std::make_unique<Console>(session->cpu6502(), &session->machine(), &labels);
        else
            console = std::make_unique<Console>(session->cpu65816(), &session->machine(), &labels);
    }
    void TearDown() override { log_set_stream(stderr); }

    std::string cmd(std::string_view line) { return console->command(line); }
    typename Console::Cpu& cpu() { return *console->cpu; }
    // Reads the count at the moment of the call. The order in which EXPECT_EQ evaluates its
    // arguments is unspecified, so a command that runs instructions has to be stored in a variable
    // before this is called.
    std::string cycles() { return std::to_string(cpu().cycles); }

    TempFolder dir;
    std::unique_ptr<Session> session;
    LabelTable labels;
    // Declared last and so destroyed first, while the session and labels it points to still exist.
    std::unique_ptr<Console> console;
};

class DebugConsoleTest : public ConsoleFixture<DebugConsole> {
protected:
    // lda #$01 / ldx #$02 / loop: inx / jmp loop
    void SetUp() override {
        // The jump's operand 04 F0 is F004, low byte first: F000 plus two bytes for lda and two
        // for ldx, which is where inx sits.
        open("w65c02s", {0xA9, 0x01, 0xA2, 0x02, 0xE8, 0x4C, 0x04, 0xF0});
        labels.add("loop", 0xF004);
    }
};

TEST_F(DebugConsoleTest, CommandLineDispatch) {
    EXPECT_EQ(cmd(""), "");
    EXPECT_EQ(cmd(" \t \r\n"), "");
    EXPECT_EQ(cmd("frob 1"), "unknown command 'frob'; 'h' for help\n");
    // Command names are case-sensitive: x shows the registers, X is unknown.
    EXPECT_EQ(cmd("X"), "unknown command 'X'; 'h' for help\n");
    // Control bytes come back as visible \x1B and \x07, so echoing a mistyped line cannot send an
    // escape sequence to the terminal.
    EXPECT_EQ(cmd("\x1b]0;owned\x07"), "unknown command '\\x1B]0;owned\\x07'; 'h' for help\n");
    // Pins the length of the built-in help; a change to its text has to be matched here and in the
    // sum below.
    EXPECT_EQ(cmd("help").size(), 749u);
    EXPECT_EQ(cmd("?"), cmd("h"));

    std::string got_line;
    std::vector<std::string> got_words;
    // The three callables after the help text take nothing, the split words, or the raw rest of
    // the line; each entry fills the one it wants.
    console->commands.push_back({"echo", "   echo TEXT           say it again", {}, {},
                                 [&](const std::string& rest) { return got_line = rest; }});
    console->commands.push_back({"words", "   words A...          count them", {},
                                 [&](const std::vector<std::string>& w) {
                                     got_words = w;
                                     return std::to_string(w.size());
                                 },
                                 {}});
    console->commands.push_back({"ping", "   ping                answer", [] { return std::string("pong\n"); }, {}, {}});
    const std::string help = cmd("h");
    std::size_t added = 0;
    // Each added command contributes its help line and one newline.
    for (const auto& c : console->commands) added += c.help.size() + 1;
    EXPECT_EQ(help.size(), 749u + added);
    // Added commands are listed in the order they were pushed, just ahead of the quit line.
    EXPECT_NE(help.find("   ping                answer\nq  quit"), std::string::npos) << help;
    EXPECT_LT(help.find("echo TEXT"), help.find("words A..."));

    struct Case {
        const char* line;
        const char* answer;
    };
    // For raw text just one separator, blank or tab, is dropped after the name, and the line end
    // goes too: "echo  two  blanks" keeps its second blank. Split words lose all blanks, and a
    // command that takes nothing refuses any word.
    const Case cases[] = {
        {"echo  two  blanks\r\n", " two  blanks"},
        {"echo\tx ", "x "},
        {"echo", ""},
        {"  words a  b ", "2"},
        {"ping", "pong\n"},
        {"ping now", "bad arguments; 'h' for help\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(cmd(c.line), c.answer);
    }
    EXPECT_EQ(got_words, (std::vector<std::string>{"a", "b"}));

    EXPECT_EQ(cmd("r"), "running\n");
    // The command only raises a flag; running on is left to whoever owns the console.
    EXPECT_TRUE(console->resume);
    EXPECT_FALSE(console->quit);
    EXPECT_EQ(cmd("quit"), "");
    EXPECT_TRUE(console->quit);
}

TEST_F(DebugConsoleTest, RegistersAndHaltBanner) {
    const std::string listing = "F000  A9 01     start: lda #$01\n";
    EXPECT_EQ(cmd("regs"), "PC=F000 A=00 X=00 Y=00 S=FD P=24 nv-bdIzc cycles=" + cycles() + "\n" + listing);
    EXPECT_EQ(console->halt_banner("break"),
              "halted (break)\nPC=F000 A=00 X=00 Y=00 S=FD P=24 nv-bdIzc cycles=" + cycles() + "\n" + listing);
    EXPECT_TRUE(console->halted);
    cmd("run");
    EXPECT_FALSE(console->halted);

    const std::string bad = "' (want e.g. A=12 or PC=FF00)\n";
    EXPECT_EQ(cmd("x A=100"), "bad register setting 'A=100" + bad);
    EXPECT_EQ(cmd("x A=1 Q=2"), "bad register setting 'Q=2" + bad);
    EXPECT_EQ(cmd("x A"), "bad register setting 'A" + bad);
    // A=1 was valid in the line that failed on Q=2, yet A is still 0: a line is applied as a whole
    // or not at all.
    EXPECT_EQ(cpu().A, 0x00);
    // P is normalised, bit 5 forced on and bit 4 off, so DB (1101 1011) reads back as EB (1110
    // 1011). Names ignore case, and PC also takes a label.
    EXPECT_EQ(cmd("x a=ff X=1 p=$DB pc=loop"),
              "PC=F004 A=FF X=01 Y=00 S=FD P=EB NV-bDiZC cycles=" + cycles() + "\n"
              "F004  E8        loop: inx\n");
    EXPECT_EQ(cmd("x s=00 pc=$0010").substr(0, 33), "PC=0010 A=FF X=01 Y=00 S=00 P=EB ");

    cpu().run_state = DebugConsole::Cpu::STOPPED;
    EXPECT_NE(cmd("x").find(" (stopped: STP)\n"), std::string::npos);
    cmd("r");
    // A processor halted by STP cannot run on, so r leaves the flag down.
    EXPECT_FALSE(console->resume);
    cpu().run_state = DebugConsole::Cpu::WAITING;
    EXPECT_NE(cmd("x").find(" (waiting: WAI)\n"), std::string::npos);
}

TEST_F(DebugConsoleTest, StepListsAndStopsAtBreakpoints) {
    // Refused counts execute nothing, which is why the listing below still begins at F000.
    EXPECT_EQ(cmd("s 0"), "bad arguments; 'h' for help\n");
    EXPECT_EQ(cmd("s 1000000001"), "bad arguments; 'h' for help\n");
    EXPECT_EQ(cmd("s 1x"), "bad arguments; 'h' for help\n");
    EXPECT_EQ(cmd("s 1 2"), "bad arguments; 'h' for help\n");

    // A breakpoint at the PC is left: all three instructions run.
    EXPECT_EQ(cmd("b start"), "break at F000\n");
    std::string answer = cmd("s 3");
    EXPECT_EQ(answer,
              "F000  A9 01     start: lda #$01\n"
              "F002  A2 02     ldx #$02\n"
              "F004  E8        loop: inx\n"
              "PC=F005 A=01 X=03 Y=00 S=FD P=24 nv-bdIzc cycles=" + cycles() + "\n"
              "F005  4C 04 F0  jmp loop\n");
    EXPECT_EQ(console->halted_at, 0xF005);

    EXPECT_EQ(cmd("b F004"), "break at F004\n");
    answer = cmd("s 100");
    // The jmp at F005 lands on F004, so one of the 100 instructions runs before the stop.
    EXPECT_EQ(answer.substr(0, answer.find("PC=")), "break at F004 after 1 instruction(s)\n");
    EXPECT_EQ(console->halted_at, 0xF004);

    // Past 32 instructions nothing is listed; the check runs every 4,096.
    EXPECT_EQ(cmd("d all"), "no breakpoints\n");
    int asked = 0;
    // Answers no at 4,096 instructions and yes at 8,192, ending the run short of the 10,000 asked
    // for.
    console->interrupt_check = [&] { return ++asked == 2; };
    answer = cmd("s 10000");
    EXPECT_EQ(answer.substr(0, answer.find("PC=")), "interrupted after 8192 instruction(s)\n");
    EXPECT_EQ(asked, 2);

    int serviced = 0;
    console->after_step = [&] { ++serviced; };
    cmd("s 5");
    EXPECT_EQ(serviced, 5);
}

TEST_F(DebugConsoleTest, FetchStoreAndList) {
    EXPECT_EQ(cmd("f F000 65537"), "bad arguments; 'h' for help\n");
    EXPECT_EQ(cmd("f"), "bad arguments; 'h' for help\n");
    EXPECT_EQ(cmd("f nowhere"), "bad arguments; 'h' for help\n");
    // Addresses are hexadecimal but counts are decimal: 20 gives a row of 16 and a row of 4. The
    // text column drops bit 7, so A9 shows as 29, a closing parenthesis, and EA as j.
    EXPECT_EQ(cmd("f start 20"),
              "F000  A9 01 A2 02 E8 4C 04 F0 EA EA EA EA EA EA EA EA  ).\".hL.pjjjjjjjj\n"
              "F010  EA EA EA EA                                      jjjj\n");
    // Reading wraps from FFFF to 0000.
    EXPECT_EQ(cmd("f FFFE 4"), "FFFE  EA EA 00 00                                      jj..\n");
    // 65,536 bytes make 4,096 rows of 72 characters, newline included.
    EXPECT_EQ(cmd("f 0 65536").size(), 4096u * 72);

    EXPECT_EQ(cmd("st 0200 01 02 ZZ"), "bad byte 'ZZ'\n");
    EXPECT_EQ(cmd("st 0200 01 100"), "bad byte '100'\n");
    // The valid 01 ahead of the bad byte was not stored either: all bytes are checked before the
    // first write.
    EXPECT_EQ(session->machine().peek(0x0200), 0x00);
    EXPECT_EQ(cmd("st 0200"), "bad arguments; 'h' for help\n");
    EXPECT_EQ(cmd("st 0200 41 $C1"), "0200  41 C1                                            AA\n");
    // The answer is read back from memory after the store, so it shows what is really there.
    EXPECT_EQ(cmd("st start 00"), "F000  A9                                               )\n") << "ROM stays";

    EXPECT_EQ(cmd("l F000 10001"), "bad arguments; 'h' for help\n");
    EXPECT_EQ(cmd("l F002 2"), "F002  A2 02     ldx #$02\nF004  E8        loop: inx\n");
    EXPECT_EQ(cmd("l FFFF 2"), "FFFF  EA        nop\n0000  00 00     brk\n");
    const std::string eight = cmd("l");
    EXPECT_EQ(std::count(eight.begin(), eight.end(), '\n'), 8);
    // Without an address the listing starts at the PC, here still F000, and does not carry on from
    // the previous listing.
    EXPECT_EQ(eight, cmd("l start"));
}

TEST_F(DebugConsoleTest, Breakpoints) {
    EXPECT_EQ(cmd("b"), "no breakpoints\n");
    EXPECT_EQ(cmd("b C000"), "break at C000\n");
    EXPECT_EQ(cmd("b C000"), "break at C000\n");
    // The command answers a duplicate as if it were new; only this return value tells them apart.
    EXPECT_FALSE(console->add_breakpoint(0xC000));
    EXPECT_TRUE(console->add_breakpoint(0xF004));
    EXPECT_EQ(cmd("b $0010"), "break at 0010\n");
    // Sorted by address, not by the order in which they were set.
    EXPECT_EQ(cmd("break"), "0010\nC000\nF004  loop\n");
    EXPECT_EQ(cmd("b 1 2"), "bad arguments; 'h' for help\n");
    EXPECT_EQ(cmd("d"), "bad arguments; 'h' for help\n");
    EXPECT_EQ(cmd("d C000"), "deleted C000\n");
    EXPECT_EQ(cmd("delete C000"), "no breakpoint at C000\n");
    EXPECT_EQ(cmd("d all"), "no breakpoints\n");
    EXPECT_EQ(cmd("b"), "no breakpoints\n");
}

TEST_F(DebugConsoleTest, TraceSwitchAndReset) {
    EXPECT_EQ(cmd("t"), "no bus trace (start with --trace FILE)\n");
    EXPECT_EQ(cmd("t on"), "no bus trace (start with --trace FILE)\n");

    // Declared before the trace so that the file is closed after the trace is gone.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), &std::fclose);
    ASSERT_TRUE(file);
    BusTrace trace(file.get(), &session->machine().last_cycle(), "");
    console->trace = &trace;
    cpu().observer = &trace;
    cmd("s");
    // lda immediate takes two cycles. The ldx stepped while the trace is off takes two more, which
    // are not counted.
    EXPECT_EQ(cmd("t"), "trace on, 2 cycles written\n");
    EXPECT_EQ(cmd("t off"), "trace off, 2 cycles written\n");
    cmd("s");
    EXPECT_EQ(cmd("trace"), "trace off, 2 cycles written\n");
    EXPECT_EQ(cmd("t on"), "trace on, 2 cycles written\n");
    EXPECT_EQ(cmd("t sideways"), "bad arguments; 'h' for help\n");
    // The trace is local and dies before the fixture's session, so the processor must not keep
    // pointing to it.
    cpu().observer = nullptr;

    session->machine().poke(0x0300, 0x55);
    cmd("x pc=0300 a=12");
    // Reset reloads the PC from its vector but keeps A and, as checked next, RAM.
    EXPECT_EQ(cmd("reset").substr(0, 15), "PC=F000 A=12 X=");
    EXPECT_EQ(session->machine().peek(0x0300), 0x55);
}

// ---- W65C816S ----

class DebugConsole816Test : public ConsoleFixture<DebugConsole816> {
protected:
    // clc / xce / rep #$30 / lda #$1234 / stp
    void SetUp() override {
        // rep #$30 makes the accumulator 16 bits wide, so the lda after it has a three-byte
        // encoding. The extra line adds RAM in bank 1.
        open("w65c816s", {0x18, 0xFB, 0xC2, 0x30, 0xA9, 0x34, 0x12, 0xDB}, "ram 10000-1FFFF\n");
        labels.add("far", 0x12345);
    }
};

TEST_F(DebugConsole816Test, RegistersInBothModes) {
    EXPECT_EQ(cmd("h").size(), 894u);
    EXPECT_EQ(cmd("x"), "PC=00:F000 C=0000 X=0000 Y=0000 S=01FC D=0000 DBR=00 P=34 nv1-dIzc E=1 cycles=" +
                            cycles() + "\n00:F000  18           clc\n");
    const std::string answer = cmd("s 4");
    EXPECT_EQ(answer,
              "00:F000  18           start: clc\n"
              "00:F001  FB           xce\n"
              "00:F002  C2 30        rep #$30\n"
              "00:F004  A9 34 12     lda #$1234\n"
              "PC=00:F007 C=1234 X=0000 Y=0000 S=01FC D=0000 DBR=00 P=05 nvmxdIzC E=0 cycles=" + cycles() +
                  "\n00:F007  DB           stp\n");

    const std::string bad = "' (want e.g. C=1234, P=30, E=0 or PC=FF:1000)\n";
    EXPECT_EQ(cmd("x E=2"), "bad register setting 'E=2" + bad);
    EXPECT_EQ(cmd("x C=10000"), "bad register setting 'C=10000" + bad);
    EXPECT_EQ(cmd("x DBR=100"), "bad register setting 'DBR=100" + bad);
    EXPECT_EQ(cmd("x x=1 pc=nowhere"), "bad register setting 'pc=nowhere" + bad);
    EXPECT_EQ(cpu().X, 0x0000);

    cmd("x PC=12:3456 x=ABCD a=BEEF d=0100 dbr=7E");
    EXPECT_EQ(cpu().PBR, 0x12);
    EXPECT_EQ(cpu().PC, 0x3456);
    EXPECT_EQ(cpu().X, 0xABCD);
    EXPECT_EQ(cpu().C, 0xBEEF);
    EXPECT_EQ(cpu().D, 0x0100);
    EXPECT_EQ(cpu().DBR, 0x7E);
    // An offset without a bank keeps the current one, while a label sets both: far, 12345, splits
    // into bank 01 and offset 2345.
    cmd("x PC=3456");
    EXPECT_EQ(cpu().PBR, 0x12);
    cmd("x PC=far");
    EXPECT_EQ(cpu().PBR, 0x01);
    EXPECT_EQ(cpu().PC, 0x2345);
    cmd("x pc=00:F000");
    EXPECT_EQ(cpu().PBR, 0x00);

    // Native with X set, then emulation: the index registers and S shrink.
    cmd("x P=10 s=1234");
    EXPECT_EQ(cpu().X, 0x00CD);
    EXPECT_EQ(cpu().S, 0x1234);
    // Widths are enforced on the line's final state: e=1 cuts X to its low byte and forces the
    // high byte of S to 01, although x=ABCD came first and p=00 asked for wide registers.
    cmd("x x=ABCD p=00 e=1");
    EXPECT_EQ(cpu().X, 0x00CD);
    EXPECT_EQ(cpu().S, 0x0134);
    EXPECT_EQ(cpu().P & 0x30, 0x30) << "emulation mode has no 16-bit registers";
}

TEST_F(DebugConsole816Test, MemoryBreakpointsAndListing) {
    // 1:0000, 10000 and $010001 are all accepted spellings of 24-bit addresses.
    EXPECT_EQ(cmd("st 1:0000 41 C2 43"), "01:0000  41 C2 43                                         ABC\n");
    EXPECT_EQ(cmd("f 10000 3"), "01:0000  41 C2 43                                         ABC\n");
    EXPECT_EQ(cmd("fp $010001 1"), "01:0001  C2                                               B\n");
    EXPECT_EQ(cmd("fetch-physical 10000 65537"), "bad arguments; 'h' for help\n");
    EXPECT_EQ(cmd("f FFFFFF 2").substr(0, 8), "FF:FFFF ");
    EXPECT_EQ(cmd("st 1:0000 ZZ"), "bad byte 'ZZ'\n");
    // The console's own reads and refused stores leave no abort pending for the program.
    EXPECT_FALSE(session->machine().take_abort());

    EXPECT_EQ(cmd("b far"), "break at 01:2345\n");
    EXPECT_EQ(cmd("b F000"), "break at 00:F000\n");
    EXPECT_TRUE(console->add_breakpoint(0xFF0000));
    EXPECT_EQ(cmd("b"), "00:F000  start\n01:2345  far\nFF:0000\n");
    EXPECT_EQ(cmd("d 1:2345"), "deleted 01:2345\n");
    EXPECT_EQ(cmd("d 1:2345"), "no breakpoint at 01:2345\n");

    // Listings wrap within the bank.
    cmd("st 1:FFFF EA");
    // The second row decodes the 41 C2 stored at the start of this test; the address after 01:FFFF
    // is 01:0000, not 02:0000.
    EXPECT_EQ(cmd("l 1:FFFF 2"), "01:FFFF  EA           nop\n01:0000  41 C2        eor ($C2,x)\n");
    EXPECT_EQ(cmd("l").substr(0, 33), "00:F000  18           start: clc\n");

    EXPECT_EQ(console->halt_banner("stopped").substr(0, 20), "halted (stopped)\nPC=");
    EXPECT_EQ(console->halted_at, 0x00F000u);
}

}  // namespace
}  // namespace qze::emu

namespace qze::emu {
namespace {

// A step services the decoder's events and takes an asserted interrupt line,
// unless the front end's after-step hook stands in for that service.
TEST(DebugConsoleStep, TakesTheInterruptLineUnlessTheHookServes) {
    for (bool hook : {false, true}) {
        SCOPED_TRACE(hook);
        Decoder d;
        test::ProbeMemory ram(0x10000);
        test::ProbeTimer source("irq", false);
        Decoder::MapLine all{0x0000, 0xFFFF, &ram};
        Decoder::MapLine device{0xD000, 0xD00F, &source};
        device.irq = true;
        ASSERT_TRUE(d.map(all));
        ASSERT_TRUE(d.map(device));
        ram.at(0x0400) = 0x58;  // cli
        ram.at(0xFFFE) = 0x00;
        ram.at(0xFFFF) = 0x05;
        DebugConsole::Cpu cpu(&d, DebugConsole::Cpu::W65C02S);
        cpu.PC = 0x0400;
        cpu.P = 0x24;
        source.line = true;

        DebugConsole console(&cpu, &d);
        int hooked = 0;
        if (hook) console.after_step = [&] { ++hooked; };
        console.command("s");
        // Without the hook, the one step runs cli and then enters the handler at 0500. With it,
        // the PC rests at 0401, just past the one-byte cli, so a hook has to service interrupts
        // itself.
        EXPECT_EQ(cpu.PC, hook ? 0x0401 : 0x0500);
        EXPECT_EQ(console.halted_at, cpu.PC);
        EXPECT_EQ(hooked, hook ? 1 : 0);
    }
}

}  // namespace
}  // namespace qze::emu
