/*
 * Feeds short machine descriptions to Machine::parse and checks both outcomes: a refused text
 * gives a null machine and a message compared with the expected wording, an accepted one gives a
 * machine whose devices, ranges, clocks and speeds are then read back. Most tests go through the
 * fixture's build, which shares one temporary folder of images, one set of build options and one
 * error string; a test may change the options before it builds. Tables of cases drive most of the
 * tests, and the helpers that split words and read numbers are checked on their own at the end.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/log.h"
#include "core/machine.h"
#include "core/machine_description.h"
#include "core/memory.h"
#include "system/builtin_devices.h"
#include "tests/support/temp_folder.h"

namespace qze::emu {
namespace {

// These constants are the message parts that several cases share. The usage texts begin with their
// keyword and follow the "m.machine:N: " prefix directly, while FILLS and RAM_TAKES begin with a
// space because they are appended to a sentence.
const std::string CLOCK_USAGE = "clock: want 'clock NAME ticks=N [long=L/P]' or 'clock NAME hz=N[/D]'";
const std::string SPEEDS_USAGE =
    "speeds: want 'speeds ENTRY...', each native, max or a rate in whole Hz (1-4294967294), native among them";
const std::string LABELS_USAGE = "labels: want 'labels FILE', a label file of lines 'al <hex address> .<name>'";
const std::string TICKS = "ticks= wants a whole number of master ticks, long= L/P (every Pth cycle L ticks)";
const std::string FILLS = " (want an image as large as its range)";
const std::string RAM_TAKES = " (ram takes irq, drq, topram, wait=, space=, name= or module=)";
const std::string FIT = "not a clock the master tick can count (faster than it, or too fine a fraction of it)";

// A bridge with the QZ-2's I/O region and ROM space.
class RomSpaceBridge : public NorthBridge {
public:
    // The region is 64 KB in blocks of 4 KB, and a module's number is that of its block: 3000-3FFF
    // is module 3. Without a bridge the messages speak of an I/O hole 000-7FF in blocks of 128
    // bytes, where 100-17F is module 2.
    IoWindow io_window() override { return IoWindow{0, 0x10000, 0x1000}; }
    bool has_rom_space() override { return true; }
};

// Gives each test a fresh folder, options and error string. Because options.folder is the
// temporary folder, a description can name its images without a path.
class Description : public ::testing::Test {
protected:
    void SetUp() override {
        // The log stream is set through a free function and would stay changed after the test, so
        // TearDown has to set it to stderr again.
        log_set_stream(nullptr);
        options.folder = folder.path();
        // 256 bytes, exactly the range 0-FF, so these two images fit a ROM of that range. Their
        // fill bytes differ, and 0x11 is what RangesAndImagesBuild later reads back through the
        // machine.
        folder.write("a.bin", std::string(0x100, '\x11'));
        folder.write("b.bin", std::string(0x100, '\x22'));
        // This image and the next are too short for the 8 KB range E000-FFFF they are tried in: 0
        // and 100 bytes.
        folder.write("empty.bin", "");
        folder.write("small.bin", std::string(100, '\x33'));
        mkfifo(folder.file("fifo.bin").c_str(), 0600);
    }
    void TearDown() override { log_set_stream(stderr); }

    // The text is parsed straight from the argument; "m.machine" is only the name the messages
    // begin with, and no such file is needed. The error is emptied first, so what it holds
    // afterwards comes from this parse and not from an earlier one.
    std::unique_ptr<Machine> build(const std::string& text) {
        error.clear();
        return Machine::parse(text, "m.machine", options, error, builtin_registry());
    }

    test::TempFolder folder;
    BuildOptions options;
    std::string error;
};

// Many of these texts are a single faulty line without a device, yet they want that line's message
// and not "describes no devices". So a fault on a line has to be reported ahead of the checks on
// the whole file, and changing that order would break these cases.
TEST_F(Description, EveryMessageWordForWord) {
    struct Case {
        // Lines are joined with \n and count from 1, so a fault in the second line of a text is
        // reported as m.machine:2. For a repeated or covering line, the number is that of the
        // later one.
        std::string text;
        // Compared in full. Text quoted from the description appears changed: the byte 0x1B is
        // written out as \x1B, and an option of 5000 letters is cut to its first 40 followed by
        // three dots.
        std::string message;
    };
    // Several values sit just past a bound. The master tick is 6300000000/22 Hz, about
    // 286363636.36, so a cpu clock of 286363637 is faster than it, and a master line of 286363636
    // is wrong for lacking the fraction, while 3150000000/11 is the same rate. Ranges include both
    // ends: 0-100 is 257 bytes, one more than a.bin holds, and 0-FE is 255, one fewer.
    // 18446744073709551616 is 2^64, one past the largest 64-bit number.
    const Case cases[] = {
        // cpu
        {"cpu 6502", "m.machine:1: cpu: want nmos6502, w65c02s or w65c816s"},
        {"cpu w65c02s extra", "m.machine:1: cpu: want nmos6502, w65c02s or w65c816s"},
        {"cpu", "m.machine:1: cpu: want nmos6502, w65c02s or w65c816s"},
        // clock lines
        {"clock cpu", "m.machine:1: " + CLOCK_USAGE},
        {"clock cpu ticks=35 hz=1000", "m.machine:1: " + CLOCK_USAGE},
        {"clock cpu long=320/65", "m.machine:1: " + CLOCK_USAGE},
        {"clock cpu hz=1000 long=3/2", "m.machine:1: " + CLOCK_USAGE},
        {"clock bus ticks=5",
         "m.machine:1: clock: unknown domain 'bus' (want master, cpu, osc, apple or disk2)"},
        {"clock cpu hz=1000000\nclock cpu hz=1", "m.machine:2: clock cpu: given twice"},
        {"clock master hz=3150000000/11\nclock master hz=6300000000/22", "m.machine:2: clock master: given twice"},
        {"clock cpu ticks=35 ticks=35", "m.machine:1: " + CLOCK_USAGE + ", not 'ticks=35'"},
        {"clock cpu ticks", "m.machine:1: " + CLOCK_USAGE + ", not 'ticks'"},
        {"clock cpu ticks=", "m.machine:1: " + CLOCK_USAGE + ", not 'ticks='"},
        {"clock cpu rate=5", "m.machine:1: " + CLOCK_USAGE + ", not 'rate=5'"},
        {"clock master ticks=20", "m.machine:1: clock master: want 'clock master hz=N/D'"},
        {"clock master hz=6300000000/22 long=1/2", "m.machine:1: clock master: want 'clock master hz=N/D'"},
        {"clock master hz=fast", "m.machine:1: clock master: want 'clock master hz=N/D'"},
        {"clock master hz=286363636",
         "m.machine:1: clock master: the emulator's master tick is 6300000000/22 Hz, not 286363636"},
        {"clock cpu hz=0", "m.machine:1: clock cpu: hz= wants a rate in Hz, N or N/D, not '0' (0 Hz never runs)"},
        {"clock cpu hz=1/", "m.machine:1: clock cpu: hz= wants a rate in Hz, N or N/D, not '1/'"},
        {"clock cpu hz=-5", "m.machine:1: clock cpu: hz= wants a rate in Hz, N or N/D, not '-5'"},
        {"clock cpu hz=18446744073709551616",
         "m.machine:1: clock cpu: hz= wants a rate in Hz, N or N/D, not '18446744073709551616' (N and D go up to "
         "18446744073709551615)"},
        {"clock cpu ticks=0", "m.machine:1: clock cpu: " + TICKS},
        {"clock apple ticks=280 long=320", "m.machine:1: clock apple: " + TICKS},
        {"clock apple ticks=280 long=320/0", "m.machine:1: clock apple: " + TICKS},
        {"clock cpu hz=286363637", "m.machine:1: clock cpu: " + FIT},
        {"clock cpu hz=1/18446744073709551615", "m.machine:1: clock cpu: " + FIT},
        {"clock cpu ticks=18446744073709551615 long=2/3", "m.machine:1: clock cpu: " + FIT},
        // speeds
        {"speeds native\nspeeds max", "m.machine:2: speeds: given twice"},
        {"speeds", "m.machine:1: " + SPEEDS_USAGE},
        {"speeds native 0", "m.machine:1: " + SPEEDS_USAGE + ", not '0'"},
        {"speeds native 4294967295", "m.machine:1: " + SPEEDS_USAGE + ", not '4294967295'"},
        {"speeds native fast", "m.machine:1: " + SPEEDS_USAGE + ", not 'fast'"},
        {"speeds native native", "m.machine:1: speeds: 'native' given twice"},
        {"speeds native 1000 01000", "m.machine:1: speeds: '01000' given twice"},
        {"speeds max 1000", "m.machine:1: speeds: no 'native' (the machine's own clock, where a front end starts)"},
        // labels
        {"labels", "m.machine:1: " + LABELS_USAGE},
        {"labels rom.lbl more.lbl", "m.machine:1: " + LABELS_USAGE},
        {"labels rom.lbl\nlabels more.lbl", "m.machine:2: labels: given twice"},
        // keywords and ranges
        {"RAM 0-FF",
         "m.machine:1: unknown type 'RAM' (want cpu, clock, speeds, labels, northbridge, ram, rom, flash, pia6821, "
         "via6522, acia6551, dma, console, video, dpvideo, dpsound, qzap, aperture, usb, disk2, sound, sd, serial, "
         "hd44780, ps2kbd or joyports)"},
        {"ram", "m.machine:1: ram: want a range like 8000-FFFF"},
        {"ram 8000", "m.machine:1: ram: want a range like 8000-FFFF"},
        {"ram 8000-1000", "m.machine:1: ram: want a range like 8000-FFFF"},
        {"ram 0-1000000", "m.machine:1: ram: want a range like 8000-FFFF"},
        {"ram 0-$", "m.machine:1: ram: want a range like 8000-FFFF"},
        {"ram 0-FG", "m.machine:1: ram: want a range like 8000-FFFF"},
        {"rom 0-FF a.bin b.bin", "m.machine:1: unexpected 'b.bin'"},
        // Input quoted in a message cannot drive the terminal or fill the screen.
        {"ram 0-FF name=\x1b[2J\xff\nram 100-1FF name=\x1b[2J\xff", "m.machine:2: name '\\x1B[2J\\xFF' is already used"},
        {"ram 0-FF " + std::string(5000, 'k') + "=1", "m.machine:1: unknown option '" + std::string(40, 'k') + "...'"
                                                                    " (ram takes irq, drq, topram, wait=, space=, name= or module=)"},
        {"ram 0-FF wait=16", "m.machine:1: wait: want 0-15 wait states"},
        {"ram 0-FF wait=", "m.machine:1: wait: want 0-15 wait states"},
        {"ram 0-FF wait=001", "m.machine:1: wait: want 0-15 wait states"},
        {"ram 0-FF space=disk", "m.machine:1: space: want memory, flash, io or rom"},
        {"ram 0-FF module=10", "m.machine:1: module: want a hex ID 0-F"},
        {"ram 0-FF module=", "m.machine:1: module: want a hex ID 0-F"},
        {"ram 0-FF memsize=4", "m.machine:1: memsize: only the sound card takes a memory size"},
        {"ram 0-FF com2=nocable", "m.machine:1: com2: only the serial card has COM ports"},
        {"ram 0-FF rev=2",
         "m.machine:1: unknown option 'rev' (only a dma line, 3 or 4, or an sd, usb or console line, 1 or 2, "
         "chooses a revision)"},
        {"ram 0-FF fw=1.1",
         "m.machine:1: unknown option 'fw' (only a usb line, rev=2, takes a firmware: 1.0 or 1.1)"},
        {"ram 0-FF colour=red", "m.machine:1: unknown option 'colour'" + RAM_TAKES},
        {"ram 0-FF hz=5", "m.machine:1: unknown option 'hz'" + RAM_TAKES},
        {"acia6551 0-3 cts=on", "m.machine:1: unknown option 'cts' (acia6551 takes irq, drq, wait=, space=, name=, "
                                "module= or rts=)"},
        {"sd 0-7F rev=2 color=2", "m.machine:1: unknown option 'color' (sd takes irq, drq, wait=, space=, name=, "
                                  "module= or rev=)"},
        {"acia6551 0-3 irq=5", "m.machine:1: irq takes no value: write 'irq' alone, not 'irq=5'"},
        {"ram 0-FF drq=", "m.machine:1: drq takes no value: write 'drq' alone, not 'drq='"},
        {"ram F00000-FFFFFF topram=yes", "m.machine:1: topram takes no value: write 'topram' alone, not 'topram=yes'"},
        {"ram 0-FF name=", "m.machine:1: name: want a name after 'name='"},
        {"via6522 0-F name=v\nhd44780 via=v name= data=PB0-7 rs=PA0 rw=PA1 e=PA2",
         "m.machine:2: name: want a name after 'name='"},
        {"ram 0-FF name=a\nram 100-1FF name=a", "m.machine:2: name 'a' is already used"},
        {"ram 0-FF name=a\nrom 100-1FF name=b name=a a.bin", "m.machine:2: name 'a' is already used"},
        {"ram 0-100000 space=flash", "m.machine:1: ram: the flash is 00000-FFFFF (memory F00000-FFFFFF)"},
        {"ram C000-C0FF space=io", "m.machine:1: ram: the I/O hole is 000-7FF"},
        {"ram 100-1FF space=io", "m.machine:1: ram: 100-1FF crosses a module's 128-byte block"},
        {"ram 0-FF space=rom",
         "m.machine:1: space=rom: the CPU card's flash, behind 'northbridge qz2' (a line above this one)"},
        {"ram 0-FFFFF topram",
         "m.machine:1: topram: the line must be memory reaching the top megabyte (F00000-FFFFFF)"},
        {"ram 0-FFFFF space=flash topram",
         "m.machine:1: topram: the line must be memory reaching the top megabyte (F00000-FFFFFF)"},
        {"rom 0-FF topram a.bin",
         "m.machine:1: topram: only a ram line answers /TOPRAM (the RAM card's part under the top megabyte)"},
        {"ram 0-FF drq",
         "m.machine:1: drq: the card needs a module ID (space=io, or module=) for a DMA channel's CARD to name it"},
        {"ram 0-FF x.bin", "m.machine:1: ram takes no image"},
        {"hd44780 via", "m.machine:1: hd44780: options are key=value, not 'via'"},
        // memory factories
        {"rom 8000-FFFF", "m.machine:1: rom: needs an image file, or - for erased flash"},
        {"flash 0-FF", "m.machine:1: flash: needs an image file, or - for erased flash"},
        {"flash 0-2 -", "m.machine:1: flash: two chips, even and odd bytes: want an even size"},
        // A refused image says why.
        {"rom 8000-FFFF missing.bin", "m.machine:1: rom: cannot load missing.bin: could not open"},
        {"rom 0-FE a.bin", "m.machine:1: rom: cannot load " + folder.file("a.bin") + ": 256 bytes at 0, but the ROM is 255"},
        {"flash 0-7F a.bin", "m.machine:1: flash: cannot load " + folder.file("a.bin") + ": 256 bytes at 0, but the ROM is 128"},
        {"rom 0-FF /dev/zero", "m.machine:1: rom: cannot load /dev/zero: a device, not a file"},
        {"rom 0-FF /tmp", "m.machine:1: rom: cannot load /tmp: a folder, not a file"},
        {"rom 0-FF fifo.bin", "m.machine:1: rom: cannot load " + folder.file("fifo.bin") + ": a FIFO, not a file"},
        // An image fills its range: one short of it is the wrong file.
        {"rom E000-FFFF empty.bin",
         "m.machine:1: rom: cannot load " + folder.file("empty.bin") + ": 0 bytes, but E000-FFFF is 8 KB" + FILLS},
        {"rom E000-FFFF small.bin",
         "m.machine:1: rom: cannot load " + folder.file("small.bin") + ": 100 bytes, but E000-FFFF is 8 KB" + FILLS},
        {"rom 0-100 a.bin",
         "m.machine:1: rom: cannot load " + folder.file("a.bin") + ": 256 bytes, but 0000-0100 is 257 bytes" + FILLS},
        {"flash 00000-FFFFF space=flash a.bin",
         "m.machine:1: flash: cannot load " + folder.file("a.bin") + ": 256 bytes, but 000000-0FFFFF is 1 MB" + FILLS},
        // Where a later line takes every address of an earlier one, the
        // earlier never answers.
        {"ram 0-7FFF\nacia6551 5000-5003 name=terminal\nvia6522 5000-500F",
         "m.machine:3: via6522 5000-500F covers all of line 2's acia6551 5000-5003, which then never answers "
         "(where ranges overlap, the later line answers)"},
        {"via6522 5000-500F\nacia6551 5000-5003\nram 0-FFFF",
         "m.machine:3: ram 0000-FFFF covers all of line 1's via6522 5000-500F, which then never answers (where "
         "ranges overlap, the later line answers)"},
        {"ram 0-FF\nacia6551 10-13\nacia6551 0-FF", "m.machine:3: acia6551 0000-00FF covers all of line 1's ram "
                                                       "0000-00FF, which then never answers (where ranges overlap, the "
                                                       "later line answers)"},
        {"via6522 100-10F space=io\nacia6551 100-10F space=io",
         "m.machine:2: acia6551 0100-010F space=io covers all of line 1's via6522 0100-010F space=io, which then "
         "never answers (where ranges overlap, the later line answers)"},
        {"dma DF00-DF0F rev=5", "m.machine:1: dma: rev= wants 3 or 4"},
        {"sound C000-C07F memsize=16", "m.machine:1: memsize: want the sound card's store in MB, 2, 4 or 8"},
        // whole-file messages
        {"cpu w65c02s\nclock cpu hz=1000000", "m.machine: describes no devices"},
        {"", "m.machine: describes no devices"},
        {"ram 0-FF\nclock master hz=6300000000/22", "m.machine: clock: no 'clock cpu' line (the CPU's clock)"},
        {"ram 0-FF\nclock cpu hz=1000\nclock apple ticks=35",
         "m.machine:3: clock: ticks= counts in the master tick: state it, 'clock master hz=6300000000/22'"},
        // line numbers count blank and comment lines
        {"# a machine\n\nram 0-FF # main memory\n  \t\nram 0-FF junk=1", "m.machine:5: unknown option 'junk'" + RAM_TAKES},
        {"ram 0-FF\r\nram 0-FF#comment\r\nram 0-FF x#", "m.machine:3: ram takes no image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto machine = build(c.text);
        // The pointer is compared as well as the message, since a machine that opened with a
        // complaint in error would be just as wrong.
        EXPECT_EQ(machine, nullptr);
        EXPECT_EQ(error, c.message);
    }
}

// What an editor leaves in a file: a byte order mark before the first word,
// lines ended by CR LF, or by CR alone as old Mac editors end them.
TEST_F(Description, LinesAsEditorsWriteThem) {
    struct Case {
        const char* what;
        std::string text;
        std::string message;  // of the line at fault
    };
    const Case cases[] = {
        {"a byte order mark", "\xEF\xBB\xBFram 0-FF\nram 100-1FF colour=red", "m.machine:2: unknown option 'colour'" + RAM_TAKES},
        {"a mark alone on its line", "\xEF\xBB\xBF\nram 0-FF\njunk", "m.machine:3: unknown type 'junk'"},
        {"CR LF", "ram 0-FF\r\n\r\nram 100-1FF colour=red\r\n", "m.machine:3: unknown option 'colour'" + RAM_TAKES},
        {"CR alone", "ram 0-FF\r# two\rram 100-1FF colour=red\r", "m.machine:3: unknown option 'colour'" + RAM_TAKES},
        {"a mark and CR alone", "\xEF\xBB\xBF" "cpu 6502\rram 0-FF", "m.machine:1: cpu: want nmos6502, w65c02s or w65c816s"},
        // A CR inside a file of line feeds is white space, as it always was.
        {"a stray CR", "ram 0-FF\rram 100-1FF\nram 200-2FF colour=red", "m.machine:1: unexpected '100-1FF'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(build(c.text), nullptr);
        // Only the start is compared, because the message for an unknown type goes on with the
        // list of known types.
        EXPECT_EQ(error.substr(0, c.message.size()), c.message);
    }
    auto m = build("\xEF\xBB\xBFram 0-FF\rrom 100-1FF a.bin\r");
    ASSERT_NE(m, nullptr) << error;
    EXPECT_EQ(m->instances().size(), 2u);
    EXPECT_EQ(m->instances()[1].line, 2);
}

// Where ranges overlap the later line answers: a chip inside a ROM's range, a
// ROM over part of a big RAM, and memory wholly under memory all open.
TEST_F(Description, OverlapsThatLeaveEachLineSomethingOpen) {
    // A refusal takes one later line that covers the whole of an earlier one, and the two must not
    // both be memory. Thus 5001-5010 over 5000-5003 passes because 5000 is left. The last text
    // passes too: its four chips together hide all of 5000-500F, but none of them does so alone.
    const char* texts[] = {
        "ram 0000-7FFF\nrom 8000-80FF a.bin\npia6821 8010-8013 name=terminal",
        "ram 0000-FFFF\nrom FF00-FFFF a.bin",
        "acia6551 5000-5003\nvia6522 5001-5010",  // all but the first address
        "acia6551 5000-5003\nvia6522 4FF4-5002",  // all but the last
        "ram 0000-FFFF\nram 0000-FFFF\nrom 0000-00FF a.bin\nflash 0000-00FF -",
        "ram 0000-00FF\nrom 0000-00FF a.bin\nacia6551 1000-1003",
        "ram 000000-FFFFFF topram\nram 000000-FFFFFF",
        "via6522 5000-500F\nacia6551 5000-5003\nacia6551 5004-5007\nacia6551 5008-500B\nacia6551 500C-500F",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        EXPECT_NE(build(text), nullptr) << error;
    }
}

// A path is shown on the message's one line whatever it holds: a line feed
// or an escape in it is written out, letters of other scripts stay.
TEST_F(Description, APathInAMessageStaysOnItsLine) {
    struct Case {
        std::string path, shown;
    };
    // Well-formed UTF-8 letters such as C3 BC stay as they are. C3 before "(" starts no valid
    // sequence and is written out. C2 9B and E2 80 AE are well formed, but they encode a control
    // character and a right-to-left override, so their bytes are written out as well. The literal
    // is split after \x9B since the 2 that follows is a hex digit.
    const Case cases[] = {
        {"boards/new\nline.machine", "boards/new\\x0Aline.machine"},
        {"boards/\x1b[2Jclear.machine", "boards/\\x1B[2Jclear.machine"},
        {"Schreibtisch/Platine f\xC3\xBCr J\xC3\xBCrgen.machine", "Schreibtisch/Platine f\xC3\xBCr J\xC3\xBCrgen.machine"},
        {"bad\xC3(.machine", "bad\\xC3(.machine"},
        {"c1\xC2\x9B" "2J.machine", "c1\\xC2\\x9B2J.machine"},
        {"bidi\xE2\x80\xAE.machine", "bidi\\xE2\\x80\\xAE.machine"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        // These calls bypass build, which has a fixed file name, so the error is cleared by hand.
        error.clear();
        EXPECT_EQ(Machine::parse("ram 0-FF\njunk", c.path, options, error, builtin_registry()), nullptr);
        // The 4 is the length of ":2: ". The rest of the message, with the list of types, is not
        // compared.
        EXPECT_EQ(error.substr(0, c.shown.size() + 4), c.shown + ":2: ");
        // Three routes to a message are tried with the same path: a fault on a line, a check of
        // the whole file, and the check on the north bridge. The last two carry no line number, so
        // their text follows the path directly.
        EXPECT_FALSE(Machine::parse("cpu w65c02s", c.path, options, error, builtin_registry()));
        EXPECT_EQ(error, c.shown + ": describes no devices");
        EXPECT_FALSE(Machine::parse("northbridge qz2\nram 0-FF", c.path, options, error, builtin_registry()));
        EXPECT_EQ(error, c.shown + ": northbridge qz2: wants 'cpu w65c816s' (the QZ-2's CPU)") << "a check's message";
    }
}

TEST_F(Description, RangesAndImagesBuild) {
    // The lines cover a plain range, one written with $ and an image, the flash space with erased
    // content, and two I/O ranges with options. In the last line wait= stands twice, and the later
    // value, 2, is the one expected.
    auto m = build(
        "ram 0000-7FFF # main memory\n"
        "rom $8000-$80FF a.bin name=a\n"
        "flash 000000-0FFFFF space=flash - name=f\n"
        "ram 100-17F space=io irq wait=3 drq\n"
        "ram 200-27F space=io module=C name=io wait=1 wait=2\n");
    ASSERT_NE(m, nullptr) << error;
    ASSERT_EQ(m->instances().size(), 5u);
    const auto& in = m->instances();
    EXPECT_EQ(in[0].device->size(), 0x8000u);
    EXPECT_EQ(in[1].range.first, 0x8000u);
    EXPECT_EQ(m->peek(0x8000), 0x11);
    EXPECT_EQ(m->find_device("a"), in[1].device);
    EXPECT_NE(dynamic_cast<Flash*>(m->find_device("f")), nullptr);
    EXPECT_EQ(in[2].device->size(), 0x100000u);
    // Addresses after space=flash count from the start of the flash, which sits in the top
    // megabyte: 00000-FFFFF becomes F00000-FFFFFF.
    EXPECT_EQ(in[2].range.first, 0xF00000u);
    EXPECT_EQ(in[2].range.last, 0xFFFFFFu);
    // The image name "-" stands for erased flash, which reads as FF. The address is offset 0x12345
    // into it.
    EXPECT_EQ(m->peek_physical(0xF12345), 0xFF);
    EXPECT_EQ(in[3].range.first, tagged(SPACE_IO, 0x100));
    // No module= is given, so the number comes from the address: 0x100 / 0x80 = 2. The next line
    // would be module 4 by its address, but its module=C takes precedence.
    EXPECT_EQ(in[3].range.module, 2);
    EXPECT_TRUE(in[3].range.irq);
    EXPECT_TRUE(in[3].range.drq);
    EXPECT_EQ(in[3].range.wait, 3);
    EXPECT_EQ(in[4].range.module, 0xC);
    EXPECT_EQ(in[4].range.wait, 2);
    EXPECT_EQ(in[4].line, 5);
    EXPECT_EQ(m->find_device("nothing"), nullptr);
}

TEST_F(Description, ProcessorClocksAndSpeeds) {
    // Two cpu lines are accepted and the later one counts, unlike a repeated clock or speeds line,
    // which is refused. The master line has to be there because two clocks are stated in ticks=.
    auto m = build(
        "cpu w65c816s\ncpu w65c02s\n"
        "clock master hz=3150000000/11\n"
        "clock cpu ticks=35\n"
        "clock apple ticks=280 long=320/65\n"
        "clock osc hz=8181818\n"
        "clock disk2 hz=2000000/3\n"
        "speeds native max 1020484\n"
        "ram 0-FFFF\n");
    ASSERT_NE(m, nullptr) << error;
    EXPECT_EQ(m->processor_type(), "w65c02s");
    const ClockMap& c = m->clocks();
    // A domain stated in ticks keeps the numbers as written: 35 ticks for a cycle here, and for
    // the next one 280 with a cycle of 320 in each 65.
    EXPECT_EQ(c.at("cpu"), (timebase::ClockDomain{0, 35, 1, 1, 35}));
    EXPECT_EQ(c.at("apple"), (timebase::ClockDomain{1, 280, 1, 65, 320}));
    // Master ticks to a cycle, in lowest terms: 6300000000 / (22 * 8181818) = 6300000000 /
    // 179999996, and dividing both by 4 gives this fraction. For disk2, 6300000000 * 3 / (22 *
    // 2000000) reduces to 4725/11 in the same way.
    EXPECT_EQ(c.at("osc"), timebase::rational(1575000000, 44999999));
    EXPECT_EQ(c.at("disk2"), timebase::rational(4725, 11));
    // The master line only confirms the fixed tick; it adds no domain to the map.
    EXPECT_EQ(c.count("master"), 0u);
    // Native is kept as 0xFFFFFFFF and max as 0. That is why a rate in a speeds line must lie
    // between 1 and 4294967294: the two values outside would be mistaken for these words. The
    // order of the line is kept.
    EXPECT_EQ(m->speeds(), (std::vector<u32>{0xFFFFFFFF, 0, 1020484}));
    // 286363636.36 / 35 = 8181818.18, with the fraction dropped.
    EXPECT_EQ(m->cpu_hz(), 8181818u);
    // The processor clock and the Apple II domain reached the decoder.
    EXPECT_EQ(m->described_domain(), c.at("cpu"));

    // No master line is needed here, because hz= does not count in ticks. The processor and the
    // speeds are left out as well, so the checks below also fix their defaults: nmos6502, and the
    // list 1020484, native, max.
    m = build("clock cpu hz=1000000\nram 0-FF");
    ASSERT_NE(m, nullptr) << error;
    EXPECT_EQ(m->processor_type(), "nmos6502");
    EXPECT_EQ(m->clocks().at("cpu"), timebase::rational(3150, 11));
    EXPECT_EQ(m->time_base().domain, m->clocks().at("cpu"));
    EXPECT_EQ(m->cpu_hz(), 1000000u);
    EXPECT_EQ(m->speeds(), (std::vector<u32>{1020484, 0xFFFFFFFF, 0}));

    // With no clock line at all the map stays empty and the time base takes its default, which
    // gives the same whole rate as ticks=35.
    m = build("ram 0-FF");
    ASSERT_NE(m, nullptr) << error;
    EXPECT_TRUE(m->clocks().empty());
    EXPECT_EQ(m->time_base().domain, timebase::DEFAULT_CPU);
    EXPECT_EQ(m->cpu_hz(), 8181818u);
}

// The rate a clock line names is the processor's, exactly, in lowest
// terms, however the fraction is written; a fraction that names no rate
// is refused on its line, saying what is wrong with it.
TEST_F(Description, AClockWrittenAsAFractionIsThatRate) {
    struct Case {
        const char* hz;
        timebase::Rate rate;
        // The rate with its fraction dropped, as cpu_hz reports it: 0 for 1/2 and 1 for 3/2. A 0
        // there does not mean a stopped clock; cpu_rate holds the exact value.
        u64 whole;
    };
    // A cycle of a 1/D Hz clock lasts 3150000000 * D / 11 master ticks. With D = 5856109229 the
    // numerator is 18446744071350000000, which still fits in 64 bits; one more on D takes it past
    // 2^64 and is among the refusals below. At the fast end, 6300000000/22 is the master tick
    // itself and 6300000001/22 is refused.
    const Case rates[] = {
        {"1/2", {1, 2}, 0},
        {"3/2", {3, 2}, 1},
        {"2", {2, 1}, 2},
        {"4", {4, 1}, 4},
        {"2/4", {1, 2}, 0},
        {"4/2", {2, 1}, 2},
        {"1000000/3", {1000000, 3}, 333333},
        {"1/5856109228", {1, 5856109228}, 0},
        {"1/5856109229", {1, 5856109229}, 0},  // the slowest 1/D the master tick can count
        {"6299999999/22", {6299999999, 22}, 286363636},
        {"6300000000/22", {3150000000, 11}, 286363636},
    };
    for (const Case& c : rates) {
        SCOPED_TRACE(c.hz);
        auto m = build(std::string("clock cpu hz=") + c.hz + "\nram 0-FF");
        ASSERT_NE(m, nullptr) << error;
        EXPECT_EQ(m->cpu_rate(), c.rate);
        EXPECT_EQ(m->cpu_hz(), c.whole);
    }

    const std::string usage = "m.machine:2: clock cpu: hz= wants a rate in Hz, N or N/D, not ";
    struct Refusal {
        const char* hz;
        std::string message;
    };
    // 0/0 is reported as 0 Hz and not as a zero D, so the numerator is judged first. A plain
    // decimal gets the fraction to write instead, 1.5 as 3/2 and 2.0 as 2, but a decimal inside a
    // fraction, as in 1/2.5, gets no such hint.
    const Refusal refusals[] = {
        {"1/0", usage + "'1/0' (D is 0)"},
        {"0/1", usage + "'0/1' (0 Hz never runs)"},
        {"0/0", usage + "'0/0' (0 Hz never runs)"},
        {"00", usage + "'00' (0 Hz never runs)"},
        {"1.5", usage + "'1.5' (whole numbers: 3/2)"},
        {"0.5", usage + "'0.5' (whole numbers: 1/2)"},
        {"2.0", usage + "'2.0' (whole numbers: 2)"},
        {"1/2.5", usage + "'1/2.5'"},
        {"/2", usage + "'/2'"},
        {"1/2/3", usage + "'1/2/3'"},
        {"-1/2", usage + "'-1/2'"},
        {"1/-2", usage + "'1/-2'"},
        {"one/2", usage + "'one/2'"},
        {"1/18446744073709551616", usage + "'1/18446744073709551616' (N and D go up to 18446744073709551615)"},
        {"6300000001/22", "m.machine:2: clock cpu: " + FIT},
        {"1/5856109230", "m.machine:2: clock cpu: " + FIT},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.hz);
        // The clock stands on the second line, which is why the expected texts begin with
        // m.machine:2.
        EXPECT_EQ(build(std::string("ram 0-FF\nclock cpu hz=") + r.hz), nullptr);
        EXPECT_EQ(error, r.message);
    }
}

TEST_F(Description, BehindABridgeWithARomSpace) {
    // The options hold only a pointer to the bridge. It is declared ahead of the machine built
    // below, so it is destroyed after it.
    RomSpaceBridge bridge;
    options.north_bridge = &bridge;
    // The three ranges miss by little: 0-10000 is one byte longer than the 64 KB region, 1000-2FFF
    // touches blocks 1 and 2, and 1FFF00-200000 ends one byte past the 2 MB flash.
    struct Case {
        const char* text;
        std::string message;
    } cases[] = {
        {"ram 0-10000 space=io", "m.machine:1: ram: the I/O region is 0000-FFFF"},
        {"ram 1000-2FFF space=io", "m.machine:1: ram: 1000-2FFF crosses a module's 4 KB block"},
        {"ram 1FFF00-200000 space=rom", "m.machine:1: ram: the rom space is 000000-1FFFFF (the CPU card's 2 MB flash)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(build(c.text), nullptr);
        EXPECT_EQ(error, c.message);
    }
    auto m = build("ram 3000-3FFF space=io\nflash 0-7FFFF space=rom -\nflash 80000-FFFFF space=rom - name=rom_a");
    ASSERT_NE(m, nullptr) << error;
    EXPECT_EQ(m->instances()[0].range.module, 3);
    EXPECT_EQ(m->instances()[1].range.first, tagged(SPACE_ROM, 0));
    // The device named rom_a is expected, the second flash and not the first. Its range starts at
    // 0x80000 in the rom space, and both bases are lower than that, so they count from the start
    // of the device.
    AppleRomTarget target = apple_rom_target(*m);
    EXPECT_EQ(target.device, m->instances()[2].device);
    EXPECT_EQ(target.rom_base, 0x40000u);
    EXPECT_EQ(target.char_base, 0x50000u);
    EXPECT_STREQ(target.name, "the flash");
}

// The line has to bring its own line feed, or the copies run together into one line. A count of 0
// gives an empty text.
std::string repeated(const std::string& line, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += line;
    return text;
}

// A few words a line could otherwise ask for gigabytes, or for minutes of
// mapping; the refusal names the line that went past the bound.
TEST_F(Description, WhatADescriptionMayAskForInAll) {
    const std::string MEMORY = " more would pass the 64 MB of memory a description may ask for in all";
    // 8 MB of sound store, 48 MB of RAM and 8 MB of flash: exactly the bound.
    const std::string all = "sound C000-C07F\n" + repeated("ram 000000-FFFFFF\n", 3) + "flash 0-7FFFFF -\n";
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {repeated("ram 000000-FFFFFF\n", 100), "m.machine:5: ram: 16 MB" + MEMORY},
        {all + "rom 0-1 -", "m.machine:6: rom: 2 bytes" + MEMORY},
        {repeated("via6522 0-F\n", 2000), "m.machine:1025: via6522: a description may build at most 1024 devices"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(build(c.text));
        EXPECT_EQ(error, c.message);
    }
    // Exactly the largest number of devices. At 256 bytes apiece they come to 256 KB, far below
    // the memory bound, so only the device count is at its edge.
    EXPECT_NE(build(repeated("ram 0-FF\n", 1024)), nullptr) << error;
}

// "speeds native" and the numbers 1 to n.
std::string speeds_line(u64 n) {
    std::string line = "speeds native";
    for (u64 i = 1; i <= n; ++i) line.append(" ").append(std::to_string(i));
    return line + "\n";
}

TEST_F(Description, ASpeedsLineOffersAtMost64Entries) {
    // "native" counts as an entry: 63 numbers and native make 64, and one more number makes the 65
    // named in the message.
    auto m = build(speeds_line(63) + "ram 0-FF\n");
    ASSERT_NE(m, nullptr) << error;
    EXPECT_EQ(m->speeds().size(), 64u);
    EXPECT_EQ(m->speeds().back(), 63u);
    EXPECT_FALSE(build("ram 0-FF\n" + speeds_line(64)));
    EXPECT_EQ(error, "m.machine:2: speeds: at most 64 entries, each one a speed to choose from, not 65");
}

// `head`, then as many copies of `word` as keep the text within the file cap.
std::string up_to_cap(const std::string& head, const std::string& word, const std::string& tail = "") {
    std::string text = head;
    // head and tail together must not exceed the cap, or this unsigned subtraction wraps, and word
    // must not be empty, since the loop divides by its size. Only whole copies are added, so the
    // result may stay short of the cap by up to one byte less than a word.
    const size_t room = Machine::MAX_DESCRIPTION_BYTES - head.size() - tail.size();
    for (size_t i = 0; i < room / word.size(); ++i) text += word;
    return text + tail;
}

TEST_F(Description, DescriptionsAsLargeAsTheCapOpenOrAreRefused) {
    // Every kind of line stretched to the file cap (how long each takes is
    // bench/bench_description's concern): none may hang or run out of memory.
    std::string speeds = "speeds native";
    // The numbers all differ, so the line is refused for its length and not for an entry given
    // twice. A pass adds a space and at most six digits before 4 MB are reached, so the margin of
    // 12 keeps the text within the cap.
    for (u64 i = 1; speeds.size() + 12 < Machine::MAX_DESCRIPTION_BYTES; ++i)
        speeds.append(" ").append(std::to_string(i));
    std::string devices;
    // As many devices as are allowed, each under its own name because a repeated name is refused.
    // They share one range, which is accepted for memory over memory.
    for (size_t i = 0; i < Machine::MAX_DEVICES; ++i)
        devices.append("ram 0-FF name=r").append(std::to_string(i)).append("\n");
    struct Case {
        const char* what;
        std::string text;
        std::string message;  // empty: it opens
    };
    // A repeated rev=4 is accepted, so that text opens, as do the comments, the blank lines and
    // the long name. The ps2kbd line gets past its many k=1 options and is refused for the missing
    // data= pins. The first message stops before the count of entries, which depends on how many
    // fitted.
    const Case cases[] = {
        {"speeds entries", speeds, "m.machine:1: speeds: at most 64 entries, each one a speed to choose from, not "},
        {"range line options", up_to_cap("ram 0-FF\ndma 100-10F", " rev=4", "\n"), ""},
        {"key line options", up_to_cap("ram 0-FF\nvia6522 200-20F name=v\nps2kbd via=v", " k=1", "\n"),
         "m.machine:3: ps2kbd: data= wants 8 pins"},
        {"word line words", up_to_cap("northbridge", " backplane", "\nram 0-FF\n"),
         "m.machine:1: northbridge: want 'northbridge backplane [bootsel] [rng_chip=locked|unlocked|none]' or "
         "'northbridge qz2 [bootsel] [rng_chip=locked|unlocked|none]', not 'backplane'"},
        {"device lines", up_to_cap(devices, "# a comment line\n"), ""},
        {"blank lines", up_to_cap("ram 0-FF", "\n"), ""},
        {"one long name", up_to_cap("ram 0-FF name=", "n", "\n"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Guards the texts built above: one past the cap would no longer be the largest
        // description allowed.
        ASSERT_LE(c.text.size(), Machine::MAX_DESCRIPTION_BYTES);
        const bool opened = build(c.text) != nullptr;
        EXPECT_EQ(opened, c.message.empty());
        // For a case that opens the expected message is empty, so this compares two empty strings;
        // the line above is what decides there.
        EXPECT_EQ(error.substr(0, c.message.size()), c.message);
    }
}

TEST_F(Description, AnImagePathInAMessageKeepsTheFilesName) {
    // Built by appending: g++ 12 warns falsely on "/" + std::string(...).
    std::string deep = std::string(1, '/').append(300, 'a').append(1, '/').append(300, 'b') + "/huge-5GiB.rom";
    // The first 64 bytes of the path are kept, the slash and 63 letters, then three dots and the
    // last part with its slash. The 300 b's vanish entirely.
    const std::string cut = std::string(1, '/').append(63, 'a') + ".../huge-5GiB.rom";
    struct Case {
        std::string image;
        std::string shown;
    };
    // The first name is 112 bytes and is shown whole, so paths are allowed more room than the 40
    // letters of a quoted option. The second has its unprintable bytes written out and is
    // otherwise unchanged.
    const Case cases[] = {
        {"missing-" + std::string(100, 'x') + ".bin", "missing-" + std::string(100, 'x') + ".bin"},
        {"dir\x1b[2J/rom\xff.bin", "dir\\x1B[2J/rom\\xFF.bin"},
        {deep, cut},
    };
    for (const Case& c : cases) {
        build("rom 0-FF " + c.image);
        // A file that could not be opened is named as the description wrote it, without the
        // folder. One that was found but refused, such as a.bin in EveryMessageWordForWord, is
        // named with the folder in front.
        EXPECT_EQ(error, "m.machine:1: rom: cannot load " + c.shown + ": could not open");
    }
}

TEST(DescriptionWords, NumbersAndWords) {
    using namespace description;
    // Tab, CR and vertical tab separate words like a blank does. A # starts a comment even inside
    // a word, so "x#y z" leaves only x.
    EXPECT_EQ(split_words(" ram\t0-FF\r\v x#y z"), (std::vector<std::string_view>{"ram", "0-FF", "x"}));
    EXPECT_EQ(whole_number("18446744073709551615"), ~u64{0});
    EXPECT_FALSE(whole_number("18446744073709551616"));
    // The value is only 1, but the digits are counted with their leading zeros, and 21 are too
    // many; the largest 64-bit number, accepted above, has 20.
    EXPECT_FALSE(whole_number("000000000000000000001"));  // 21 digits
    EXPECT_FALSE(whole_number("+1"));
    // The $ is optional and the case of the digits does not matter, but a $ alone is no number.
    // Seven digits are refused below: six already reach FFFFFF, the highest address the
    // descriptions here use.
    EXPECT_EQ(address("$00fFfF"), 0xFFFFu);
    EXPECT_FALSE(address("$"));
    EXPECT_FALSE(address("1234567"));
}

}  // namespace
}  // namespace qze::emu
