/*
 * Runs short hand-assembled programs on sessions and through the qze_ functions, and judges them
 * by what they leave in RAM, in the output and in the picture. Fixture and video_machine write a
 * ROM and a description into a temporary folder, from which a Session is opened; programs often
 * report at $0200 and up, which the tests read with peek. The second half works on a handle
 * instead: qze_create, qze_open, runs in slices with text typed in and taken out between them, and
 * qze_destroy. Devices are looked up again after a rebuild, as it makes a new machine.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cards/VideoCard.h"
#include "core/memory.h"
#include "devices/Apple1.h"
#include "system/qze.h"
#include "system/session.h"
#include "tests/support/temp_folder.h"
#include "tests/system/exercise_machines.h"
#include "tests/system/ring_board.h"
#include "tests/system/session_machine.h"

using namespace qze::emu;
using test::TempFolder;

namespace {

// A 4 KB ROM at F000 whose reset vector points at its first byte.
std::vector<u8> rom_with(std::initializer_list<u8> program) {
    // 0xEA is NOP, so execution that runs off a program's end slides on through the ROM. The
    // program must end below offset 0xFFC, where the reset vector goes, low byte first; its length
    // is not checked.
    std::vector<u8> rom(0x1000, 0xEA);
    std::copy(program.begin(), program.end(), rom.begin());
    rom[0xFFC] = 0x00;
    rom[0xFFD] = 0xF0;
    return rom;
}

// Owns the folder with the ROM and the description, so it must live as long as its sessions:
// power_on reads the description again. Opening is a separate step, so a test can add labels or
// rewrite the file first.
struct Fixture {
    TempFolder dir;
    std::string description;

    // A W65C02S machine: RAM, the ROM above, a PIA terminal at D010.
    explicit Fixture(const std::vector<u8>& rom, const std::string& extra = "",
                     const std::string& cpu = "w65c02s") {
        std::string rom_path = dir.write("prog.rom", rom);
        description = dir.write("m.machine", "cpu " + cpu +
                                                 "\nram 0000-7FFF\nrom F000-FFFF " + rom_path +
                                                 "\npia6821 D010-D013 name=terminal\n" + extra);
    }
    std::unique_ptr<Session> open(std::string& error, const std::string& labels = "") const {
        Session::Options o;
        o.description = description;
        o.labels = labels;
        return Session::open(o, error);
    }
};

TEST(Session, RunsToTheBudgetAndStopsOnStp) {
    // lda #1 / sta $0200 / stp
    Fixture f(rom_with({0xA9, 0x01, 0x8D, 0x00, 0x02, 0xDB}));
    std::string error;
    auto s = f.open(error);
    ASSERT_TRUE(s) << error;

    auto r = s->run(0);
    EXPECT_EQ(r.cycles, 0u);
    EXPECT_EQ(r.reason, Session::BUDGET);

    // lda #1 takes two cycles and fills this budget by itself. The next run takes in sta and stp
    // and ends long before its 1,000 cycles.
    r = s->run(2);
    EXPECT_EQ(r.reason, Session::BUDGET);
    EXPECT_GE(r.cycles, 2u) << "the budget is checked between instructions";
    r = s->run(1000);
    EXPECT_EQ(r.reason, Session::STOPPED);
    EXPECT_EQ(s->machine().peek(0x0200), 1);
    // A stopped processor uses no cycles, so a caller that counts cycles alone would loop for
    // ever; it has to look at the reason.
    r = s->run(1000);
    EXPECT_EQ(r.cycles, 0u);
    EXPECT_EQ(r.reason, Session::STOPPED);
    EXPECT_EQ(s->cycles(), s->machine().counter()) << "processor and decoder count alike";
}

TEST(Session, HugeBudgetSaturatesInsteadOfWrapping) {
    // Loops 200 times, then stops: a budget that wrapped would end at once.
    Fixture f(rom_with({0xA2, 0xC8, 0xCA, 0xD0, 0xFD, 0xDB}));
    std::string error;
    auto s = f.open(error);
    ASSERT_TRUE(s) << error;
    // The count must be above 0 before the huge run: an end computed as count + budget would then
    // wrap, for instance 4 + (2^64 - 1) to 3, which is already past. The 200 turns of 5 cycles
    // show that the run went on to the stp.
    s->run(3);
    ASSERT_GT(s->cycles(), 0u);
    auto r = s->run(~u64{0});
    EXPECT_EQ(r.reason, Session::STOPPED);
    EXPECT_GT(r.cycles, 200u);
}

TEST(Session, TypedBytesEnterOnePerPump) {
    // Stores every key the PIA delivers at $0200,X.
    Fixture f(rom_with({0xA9, 0x04, 0x8D, 0x11, 0xD0,  // lda #4 / sta KBDCR: the data register
                        0xA2, 0x00,                    // ldx #0
                        0xAD, 0x11, 0xD0,              // loop: lda KBDCR
                        0x10, 0xFB,                    // bpl loop
                        0xAD, 0x10, 0xD0,              // lda KBD
                        0x9D, 0x00, 0x02,              // sta $0200,x
                        0xE8,                          // inx
                        0x80, 0xF2}));                 // bra loop
    std::string error;
    auto s = f.open(error);
    ASSERT_TRUE(s) << error;
    s->run(10);
    // Paced, as a machine opens: the program never echoes, so B waits 10 ms
    // of its time (81,818 cycles at 8,181,818 Hz) after A.
    s->type_text("AB");
    s->run(64);
    // The PIA delivers 7-bit codes with the top bit set: A is 0x41 and is stored as 0xC1.
    EXPECT_EQ(s->machine().peek(0x0200), 0xC1);
    // Brings the time since A to 64 + 81,618 = 81,682 cycles, just short of the 81,818 of the
    // wait; the 400 after it go past.
    s->run(81'818 - 200);
    EXPECT_EQ(s->machine().peek(0x0201), 0x00) << "B waits for the echo";
    s->run(400);
    EXPECT_EQ(s->machine().peek(0x0201), 0xC2) << "10 ms, and no echo came";

    // Not paced, every pump hands one over.
    s->set_type_pace({false, 0, 0});
    s->type_text("CD");
    s->run(64);
    EXPECT_EQ(s->machine().peek(0x0202), 0xC3);
    EXPECT_EQ(s->machine().peek(0x0203), 0x00) << "D waits for the next pump";
    s->run(64);
    EXPECT_EQ(s->machine().peek(0x0203), 0xC4);
    s->run(200);
    EXPECT_EQ(s->machine().peek(0x0204), 0x00) << "the queue is empty";

    // Text still waiting at a power-on is not typed into the new machine;
    // the pacing stays.
    s->type_text("EFGH");
    // Lets E in and leaves F, G and H queued. After the rebuild the program's X starts at 0 again,
    // so a key left over would show at $0200.
    s->run(64);
    ASSERT_EQ(s->machine().peek(0x0204), 0xC5);
    ASSERT_TRUE(s->power_on(error)) << error;
    EXPECT_EQ(s->type_pace(), (TerminalFeed::Pace{false, 0, 0}));
    s->run(1000);
    EXPECT_EQ(s->machine().peek(0x0200), 0x00) << "the rest of the text is dropped";
}

TEST(Session, OpenAndRebuildFailures) {
    TempFolder dir;
    std::string error;
    Session::Options o;
    o.description = dir.write("none.machine", "cpu nmos6502\nram 0000-FFFF\n");
    EXPECT_FALSE(Session::open(o, error));
    EXPECT_FALSE(error.empty()) << "the console's message";

    Fixture f(rom_with({0xA9, 0x42, 0x8D, 0x00, 0x02, 0xDB}));
    auto s = f.open(error);
    ASSERT_TRUE(s) << error;
    s->run(100);
    // The temporary stream closes at the end of the statement, so the new text is in the file
    // before power_on reads it.
    std::ofstream(f.description) << "cpu w65c02s\nbogus line\n";
    error.clear();
    // The new machine has to be built completely before the old one is given up, else a bad
    // description would cost the user the running machine.
    EXPECT_FALSE(s->power_on(error));
    EXPECT_NE(error.find(f.description), std::string::npos) << error;
    EXPECT_EQ(s->machine().peek(0x0200), 0x42) << "the old machine is untouched";

    o.description = f.description;
    o.labels = dir.write("bad.lbl", "al zz .x\n");
    EXPECT_FALSE(Session::open(o, error));
}

TEST(Session, ParseAddress) {
    Fixture f(rom_with({0xDB}));
    TempFolder dir;
    std::string error;
    auto s = f.open(error, dir.write("l.lbl", "al 00F000 .start\nal 001234 .beef\n"));
    ASSERT_TRUE(s) << error;
    struct Case { const char* text; bool ok; u16 address; };
    // A text is tried as a label before it is read as hex; a $ forces the number, so $beef gives
    // 0xBEEF while beef gives the label's 0x1234. Five digits do not fit in 16 bits.
    const Case cases[] = {
        {"$c0", true, 0x00C0}, {"C0", true, 0x00C0}, {"start", true, 0xF000},
        {"beef", true, 0x1234},  // a label first, though it reads as hex
        {"$beef", true, 0xBEEF}, {"12345", false, 0}, {"$", false, 0}, {"", false, 0},
        {"nolabel", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        u16 a = 0x5555;
        EXPECT_EQ(s->parse_address(c.text, a), c.ok);
        EXPECT_EQ(a, c.ok ? c.address : 0x5555);
    }
}

TEST(Session, RebuildKeepsRateAndOutputButNotRam) {
    Fixture f(rom_with({0xA9, 0x42, 0x8D, 0x00, 0x02, 0xDB}));
    std::string error;
    auto s = f.open(error);
    ASSERT_TRUE(s) << error;
    s->set_cpu_hz(1'000'000);
    s->run(100);
    ASSERT_EQ(s->machine().peek(0x0200), 0x42);
    ASSERT_TRUE(s->power_on(error)) << error;
    // Looked at before the new machine has run: the same program would put the 0x42 back within a
    // few cycles.
    EXPECT_EQ(s->machine().peek(0x0200), 0x00);
    EXPECT_EQ(s->machine().time_base().domain, timebase::rational(3150, 11));
    EXPECT_LT(s->cycles(), 10u) << "a new machine, just reset";
}

TEST(Session, KeptFlashAndNewAppleRoms) {
    TempFolder dir;
    std::string a = dir.write("a.rom", std::string(16'384, 'a'));
    std::string b = dir.write("b.rom", std::string(16'384, 'b'));
    std::string chars = dir.write("chars.rom", std::string(4096, 'c'));
    struct Case { const char* what; bool kept; };
    const Case cases[] = {
        {"a flash large enough to keep", true},
        {"one too small: nothing kept, nothing cleared", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        u32 bytes = c.kept ? 0x20000 : 0x1000;
        // The image is zeros, so a 0x5A after a rebuild can come only from the kept flash, while
        // the small one reads 0x00 from its file again.
        std::string image = dir.write("rom_a.bin", std::string(bytes, '\0'));
        Fixture f(rom_with({0xDB}), "rom 10000-" + (c.kept ? std::string("2FFFF ") : std::string("10FFF ")) +
                                        image + " name=rom_a\n");
        std::string error;
        auto s = f.open(error);
        ASSERT_TRUE(s) << error;
        // Looked up again after each rebuild, because the old Rom goes with its machine. The
        // offsets poked are into the device: 0x0100 is the machine's address 0x10100, and those
        // from 0x1000 up exist only in the large flash.
        auto* rom_a = dynamic_cast<Rom*>(s->machine().find_device("rom_a"));
        ASSERT_NE(rom_a, nullptr);
        const u32 marks[] = {0x0100, 0x0F00};
        for (u32 m : marks) rom_a->poke(m, 0x5A);
        if (c.kept) rom_a->poke(0x10100, 0x5A), rom_a->poke(0x18000, 0x5A);

        ASSERT_TRUE(s->power_on(error)) << error;
        rom_a = dynamic_cast<Rom*>(s->machine().find_device("rom_a"));
        EXPECT_EQ(rom_a->peek(0x0100), c.kept ? 0x5A : 0x00) << "kept over a rebuild";

        if (!c.kept) {
            // Too small for the sets: refused, and the machine stays as it was.
            EXPECT_FALSE(s->set_apple_roms({a}, chars, error));
            EXPECT_EQ(error, f.description + ": an Apple IIe ROM needs ROM A, a 512 KB flash line named rom_a");
            // The same pointer as before the call shows that the machine was not replaced.
            EXPECT_EQ(s->machine().find_device("rom_a"), rom_a);
            EXPECT_TRUE(s->options().apple_roms.empty()) << "the options are put back";
            continue;
        }
        // The files are filled with one letter each, so a byte tells its source. The characters go
        // to 0x10000: 4,096 bytes end at 0x10FFF, so 0x11100 is past them and reads 0xFF.
        ASSERT_TRUE(s->set_apple_roms({a}, chars, error)) << error;
        rom_a = dynamic_cast<Rom*>(s->machine().find_device("rom_a"));
        EXPECT_EQ(rom_a->peek(0x0100), 'a') << "the set is installed over the kept flash";
        EXPECT_EQ(rom_a->peek(0x10100), 'c');
        EXPECT_EQ(rom_a->peek(0x11100), 0xFF) << "a 4 KB character ROM leaves the rest of its area erased";
        EXPECT_EQ(rom_a->peek(0x18000), 0x5A) << "outside the areas";
        // A mark over the installed set. Installing the same set again leaves it, so changes made
        // to the flash outlast a repeated call; a different set writes over it.
        rom_a->poke(0x0100, 0x77);
        ASSERT_TRUE(s->set_apple_roms({a}, chars, error)) << error;
        rom_a = dynamic_cast<Rom*>(s->machine().find_device("rom_a"));
        EXPECT_EQ(rom_a->peek(0x0100), 0x77) << "the same set rewrites nothing";
        ASSERT_TRUE(s->set_apple_roms({b}, chars, error)) << error;
        rom_a = dynamic_cast<Rom*>(s->machine().find_device("rom_a"));
        EXPECT_EQ(rom_a->peek(0x0100), 'b');
        // No set at all ejects it: its areas are erased, the rest kept.
        ASSERT_TRUE(s->set_apple_roms({}, "", error)) << error;
        rom_a = dynamic_cast<Rom*>(s->machine().find_device("rom_a"));
        EXPECT_EQ(rom_a->peek(0x0100), 0xFF);
        EXPECT_EQ(rom_a->peek(0x10100), 0xFF);
        EXPECT_EQ(rom_a->peek(0x18000), 0x5A);
    }
}

// A program waiting for keys from a PS/2 keyboard gets each in turn: the
// keys queued on the keyboard keep the wait from passing them by.
TEST(Session, KeysQueuedOnAKeyboardReachAWaitingProgramInTurn) {
    TempFolder dir;
    // After its setup the main program uses neither A nor X, so the handler saves nothing and
    // keeps its index in X from one interrupt to the next.
    std::vector<u8> rom = rom_with({
        0xA9, 0x82, 0x8D, 0x0E, 0x80,  // CA1's interrupt on
        0xA2, 0x00, 0x58,              // ldx #0 / cli
        0xCB, 0x80, 0xFD,              // wai / bra
    });
    // Reading port A at $8001 also clears the CA1 flag; otherwise the interrupt would come again
    // at once. The handler goes to $F010, clear of the program's 11 bytes.
    const std::vector<u8> handler = {0xAD, 0x01, 0x80, 0x9D, 0x00, 0x02, 0xE8, 0x40};  // the byte, kept; rti
    std::copy(handler.begin(), handler.end(), rom.begin() + 0x10);
    rom[0xFFE] = 0x10;
    rom[0xFFF] = 0xF0;
    Session::Options o;
    o.description = dir.write("k.machine", "cpu w65c02s\nram 0000-7FFF\nrom F000-FFFF " + dir.write("k.rom", rom) +
                                               "\nvia6522 8000-800F name=v irq\nps2kbd via=v data=PA0-7 name=keyboard\n"
                                               "via6522 8100-810F name=w\n"
                                               "hd44780 via=w name=lcd data=PB0-7 rs=PA0 rw=PA1 e=PA2 size=16x2\n");
    std::string error;
    auto s = Session::open(o, error);
    ASSERT_TRUE(s) << error;
    s->run(1000);
    s->type_text("ab");
    s->run(200'000);
    // PS/2 scan codes, set 2: a key sends its code when pressed, then 0xF0 and the code when
    // released, so a gives 1C F0 1C and b gives 32 F0 32.
    const u8 wanted[] = {0x1C, 0xF0, 0x1C, 0x32, 0xF0, 0x32};
    for (u16 i = 0; i < sizeof wanted; ++i) EXPECT_EQ(s->machine().peek(0x0200 + i), wanted[i]) << i;
}

// The display byte a program hands the terminal PIA in an interrupt is taken
// on the pump's beat though the program rests in WAI between interrupts: the
// display is free again at the next one, so no character is skipped.
TEST(Session, APiaTerminalTakesEveryCharacterOfAProgramRestingInWai) {
    TempFolder dir;
    Session::Options o;
    o.description = test::write_wai_terminal_machine(dir);
    std::string error;
    auto s = Session::open(o, error);
    ASSERT_TRUE(s) << error;
    std::string out;
    for (int i = 0; i < 15; ++i) {  // a quarter of a second, in the host's frame steps
        // 136,363 cycles a step, 2,045,445 in all; at one interrupt every 3,000 cycles that makes
        // about 681, a little above the bound of 650.
        s->run(8'181'818 / 60);
        out += s->take_output();
    }
    // The handler counts every interrupt but sends a '*' only when the display is free, so the
    // count and the output differ as soon as one character is skipped.
    const u32 interrupts = s->machine().peek(0x0200) | s->machine().peek(0x0201) << 8;
    EXPECT_GT(interrupts, 650u);
    EXPECT_EQ(out.size(), interrupts) << "one character each";
    EXPECT_EQ(out.find_first_not_of('*'), std::string::npos) << out;
}

// ---- the video card between its events ----

// A W65C816S machine with the video card at C000 (its interrupt wired) and
// its aperture at E00000, running `program` from F000 and `handler` from F040
// on an interrupt, with the processor at 1,020,484 Hz: 32 cycles a line.
Fixture video_machine(std::initializer_list<u8> program, std::initializer_list<u8> handler = {0x40}) {
    std::vector<u8> rom = rom_with(program);
    std::copy(handler.begin(), handler.end(), rom.begin() + 0x40);
    rom[0xFFE] = 0x40;
    rom[0xFFF] = 0xF0;
    // Returned as a temporary and so built directly in the caller's variable; the folder is not
    // copied or removed on the way.
    return Fixture(rom, "clock cpu hz=1020484\nvideo C000-C07F irq\naperture E00000-E0FFFF\n", "w65c816s");
}

// The machine is woken only where a line raises an interrupt or a frame
// completes; a byte written through the aperture must still show only from
// the line the beam has reached.
TEST(Session, AnApertureWriteShowsFromTheLineTheBeamHasReached) {
    Fixture f = video_machine({
        0xA9, 0x0F, 0x8F, 0x02, 0x00, 0xE0,  // palette entry 1 blue, through the aperture
        0xA9, 0x00, 0x8F, 0x03, 0x00, 0xE0,  //
        0xA9, 0x01, 0x8D, 0x01, 0xC0,        // background: entry 1
        0x8D, 0x00, 0xC0,                    // display on
        0xAD, 0x08, 0xC0, 0x10, 0xFB,        // wait for the vertical blank
        0xAD, 0x08, 0xC0, 0x30, 0xFB,        // and for line 0
        0xA0, 0x08,                          // about 8,000 cycles, 250 lines,
        0xA2, 0xC8, 0xCA, 0xD0, 0xFD,        //   touching nothing
        0x88, 0xD0, 0xF8,                    //
        0xA9, 0x0F, 0x8F, 0x03, 0x00, 0xE0,  // entry 1 magenta
        0xA9, 0x01, 0x8D, 0x00, 0x02,        // done
        0x80, 0xFE,                          // bra *
    });
    std::string error;
    auto s = f.open(error);
    ASSERT_TRUE(s) << error;
    // Short steps up to the program's mark at $0200, at most 200,000 cycles, so that a program
    // that hangs fails the next check and does not block the test.
    for (int i = 0; i < 400 && s->machine().peek(0x0200) == 0; ++i) s->run(500);
    ASSERT_EQ(s->machine().peek(0x0200), 1);
    // The frame still being drawn. The counter moves when it is complete, so the loop below ends
    // with the picture in which the write fell.
    const u64 frame = s->video_card()->frame_counter();
    while (s->video_card()->frame_counter() == frame) s->run(500);
    auto at = [&](u32 line) { return s->video_card()->frame()[line * FRAME_WIDTH + 320]; };
    EXPECT_EQ(at(10), at(200)) << "drawn before the write";
    EXPECT_EQ(at(300), at(470)) << "drawn after it";
    EXPECT_NE(at(200), at(300));
    while (s->video_card()->frame_counter() == frame + 1) s->run(500);
    EXPECT_EQ(at(10), at(300)) << "the next frame is all the new colour";
}

TEST(Session, ALineInterruptComesAtItsLine) {
    // At $C006 and $C007 a write sets the compare line and a read gives the beam's line. The
    // handler reads them first, because a line lasts just 32 cycles, and clears the flag at $C005
    // before rti; left set, it would bring the interrupt back at once.
    Fixture f = video_machine(
        {
            0xA9, 0xC8, 0x8D, 0x06, 0xC0,  // compare line 200
            0xA9, 0x00, 0x8D, 0x07, 0xC0,  //
            0xA9, 0x02, 0x8D, 0x04, 0xC0,  // its interrupt on
            0x58,                          // cli
            0xCB, 0x80, 0xFD,              // wai / bra
        },
        {
            0xAD, 0x06, 0xC0, 0x8D, 0x00, 0x02,  // the line the beam is on
            0xAD, 0x07, 0xC0, 0x8D, 0x01, 0x02,  //
            0xEE, 0x02, 0x02,                    // counted
            0xA9, 0x02, 0x8D, 0x05, 0xC0,        // flag cleared
            0x40,                                // rti
        });
    std::string error;
    auto s = f.open(error);
    ASSERT_TRUE(s) << error;
    s->run(1'020'484 / 10);
    EXPECT_GE(s->machine().peek(0x0202), 5) << "one a frame";
    EXPECT_EQ(s->machine().peek(0x0200), 200);
    EXPECT_EQ(s->machine().peek(0x0201), 0);
}

// ---- the flat interface ----

struct ApiFixture {
    // Must stay first: members are initialised in this order, and apple1 writes its file into this
    // folder.
    TempFolder dir;
    std::string apple1 = dir.write("apple1.machine", apple1::builtin_description());
    std::string monitor = std::string(QZE_ASM_DIR) + "/machines/apple1/monitor.bin";
};

// Collects output until it contains the wanted text or the slices of 20,000 cycles are used up.
// The search covers the whole text so far, so a match split between two slices is found. The
// result may run on past the match or, after a timeout, lack it, so the caller has to check it.
std::string run_until(QzeHandle* h, const std::string& wanted, int slices = 400) {
    std::string out;
    for (int i = 0; i < slices && out.find(wanted) == std::string::npos; ++i) {
        qze_run(h, 20'000);
        size_t n = 0;
        const char* text = qze_take_output(h, &n);
        out.append(text, n);
    }
    return out;
}

TEST(Qze, PanelRowsAreHandedOutWhenTheyChange) {
    TempFolder dir;
    QzeHandle* h = qze_create();
    ASSERT_TRUE(qze_open(h, test::write_panel_hello(dir).c_str(), nullptr, nullptr)) << qze_error(h);
    const std::string first = "Hello, panel    \n                \n";
    const std::string both = "Hello, panel    \nsecond row      \n";
    std::vector<std::string> seen;
    // Each round takes the rows and asks again without running in between; the second call must
    // give nothing, since taking the rows marks them as seen. So seen holds the states one after
    // another.
    for (int i = 0; i < 200 && (seen.empty() || seen.back() != both); ++i) {
        qze_run(h, 20'000);
        if (std::string rows = qze_take_panel_rows(h); !rows.empty()) seen.push_back(rows);
        EXPECT_STREQ(qze_take_panel_rows(h), "") << "unchanged since the last call";
    }
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), both);
    EXPECT_NE(std::find(seen.begin(), seen.end(), first), seen.end()) << "the first row shows before the second";
    size_t n = 1;
    qze_take_output(h, &n);
    EXPECT_EQ(n, 0u) << "a panel has no output stream";
    qze_destroy(h);
}

// A clock written as a fraction comes through exactly, in lowest terms;
// the whole Hz stay for the callers of the old entry.
TEST(Qze, TheNativeRateIsTheClockAsWritten) {
    struct Case {
        const char* clock;
        uint64_t num, den, whole;
    };
    // After the text come the fraction in lowest terms and its whole part: 8/2 becomes 4/1, and
    // 1/2 has 0 whole Hz. The master clock of 6,300,000,000/22 Hz at 35 ticks gives
    // 6,300,000,000/770 = 90,000,000/11, cut to 8,181,818.
    const Case cases[] = {
        {"clock cpu hz=1/2\n", 1, 2, 0}, {"clock cpu hz=3/2\n", 3, 2, 1},  {"clock cpu hz=2\n", 2, 1, 2},
        {"clock cpu hz=4\n", 4, 1, 4},   {"clock cpu hz=8/2\n", 4, 1, 4}, {"clock master hz=6300000000/22\nclock cpu ticks=35\n", 90'000'000, 11, 8'181'818},
        {"", 90'000'000, 11, 8'181'818},  // the default clock
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clock);
        TempFolder dir;
        QzeHandle* h = qze_create();
        ASSERT_TRUE(qze_open(h, test::write_rom_machine(dir, "w65c02s", {0xDB}, c.clock).c_str(), nullptr, nullptr))
            << qze_error(h);
        uint64_t num = 0, den = 0;
        EXPECT_TRUE(qze_native_rate(h, &num, &den));
        EXPECT_EQ(num, c.num);
        EXPECT_EQ(den, c.den);
        EXPECT_EQ(qze_native_hz(h), c.whole);
        qze_destroy(h);
    }
}

// A board on an ACIA (status $D011, data $D010) or on a serial card's COM1
// (LSR $D005, data $D000): it waits for a key, thinks some 15,000 cycles
// without a word, and sends the key back.
std::string write_thinker(const TempFolder& dir, bool uart) {
    const u8 status = uart ? 0x05 : 0x11, data = uart ? 0x00 : 0x10, ready = uart ? 0x01 : 0x08;
    std::vector<u8> program;
    if (uart)
        program = {0xA9, 0x80, 0x8D, 0x03, 0xD0, 0xA9, 0x01, 0x8D, 0x00, 0xD0,  // divisor 1
                   0xA9, 0x03, 0x8D, 0x03, 0xD0, 0x8D, 0x04, 0xD0};             // 8N1; DTR and RTS
    else
        program = {0xA9, 0x0B, 0x8D, 0x12, 0xD0, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA,  // DTR, transmitter on
                   0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA};
    // The branches are relative, so the loop works wherever the setup ends. Y starts at 0 and
    // wraps, giving 256 inner turns of 5 cycles; 12 outer turns make about 12 x 1,280 = 15,360
    // cycles in which the port is not touched.
    const std::vector<u8> loop = {
        0xAD, status, 0xD0, 0x29, ready, 0xF0, 0xF9,  // wait: lda STATUS / and #READY / beq wait
        0xAD, data, 0xD0,                            // lda DATA
        0xA2, 0x0C, 0xA0, 0x00, 0x88, 0xD0, 0xFD,    // ldx #12 / outer: ldy #0 / inner: dey / bne inner
        0xCA, 0xD0, 0xF8,                            // dex / bne outer
        0x8D, data, 0xD0, 0x80, 0xE7,                // sta DATA / bra wait
    };
    program.insert(program.end(), loop.begin(), loop.end());
    std::vector<u8> rom(0x1000, 0xEA);
    std::copy(program.begin(), program.end(), rom.begin());
    rom[0xFFC] = 0x00;
    rom[0xFFD] = 0xF0;
    const char* port = uart ? "serial D000-D07F\n" : "acia6551 D010-D013 name=terminal\n";
    return dir.write(uart ? "uart.machine" : "acia.machine", std::string("cpu w65c02s\nram 0000-7FFF\nrom F000-FFFF ") +
                                                                 dir.write(uart ? "uart.rom" : "acia.rom", rom) + "\n" +
                                                                 port);
}

// How long the program has waited for input that is not there, whatever
// its terminal: found reading the receive side empty (a PIA's strobe, an
// ACIA's status, a UART's line status), resting in WAI, or, where the
// terminal's byte raises an interrupt the processor takes, going round a
// loop of its own. A key typed, or
// an answer sent, starts the count afresh; a program at work, silent, is
// not waiting, and nor is one that sends on, reading the same status for
// room to send.
TEST(Qze, AProgramWaitingForAKeyIsToldFromOneAtWork) {
    ApiFixture f;
    {
        // loop: lda ASTATUS / and #EMPTY / beq loop / lda #'.' / sta ADATA / bra loop
        std::vector<u8> rom(0x1000, 0xEA);
        // Bit 0x10 of the ACIA's status says there is room to send. The program polls the same
        // register as a waiting one would, but for sending, so this must not count as a wait for
        // input.
        const u8 program[] = {0xA9, 0x0B, 0x8D, 0x12, 0xD0, 0xAD, 0x11, 0xD0, 0x29, 0x10,
                              0xF0, 0xF9, 0xA9, '.',  0x8D, 0x10, 0xD0, 0x80, 0xF2};
        std::copy(std::begin(program), std::end(program), rom.begin());
        rom[0xFFC] = 0x00;
        rom[0xFFD] = 0xF0;
        QzeHandle* h = qze_create();
        const std::string sender = f.dir.write("sender.machine", "cpu w65c02s\nram 0000-7FFF\nrom F000-FFFF " +
                                                                     f.dir.write("sender.rom", rom) +
                                                                     "\nacia6551 D010-D013 name=terminal\n");
        ASSERT_TRUE(qze_open(h, sender.c_str(), nullptr, nullptr)) << qze_error(h);
        EXPECT_EQ(qze_input_wait(h), -1) << "watched from now on";
        for (int i = 0; i < 100; ++i) qze_run(h, 1'000);
        EXPECT_LT(qze_input_wait(h), 1'000) << "sending";
        qze_destroy(h);
    }
    struct Case {
        const char* way;
        std::string machine, rom;
        bool answers;  // sends the key back
    };
    const Case cases[] = {
        {"the Apple-1's PIA", f.apple1, f.monitor, true},
        {"an ACIA", write_thinker(f.dir, false), "", true},
        {"a serial card's UART", write_thinker(f.dir, true), "", true},
        {"WAI", test::write_key_wait_machine(f.dir, 0x78), "", false},
        // Its ACIA's interrupt puts each byte into a ring the program waits on.
        {"a ring an interrupt fills", test::write_ring_board(f.dir, 1), "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        QzeHandle* h = qze_create();
        ASSERT_TRUE(qze_open(h, c.machine.c_str(), c.rom.empty() ? nullptr : c.rom.c_str(), nullptr)) << qze_error(h);
        EXPECT_EQ(qze_input_wait(h), -1) << "watched from now on";
        // Runs in steps of 1,000 cycles, so the span is rounded up to a full thousand, and returns
        // the output of the whole span.
        auto run = [&](uint64_t cycles) {
            for (uint64_t done = 0; done < cycles; done += 1'000) qze_run(h, 1'000);
            size_t n = 0;
            const char* out = qze_take_output(h, &n);
            return std::string(out, n);
        };
        run(100'000);
        const int64_t first = qze_input_wait(h);
        EXPECT_GE(first, 50'000) << "waiting since its start, or its banner";
        run(50'000);
        EXPECT_GE(qze_input_wait(h), first + 49'000) << "and still";

        qze_type_text(h, "a", 1);
        EXPECT_EQ(qze_input_pending(h), 1u);
        EXPECT_EQ(qze_input_wait(h), -1) << "a key on its way";
        std::string answer;
        // The 40 steps are more than twice the 15,360 cycles a thinker is busy. Where nothing is
        // sent back, the loop ends once the key has been taken.
        for (int i = 0; i < 40 && (c.answers ? answer.empty() : qze_input_pending(h) != 0); ++i) {
            answer += run(1'000);
            // The key has been read and no answer sent: a thinker is in its delay loop, silent but
            // not waiting.
            if (answer.empty() && qze_input_pending(h) == 0) {
                EXPECT_EQ(qze_input_wait(h), -1) << "at work";
            }
        }
        EXPECT_EQ(qze_input_pending(h), 0u);
        if (c.answers) {
            // c refers to an element of cases, so comparing the pointers picks out the first one,
            // the Apple-1, which answers with a capital.
            EXPECT_EQ(answer.substr(0, 1), c.way == cases[0].way ? "A" : "a");
        }
        // Before the key the count stood at some 100,000 or more, so the upper bound below fails
        // if it was not started afresh.
        run(20'000);
        EXPECT_GE(qze_input_wait(h), 15'000);
        EXPECT_LT(qze_input_wait(h), 21'000) << "counted from the answer, not from before the key";
        qze_destroy(h);
    }
}

TEST(Qze, AppleOneMonitorEchoesExaminesAndDeposits) {
    ApiFixture f;
    QzeHandle* h = qze_create();
    ASSERT_TRUE(qze_open(h, f.apple1.c_str(), f.monitor.c_str(), nullptr)) << qze_error(h);
    EXPECT_STREQ(qze_cpu_type(h), "nmos6502");
    EXPECT_EQ(qze_native_hz(h), 1'022'727u);
    std::string out = run_until(h, "*");
    EXPECT_NE(out.find("QUEZAL MONITOR"), std::string::npos) << out;

    // Each line is echoed and answered. A deposit and an empty line answer
    // nothing and leave no empty line; a program run with G may leave its
    // line open, so one is ended after it.
    const char* line = "0300: A9 42 85 10 60\n0300.0304\n\n0300 G\nhello\n";
    qze_type_text(h, line, std::strlen(line));
    // hello is no command and draws the ?, which the lines before it do not, so waiting for it
    // waits until the whole input is answered. The bytes deposited are lda #$42 / sta $10 / rts.
    out = run_until(h, "?\r*");
    EXPECT_EQ(out, "0300: A9 42 85 10 60\r*0300.0304\r0300: A9 42 85 10 60\r*\r*0300 G\r\r*HELLO\r?\r*");
    EXPECT_EQ(qze_peek(h, 0x0301), 0x42);
    EXPECT_EQ(qze_peek(h, 0x0010), 0x42) << "G ran the program";

    char text[32];
    EXPECT_EQ(qze_disassemble(h, 0x0300, text, sizeof text), 2);
    EXPECT_STREQ(text, "lda #$42");
    // One byte holds just the terminating zero, so the text comes back empty; the length returned
    // is the instruction's, not the text's.
    EXPECT_EQ(qze_disassemble(h, 0x0300, text, 1), 2) << "too small a buffer still tells the length";
    EXPECT_STREQ(text, "");

    qze_reset(h);
    // Checked before a run, while the program counter, the low 16 bits of the packed registers,
    // still holds the vector's target.
    EXPECT_EQ(qze_get_regs(h) & 0xFFFF, 0xFD00u) << "at the reset vector's target";
    out = run_until(h, "*");
    EXPECT_NE(out.find("QUEZAL MONITOR"), std::string::npos) << "the monitor starts again";
    EXPECT_EQ(qze_peek(h, 0x0301), 0x42) << "RAM survives a reset";
    qze_destroy(h);
}

TEST(Qze, RunTraceAndOutputBuffers) {
    ApiFixture f;
    QzeHandle* h = qze_create();
    ASSERT_TRUE(qze_open(h, f.apple1.c_str(), f.monitor.c_str(), nullptr)) << qze_error(h);
    EXPECT_EQ(qze_run(h, 0), 0);
    EXPECT_EQ(qze_last_run_cycles(h), 0u);
    // With no array it just tells how many speeds there are, so a caller can size a buffer; with
    // too small an array the full count still comes back.
    EXPECT_EQ(qze_speeds(h, nullptr, 0), 3u);
    uint32_t speeds[3] = {};
    EXPECT_EQ(qze_speeds(h, speeds, 2), 3u);
    EXPECT_EQ(speeds[0], 1'020'484u);
    EXPECT_EQ(speeds[1], 0xFFFFFFFFu);
    EXPECT_EQ(speeds[2], 0u) << "only two copied";

    // A size of 0 is taken as 1. The row left is the newest, so its cycle is the machine's count.
    qze_set_trace(h, true, 0);
    qze_run(h, 3);
    qze_trace_row rows[10];
    ASSERT_EQ(qze_trace_rows(h, rows, 10), 1u) << "a ring of one row";
    EXPECT_EQ(rows[0].cycle, qze_cycles(h));
    qze_set_trace(h, true, 4);
    qze_run(h, 20);
    qze_trace_row_long wide[4];
    // There is a row for each cycle, and the newest is the last. Reading does not use the rows up:
    // the check after the refused size gets 4 again without a run.
    ASSERT_EQ(qze_trace_rows_long(h, wide, 4), 4u);
    EXPECT_EQ(wide[3].cycle, qze_cycles(h));
    EXPECT_EQ(wide[2].cycle + 1, wide[3].cycle) << "oldest first";
    qze_set_trace(h, true, 0xFFFFFFFF);
    EXPECT_STRNE(qze_error(h), "") << "an oversized ring is refused";
    EXPECT_EQ(qze_trace_rows(h, rows, 10), 4u) << "and the ring kept";
    // A machine built anew records on into the same ring.
    struct Rebuild {
        const char* what;
        bool (*act)(QzeHandle*);
    };
    const Rebuild rebuilds[] = {
        {"power on", qze_power_on},
        {"another Apple IIe ROM set",
         [](QzeHandle* k) { return qze_set_apple_roms(k, nullptr, nullptr, nullptr, nullptr); }},
    };
    for (const Rebuild& r : rebuilds) {
        ASSERT_TRUE(r.act(h)) << r.what << ": " << qze_error(h);
        // 20 cycles are more than the ring's four rows, so the rows read next all stem from the
        // new machine.
        qze_run(h, 20);
        ASSERT_EQ(qze_trace_rows(h, rows, 10), 4u) << r.what;
        EXPECT_EQ(rows[3].cycle, qze_cycles(h)) << r.what;
    }
    qze_set_trace(h, false, 0);
    EXPECT_EQ(qze_trace_rows(h, rows, 10), 0u);

    run_until(h, "*");
    size_t n = 99;
    qze_take_output(h, &n);
    EXPECT_STREQ(qze_take_output(h, &n), "");
    EXPECT_EQ(n, 0u);
    qze_destroy(h);
}

// Goes through the entries with a null handle and with one on which no machine was opened; both
// have to give the same neutral answers.
TEST(Qze, NeutralValuesWithoutAMachine) {
    QzeHandle* open_less = qze_create();
    ASSERT_NE(open_less, nullptr);
    EXPECT_STREQ(qze_version(), "0.7.0");
    for (QzeHandle* h : {static_cast<QzeHandle*>(nullptr), open_less}) {
        SCOPED_TRACE(h ? "closed handle" : "null handle");
        // These start at odd values, so the checks can tell an output that was set from one left
        // alone.
        char buf[8] = "x";
        qze_trace_row row{};
        qze_trace_row_long wide{};
        uint32_t speeds[3] = {7, 7, 7};
        size_t n = 5;
        EXPECT_FALSE(qze_is_open(h));
        EXPECT_STREQ(qze_error(h), "");
        EXPECT_FALSE(qze_power_on(h));
        EXPECT_FALSE(qze_set_apple_roms(h, "a", "b", nullptr, nullptr));
        qze_reset(h);
        EXPECT_EQ(qze_run(h, 1000), 0);
        EXPECT_EQ(qze_last_run_cycles(h), 0u);
        qze_set_cpu_hz(h, 1000);
        EXPECT_EQ(qze_native_hz(h), 0u);
        uint64_t num = 7, den = 7;
        EXPECT_FALSE(qze_native_rate(h, &num, &den));
        // 0/1 and not 0/0, so that a caller can still divide by den.
        EXPECT_EQ(num, 0u);
        EXPECT_EQ(den, 1u);
        EXPECT_FALSE(qze_native_rate(h, nullptr, nullptr));
        EXPECT_EQ(qze_forced_cpu_hz(h), 0u);
        EXPECT_EQ(qze_speeds(h, speeds, 3), 0u);
        EXPECT_EQ(speeds[0], 7u);
        EXPECT_EQ(qze_cycles(h), 0u);
        EXPECT_FALSE(qze_is_halted(h));
        EXPECT_FALSE(qze_is_stopped(h));
        EXPECT_FALSE(qze_poll_irq(h));
        qze_type_text(h, "abc", 3);
        EXPECT_EQ(qze_input_pending(h), 0u);
        EXPECT_EQ(qze_input_wait(h), -1);
        EXPECT_STREQ(qze_take_output(h, &n), "");
        EXPECT_EQ(n, 0u);
        EXPECT_STREQ(qze_take_panel_rows(h), "");
        EXPECT_EQ(qze_get_regs(h), 0u);
        qze_regs816 r = qze_get_regs816(h);
        EXPECT_EQ(r.pc | r.c | r.e, 0u);
        EXPECT_STREQ(qze_cpu_type(h), "");
        EXPECT_EQ(qze_peek(h, 0), 0);
        EXPECT_EQ(qze_peek_long(h, 0), 0);
        EXPECT_EQ(qze_peek_physical(h, 0), 0);
        EXPECT_EQ(qze_physical_address(h, 0x1234), 0u);
        EXPECT_EQ(qze_peek_io(h, 0), 0);
        // The failure value is -1, as 0 is a valid address.
        EXPECT_EQ(qze_parse_address(h, "$12"), -1);
        EXPECT_EQ(qze_parse_address_long(h, "$12"), -1);
        EXPECT_EQ(qze_disassemble(h, 0, buf, sizeof buf), 0);
        EXPECT_EQ(qze_disassemble_long(h, 0, true, true, buf, sizeof buf), 0);
        EXPECT_EQ(qze_label_at(h, 0), nullptr);
        EXPECT_EQ(qze_label_at_long(h, 0), nullptr);
        EXPECT_STREQ(qze_described_labels(h), "");
        EXPECT_FALSE(qze_load_labels(h, "any.lbl"));
        EXPECT_STREQ(qze_terminal_device(h), "");
        EXPECT_FALSE(qze_has_north_bridge(h));
        EXPECT_STREQ(qze_lcd_rows(h), "");
        EXPECT_EQ(qze_lcd_panel(h).columns, 0);
        qze_set_trace(h, true, 10);
        EXPECT_EQ(qze_trace_rows(h, &row, 1), 0u);
        EXPECT_EQ(qze_trace_rows_long(h, &wide, 1), 0u);

        // Device entries.
        float lamps[37];
        std::fill(std::begin(lamps), std::end(lamps), 7.0f);
        uint8_t bytes[1024] = {};
        // Serves as an input image and as an output buffer; the 7 at its start must still be there
        // after the status calls at the end.
        std::fill(std::begin(bytes), std::end(bytes), uint8_t{7});
        uint8_t absolute = 7;
        uint16_t max_x = 7, max_y = 7;
        float samples[8] = {};
        EXPECT_FALSE(qze_has_console_card(h));
        qze_set_switch_register(h, 0x1234);
        qze_set_panel_switches(h, true, true);
        qze_set_panel_lock(h, true);
        qze_press_panel_keys(h, 15);
        EXPECT_EQ(qze_peek_console_reg(h, 12), 0);
        qze_write_console_reg(h, 12, 2);
        EXPECT_EQ(qze_panel_lamps(h, lamps), 0);
        EXPECT_EQ(qze_panel_lamps_wide(h, lamps), 0);
        EXPECT_EQ(lamps[0], 7.0f) << "nothing written";
        qze_set_lamp_sampling(h, true);
        EXPECT_FALSE(qze_has_video(h));
        EXPECT_EQ(qze_frame_count(h), 0u);
        EXPECT_EQ(qze_frame_pixels(h), nullptr);
        EXPECT_EQ(qze_vram_size(h), 0u);
        EXPECT_EQ(qze_peek_vram(h, 0), 255);
        qze_poke_vram(h, 0, 1);
        EXPECT_EQ(qze_usb_card(h), nullptr);
        EXPECT_FALSE(qze_has_usb(h));
        qze_usb_key(h, 4, true);
        EXPECT_EQ(qze_usb_pending_keys(h), 0u);
        qze_usb_release_keys(h);
        qze_usb_mouse_to(h, 1, 2);
        qze_usb_mouse_move(h, 1, 2);
        qze_usb_mouse_buttons(h, 1);
        qze_usb_mouse_wheel(h, 1);
        EXPECT_EQ(qze_usb_leds(h), -1);
        EXPECT_FALSE(qze_usb_mouse_box(h, &absolute, &max_x, &max_y));
        // Unlike the lamp calls, which leave their array alone, this one sets its outputs to 0
        // when it fails.
        EXPECT_EQ(absolute, 0);
        EXPECT_EQ(max_x, 0);
        EXPECT_EQ(max_y, 0);
        EXPECT_FALSE(qze_usb_mouse_box(h, nullptr, nullptr, nullptr));
        EXPECT_FALSE(qze_usb_has_pads(h));
        qze_usb_set_pad(h, 9, 0xFFFF);
        qze_usb_remove_pad(h, 9);
        EXPECT_EQ(qze_usb_pad(h, 0), 0);
        EXPECT_FALSE(qze_has_sticks(h));
        qze_set_stick(h, 0xFFFFFFFF, 0xFF);
        EXPECT_EQ(qze_get_stick(h, 0xFFFFFFFF), 0);
        EXPECT_FALSE(qze_has_sd(h));
        EXPECT_FALSE(qze_insert_sd(h, bytes, sizeof bytes, "card.img"));
        EXPECT_STREQ(qze_error(h), "") << "no machine: the error is untouched";
        qze_eject_sd(h);
        EXPECT_EQ(qze_sd_info(h), -1);
        EXPECT_EQ(qze_sd_sectors(h), 0u);
        n = 5;
        EXPECT_EQ(qze_export_sd(h, &n), nullptr);
        EXPECT_EQ(n, 0u);
        qze_set_sd_write_protect(h, true);
        EXPECT_EQ(qze_sd_status(h), -1);
        EXPECT_EQ(qze_sd_command_count(h), 0u);
        EXPECT_EQ(qze_sd_transfer_count(h), 0u);
        EXPECT_FALSE(qze_insert_disk(h, 0xFFFFFFFF, bytes, sizeof bytes, "d.dsk"));
        qze_eject_disk(h, 0xFFFFFFFF);
        EXPECT_EQ(qze_disk_info(h, 0xFFFFFFFF), -1);
        EXPECT_EQ(qze_disk_write_count(h, 1), 0u);
        qze_set_disk_write_protect(h, 1, true);
        n = 5;
        EXPECT_EQ(qze_export_disk(h, 0, "woz", &n), nullptr);
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(qze_disk2_status(h), -1);
        EXPECT_EQ(qze_disk2_track(h, 1), 0);
        qze_set_sample_rate(h, 48000);
        EXPECT_EQ(qze_take_samples(h, samples, 4), 0u);
        qze_sid_card_record sid = qze_sid_card_status(h);
        EXPECT_EQ(sid.valid | sid.pc | sid.cycles, 0u);
        EXPECT_EQ(qze_sid_voice(h, 0xFFFFFFFF, 0xFFFFFFFF), -1);
        qze_sound_status_record sound = qze_sound_status(h);
        EXPECT_EQ(sound.valid, 0);
        EXPECT_EQ(sound.voice_map, nullptr);
        EXPECT_EQ(qze_sid_registers(h, bytes), 0);
        EXPECT_FALSE(qze_tune_running(h));
        EXPECT_FALSE(qze_load_tune(h, bytes, sizeof bytes, 0));
        EXPECT_FALSE(qze_select_song(h, 1));
        qze_stop_tune(h);
        qze_tune_record tune = qze_tune_info(h);
        EXPECT_EQ(tune.valid, 0);
        EXPECT_EQ(tune.name, nullptr);
        qze_set_rtc(h, 1.0e12);
        qze_sync_rtc(h, 1.0e12);
        EXPECT_EQ(qze_backplane_status(h, bytes), 0);
        EXPECT_EQ(qze_timebase_status(h, bytes), 0);
        EXPECT_EQ(qze_pool_status(h, bytes), 0);
        EXPECT_EQ(bytes[0], 7) << "nothing written";
        EXPECT_FALSE(qze_is_apple_mode(h));
        EXPECT_EQ(qze_apple_switches(h), -1);
    }
    EXPECT_FALSE(qze_open(nullptr, "x", nullptr, nullptr));
    qze_destroy(nullptr);
    qze_destroy(open_less);
}

TEST(Qze, LongEntriesOnAW65C816SMachine) {
    // clc / xce / rep #$30 / lda #$1234 / sta $7F0010 (long) / stp
    std::vector<u8> rom = rom_with({0x18, 0xFB, 0xC2, 0x30, 0xA9, 0x34, 0x12, 0x8F, 0x10, 0x00, 0x01, 0xDB});
    // Gives bank 1 RAM, where the long store puts its two bytes.
    Fixture f(rom, "ram 10000-1FFFF\n", "w65c816s");
    TempFolder dir;
    std::string labels = dir.write("l.lbl", "al 010010 .far\nal 00F000 .start\n");
    QzeHandle* h = qze_create();
    ASSERT_TRUE(qze_open(h, f.description.c_str(), nullptr, labels.c_str())) << qze_error(h);
    EXPECT_STREQ(qze_cpu_type(h), "w65c816s");
    EXPECT_EQ(qze_get_regs(h), 0u) << "no 6502-family core";
    // 2 tells that the program ended at its stp; a run that merely uses up its budget gives 0.
    EXPECT_EQ(qze_run(h, 1000), 2);
    qze_regs816 r = qze_get_regs816(h);
    // clc / xce leaves emulation mode, hence e = 0, and rep #$30 widens the registers, so c holds
    // 16 bits. The program is 12 bytes long, so pc stands at $F00C, just after stp.
    EXPECT_EQ(r.c, 0x1234);
    EXPECT_EQ(r.e, 0);
    EXPECT_EQ(r.pc, 0x00F00Cu);
    // The store puts the low byte first: 0x34 at $010010 and 0x12 at $010011.
    EXPECT_EQ(qze_peek_long(h, 0x010010), 0x34);
    EXPECT_EQ(qze_peek_long(h, 0xFF010011), 0x12) << "masked to 24 bits";
    EXPECT_EQ(qze_peek_physical(h, 0x010011), 0x12);
    EXPECT_EQ(qze_parse_address_long(h, "far"), 0x010010);
    EXPECT_EQ(qze_parse_address_long(h, "$1:0010"), 0x010010);
    EXPECT_STREQ(qze_label_at_long(h, 0x010010), "far");
    EXPECT_STREQ(qze_label_at(h, 0xF000), "start");

    char text[48];
    char narrow[48];
    EXPECT_EQ(qze_disassemble(h, 0xF000, text, sizeof text), 0) << "the 6502 form refuses this core";
    // The bytes do not say how wide the operand is; the two flags do. With false, A9 34 12 is one
    // instruction of three bytes; with true it ends after 34.
    EXPECT_EQ(qze_disassemble_long(h, 0xF004, false, false, text, sizeof text), 3);
    EXPECT_EQ(qze_disassemble_long(h, 0xF004, true, true, narrow, sizeof narrow), 2);
    EXPECT_STREQ(text, "lda #$1234");
    EXPECT_STREQ(narrow, "lda #$34");
    // 8F and a 24-bit address make four bytes; the address is shown by its label, with f: for a
    // long one.
    EXPECT_EQ(qze_disassemble_long(h, 0xF007, true, true, text, sizeof text), 4);
    EXPECT_STREQ(text, "sta f:far");
    qze_destroy(h);
}

TEST(Qze, FailedOpenLeavesNoMachine) {
    ApiFixture f;
    QzeHandle* h = qze_create();
    // A machine has to be open first, so that the failed open can be seen to close it and not
    // leave the old one running.
    ASSERT_TRUE(qze_open(h, f.apple1.c_str(), f.monitor.c_str(), nullptr));
    EXPECT_FALSE(qze_open(h, (f.dir.path() + "/missing.machine").c_str(), nullptr, nullptr));
    EXPECT_STRNE(qze_error(h), "");
    EXPECT_FALSE(qze_is_open(h));
    qze_destroy(h);
}

}  // namespace
