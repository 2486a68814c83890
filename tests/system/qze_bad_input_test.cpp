// Bad files and bytes given through the interface: each is refused with a
// clear message, and the machine that was running stays as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/log.h"
#include "system/qze.h"
#include "tests/support/temp_folder.h"

using namespace qze::emu;
using test::TempFolder;

namespace {

using Bytes = std::vector<unsigned char>;

// A QZ-1 shaped machine with ROM A and a Disk II card; the program stores 1
// at $0300 and loops.
struct Qz1 {
    // Declared before the handle and so destroyed after it: the files stay in place while the
    // machine exists, and a rebuild such as qze_power_on reads them again.
    TempFolder dir;
    std::string description;
    QzeHandle* h = qze_create();

    // Builds the ROM image and the description, opens the machine and runs it, so that each test
    // starts with the mark already in RAM. Unfilled ROM bytes are 0xEA, the W65C02S nop.
    Qz1() {
        Bytes rom(0x80000, 0xEA);
        // lda #1 / sta $0300 / jmp $E005. The jump sits at $E005 itself, so the store happens once
        // after a reset and is not repeated by the loop: a cleared $0300 would stay cleared until
        // the program starts afresh.
        const Bytes program = {0xA9, 0x01, 0x8D, 0x00, 0x03, 0x4C, 0x05, 0xE0};
        // The processor sees the last 64 KB of the image, which starts at 0x70000: 0x70000 + $E000
        // = 0x7E000 for the program, and 0x70000 + $FFFC = 0x7FFFC for the reset vector, low byte
        // first.
        std::copy(program.begin(), program.end(), rom.begin() + 0x7E000);
        rom[0x7FFFC] = 0x00;
        rom[0x7FFFD] = 0xE0;
        dir.write("rom_a.bin", rom);
        // The rom line is the fourth one, and tests that replace its image expect ":4: rom:" in
        // the message. Moving or adding a line above it breaks them. The disk2 line is needed by
        // the PROM and disk tests.
        description = dir.write("qz1.machine",
                                "cpu w65c02s\nnorthbridge backplane\nram 000000-0FFFFF\n"
                                "rom F00000-F7FFFF rom_a.bin name=rom_a\nserial 000-07F space=io\n"
                                "disk2 600-67F space=io\n");
        EXPECT_TRUE(qze_open(h, description.c_str(), nullptr, nullptr)) << qze_error(h);
        // Far more than the load and the store need, so $0300 holds 1 before any test looks at it.
        qze_run(h, 100);
    }
    ~Qz1() { qze_destroy(h); }

    // A mark in RAM that a rebuild would clear, and the processor's cycles.
    void mark() { ASSERT_EQ(qze_peek_physical(h, 0x0300), 1); }
    // Call it after a refused request, with the cycle count read just before that request. The
    // three checks catch different damage: a closed machine, cleared RAM and a restarted
    // processor.
    void expect_unchanged(uint64_t cycles_before) {
        EXPECT_TRUE(qze_is_open(h));
        EXPECT_EQ(qze_peek_physical(h, 0x0300), 1) << "no rebuild happened";
        // A count that started again from zero would fall below the earlier one. Equal is fine,
        // since nothing need run in between.
        EXPECT_GE(qze_cycles(h), cycles_before) << "the processor was not reset";
    }
    // Opening a FIFO to read blocks until someone opens it to write, and no test here does. Code
    // that opened the path before looking at its type would therefore hang the test instead of
    // failing it.
    std::string fifo(const std::string& name) const {
        std::string path = dir.file(name);
        // EXPECT and not ASSERT, because a GoogleTest ASSERT returns without a value and cannot
        // stand in a function that returns a string.
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        return path;
    }
};

// Why a fresh handle refuses to open the description.
std::string open_error(const std::string& path) {
    QzeHandle* h = qze_create();
    EXPECT_FALSE(qze_open(h, path.c_str(), nullptr, nullptr));
    // Copied into a string while the handle still exists, so the result does not depend on how
    // long the handle's own text lives.
    std::string error = qze_error(h);
    qze_destroy(h);
    return error;
}

// Each case pairs one bad file with one good file, so the message can only be about the bad one.
// The cases with a good ROM and bad characters also show that a set is refused as a whole, not
// taken by halves.
TEST(QzeBadInput, AppleRomFilesThatAreNoRomChangeNothing) {
    Qz1 m;
    m.mark();
    const std::string missing = m.dir.file("missing.rom");
    // 0x8000 is 32768 bytes, twice the 16 KB wanted. The 0x4000 bytes of big.chr are likewise too
    // many for a character ROM, while the same size is right for iie.rom.
    const std::string big = m.dir.write("big.rom", Bytes(0x8000, 0));
    const std::string chars = m.dir.write("chars.rom", Bytes(0x1000, 0));
    const std::string big_chars = m.dir.write("big.chr", Bytes(0x4000, 0));
    const std::string good = m.dir.write("iie.rom", Bytes(0x4000, 0));
    const std::string pipe = m.fifo("pipe.rom");
    struct Case {
        const char* what;
        std::string rom, chars, message;
    } cases[] = {
        {"missing ROM", missing, chars, missing + ": cannot open the Apple IIe ROM: could not open"},
        {"folder ROM", m.dir.path(), chars, m.dir.path() + ": cannot open the Apple IIe ROM: a folder, not a file"},
        {"FIFO ROM", pipe, chars, pipe + ": cannot open the Apple IIe ROM: a FIFO, not a file"},
        {"too big ROM", big, chars,
         "Apple IIe ROM image 0: want 16 KB ($C000-$FFFF, or the CD and EF halves), got 32768 bytes"},
        {"missing characters", good, missing, missing + ": want the 4 or 8 KB IIe character ROM (set 0): could not open"},
        {"folder characters", good, m.dir.path(),
         m.dir.path() + ": want the 4 or 8 KB IIe character ROM (set 0): a folder, not a file"},
        {"too big characters", good, big_chars, big_chars + ": want the 4 or 8 KB IIe character ROM (set 0)"},
        {"FIFO characters", good, pipe, pipe + ": want the 4 or 8 KB IIe character ROM (set 0): a FIFO, not a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Read anew for each case, so each refusal is measured against the state just before it.
        uint64_t cycles = qze_cycles(m.h);
        EXPECT_FALSE(qze_set_apple_roms(m.h, c.rom.c_str(), c.chars.c_str(), nullptr, nullptr));
        EXPECT_EQ(qze_error(m.h), c.message);
        m.expect_unchanged(cycles);
    }
    // The refused paths were not kept: a rebuild works without them.
    EXPECT_TRUE(qze_power_on(m.h)) << qze_error(m.h);
    // The good pair goes in on the same machine, which shows that the refusals came from the files
    // and not from a machine without room for them.
    EXPECT_TRUE(qze_set_apple_roms(m.h, good.c_str(), chars.c_str(), nullptr, nullptr)) << qze_error(m.h);
}

TEST(QzeBadInput, DiskPromsThatAreNoPromChangeNothing) {
    Qz1 m;
    m.mark();
    const std::string missing = m.dir.file("missing.rom");
    const std::string big = m.dir.write("big.rom", Bytes(4096, 0));
    // 256 zero bytes pass as a PROM, and the last check uses this one file for both the boot and
    // the sequencer PROM.
    const std::string prom = m.dir.write("seq.rom", Bytes(256, 0));
    const std::string pipe = m.fifo("pipe.rom");
    struct Case {
        const char* what;
        std::string boot, message;
    } cases[] = {
        {"missing", missing, missing + ": cannot read it"},
        {"folder", m.dir.path(), m.dir.path() + ": a folder, not a file"},
        {"too big", big, big + ": want a 256-byte Disk II PROM, got 4096 bytes"},
        {"FIFO", pipe, pipe + ": a FIFO, not a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t cycles = qze_cycles(m.h);
        // The sequencer PROM is good in every case, so only the boot PROM can be the reason. The
        // two null paths leave the Apple IIe ROM and the characters out of the request.
        EXPECT_FALSE(qze_set_apple_roms(m.h, nullptr, nullptr, c.boot.c_str(), prom.c_str()));
        EXPECT_EQ(qze_error(m.h), c.message);
        m.expect_unchanged(cycles);
    }
    EXPECT_TRUE(qze_set_apple_roms(m.h, nullptr, nullptr, prom.c_str(), prom.c_str())) << qze_error(m.h);
}

TEST(QzeBadInput, ReplacementRomsThatAreNoRomAreRefused) {
    Qz1 m;
    // One byte over the range: F00000-F7FFFF is 0x80000 = 524288 bytes, and the file has 524289.
    const std::string big = m.dir.write("big.rom", Bytes(0x80001, 0));
    const std::string pipe = m.fifo("pipe.rom");
    // The user sees why: the reason follows the file and line.
    const struct {
        std::string rom, why;
    } cases[] = {
        {m.dir.file("missing.rom"), "could not open"},
        {m.dir.path(), "a folder, not a file"},
        {big, "524289 bytes at 0, but the ROM is 524288"},
        {pipe, "a FIFO, not a file"},
    };
    for (const auto& [rom, why] : cases) {
        SCOPED_TRACE(rom);
        // A new handle for each case, so that neither an earlier machine nor an earlier error can
        // colour the result.
        QzeHandle* h = qze_create();
        EXPECT_FALSE(qze_open(h, m.description.c_str(), rom.c_str(), nullptr));
        EXPECT_EQ(qze_error(h), m.description + ":4: rom: cannot load " + rom + ": " + why);
        EXPECT_FALSE(qze_is_open(h));
        qze_destroy(h);
    }
}

// Every mistake in a description comes back as one line: the file, the line
// at fault, what was wrong and what would do, and nothing else is written
// on standard error before it.
TEST(QzeBadInput, EveryMistakeInADescriptionIsOneLineNamingItsLine) {
    TempFolder dir;
    dir.write("short.bin", Bytes(100, 0xEA));
    dir.write("empty.bin", Bytes());
    dir.write("full.bin", Bytes(0x8000, 0xEA));
    std::filesystem::create_directory(dir / "folder.bin");
    ASSERT_EQ(mkfifo(dir.file("fifo.bin").c_str(), 0600), 0);
    const std::string head = "cpu w65c02s\nram 0000-3FFF\n";
    const std::string rom = "rom 8000-FFFF full.bin\n";
    struct Case {
        const char* what;
        std::string text, message;  // the message after the description's path
    };
    const Case cases[] = {
        {"a missing image", head + "rom 8000-FFFF none.bin\n", ":3: rom: cannot load none.bin: could not open"},
        {"a folder as the image", head + "rom 8000-FFFF folder.bin\n",
         ":3: rom: cannot load " + dir.file("folder.bin") + ": a folder, not a file"},
        {"a FIFO as the image", head + "rom 8000-FFFF fifo.bin\n",
         ":3: rom: cannot load " + dir.file("fifo.bin") + ": a FIFO, not a file"},
        {"an empty image", head + "rom E000-FFFF empty.bin\n",
         ":3: rom: cannot load " + dir.file("empty.bin") +
             ": 0 bytes, but E000-FFFF is 8 KB (want an image as large as its range)"},
        {"100 bytes for 8 KB", head + "rom E000-FFFF short.bin\n",
         ":3: rom: cannot load " + dir.file("short.bin") +
             ": 100 bytes, but E000-FFFF is 8 KB (want an image as large as its range)"},
        {"a byte order mark", "\xEF\xBB\xBF" + head + "cpu 6502\n", ":3: cpu: want nmos6502, w65c02s or w65c816s"},
        {"CR line ends", "cpu w65c02s\rram 0000-3FFF\racia6551 5000-5003 irq=5\r",
         ":3: irq takes no value: write 'irq' alone, not 'irq=5'"},
        {"an empty name", head + "acia6551 5000-5003 name=\n", ":3: name: want a name after 'name='"},
        {"an option no line takes", head + "acia6551 5000-5003 name=terminal cts=on\n",
         ":3: unknown option 'cts' (acia6551 takes irq, drq, wait=, space=, name=, module= or rts=)"},
        {"a VIA misnamed", head + "via6522 6000-600F name=via\nhd44780 via=vai data=PB0-3 rs=PB4 rw=PB5 e=PB6\n",
         ":4: hd44780: via='vai' names no via6522 described above (want 'via')"},
        {"a line hidden by a later one",
         head + "acia6551 5000-5003 name=terminal irq\nvia6522 5000-500F name=via\n" + rom,
         ":4: via6522 5000-500F covers all of line 3's acia6551 5000-5003, which then never answers (where ranges "
         "overlap, the later line answers)"},
    };
    // The log goes to a temporary file while the cases run, so that anything written beside the
    // returned error can be noticed.
    std::FILE* log = std::tmpfile();
    log_set_stream(log);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same name is written again for each case; the path is part of the expected message,
        // so it is taken from the write.
        const std::string path = dir.write("board.machine", c.text);
        EXPECT_EQ(open_error(path), path + c.message);
    }
    // Put back before the temporary file is closed, or later log lines would go to a closed
    // stream.
    log_set_stream(stderr);
    // Writing moves the position of a stream, so a position of 0 means that nothing was logged by
    // any of the cases.
    EXPECT_EQ(std::ftell(log), 0) << "no line of the log repeats a refusal";
    std::fclose(log);
    // A line feed in the description's path is written out, not taken.
    EXPECT_EQ(open_error(dir.write("two\nlines.machine", head + "junk\n")),
              dir.path() + "/two\\x0Alines.machine:3: unknown type 'junk' (want cpu, clock, speeds, labels, northbridge, "
                           "ram, rom, flash, pia6821, via6522, acia6551, dma, console, video, dpvideo, dpsound, qzap, "
                           "aperture, usb, disk2, sound, sd, serial, hd44780, ps2kbd or joyports)");
    EXPECT_EQ(open_error(dir.write("two\nlines.machine", head)),
              dir.path() + "/two\\x0Alines.machine: the machine has no 'terminal' (pia6821 or acia6551), no serial "
                           "card and no 'lcd' (hd44780) to talk through");
}

// Unlike a refused ROM set, a refused open does not keep the running machine: the handle is closed
// after the first path, and the later ones are tried on a closed handle.
TEST(QzeBadInput, DescriptionsThatAreNoFileAreRefused) {
    Qz1 m;
    const std::string pipe = m.fifo("pipe.machine");
    for (const std::string& path : {m.dir.file("missing.machine"), m.dir.path(), pipe}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(qze_open(m.h, path.c_str(), nullptr, nullptr));
        EXPECT_EQ(qze_error(m.h), path + ": cannot open");
        EXPECT_FALSE(qze_is_open(m.h));
    }
    // Null and the empty string get the same answer. The cast gives both list elements one type,
    // without which the loop's list could not be deduced.
    for (const char* path : {"", static_cast<const char*>(nullptr)}) {
        EXPECT_FALSE(qze_open(m.h, path, nullptr, nullptr));
        EXPECT_STREQ(qze_error(m.h), "no machine description given: its path is empty");
        EXPECT_FALSE(qze_is_open(m.h));
    }
}

// A machine with nothing to talk through is refused as every bad description
// is: the file, the line where one line is at fault, then the reason.
TEST(QzeBadInput, DescriptionsWithoutATerminalNameTheirFile) {
    TempFolder dir;
    // No line number here, because no single line is at fault: the fault is something the whole
    // description lacks.
    const std::string none =
        ": the machine has no 'terminal' (pia6821 or acia6551), no serial card and no 'lcd' (hd44780) to talk "
        "through";
    const std::string wrong = "'terminal' must be a pia6821 or an acia6551";
    const struct {
        const char* text;
        std::string where;  // after the path
    } cases[] = {
        {"ram 0000-0FFF\n", none},
        {"ram 0000-0FFF\nacia6551 9000-9003 name=modem\n", none},
        {"ram 0000-0FFF\nvia6522 8000-800F name=v\nhd44780 via=v name=panel data=PB0-7 rs=PA0 rw=PA1 e=PA2\n",
         none},
        {"ram 0000-0FFF\nvia6522 9000-900F name=terminal\n", ":2: " + wrong},
        {"# the terminal\n\nram 0000-0FFF name=terminal\n", ":3: " + wrong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string path = dir.write("noterm.machine", c.text);
        EXPECT_EQ(open_error(path), path + c.where);
    }
}

TEST(QzeBadInput, DiskAndSdBytesThatAreNoImageChangeNothing) {
    Qz1 m;
    // 35 tracks of 16 sectors of 256 bytes: 35 * 16 * 256 = 143,360.
    Bytes disk(143'360, 0);
    ASSERT_TRUE(qze_insert_disk(m.h, 0, disk.data(), disk.size(), "good.dsk")) << qze_error(m.h);
    // Kept from the good disk; the same value after each refusal shows that the drive was not
    // emptied or changed.
    const int info = qze_disk_info(m.h, 0);
    // Nothing at all, one byte short, one byte over, and 4 MB: the size must match exactly, with
    // no padding or cutting.
    for (size_t size : {size_t{0}, size_t{143'359}, size_t{143'361}, size_t{4u << 20}}) {
        SCOPED_TRACE(size);
        Bytes bad(size, 0);
        EXPECT_FALSE(qze_insert_disk(m.h, 0, bad.data(), bad.size(), "bad.dsk"));
        EXPECT_EQ(qze_error(m.h), "bad.dsk: " + std::to_string(size) +
                                      " bytes is no disk image (want a .woz, or a 143,360-byte .dsk, .do or .po)");
        EXPECT_EQ(qze_disk_info(m.h, 0), info) << "the drive keeps its disk";
    }
    // A correct WOZ 2 signature of eight bytes, then 1 2 3 4 where the checksum belongs, then two
    // bytes of data that do not give that checksum. The file is thus refused for its CRC and not
    // for its size.
    Bytes woz = {'W', 'O', 'Z', '2', 0xFF, 0x0A, 0x0D, 0x0A, 1, 2, 3, 4, 0, 0};
    EXPECT_FALSE(qze_insert_disk(m.h, 0, woz.data(), woz.size(), "bad.woz"));
    EXPECT_STREQ(qze_error(m.h), "WOZ file damaged: its CRC does not match");
    EXPECT_EQ(qze_disk_info(m.h, 0), info);
}

// A path of two million components: refused before the filesystem sees it,
// where only taking it apart would cost seconds and much memory.
TEST(QzeBadInput, PathsLongerThanTheSystemTakesAreRefusedAtOnce) {
    Qz1 m;
    m.mark();
    std::string path, shown;
    // Two bytes a turn, so the path ends up 4,000,005 bytes long with its file name.
    for (int i = 0; i < 2'000'000; ++i) path += "a/";
    path += "x.rom";
    // Messages shorten such a path to its first 64 bytes, here 32 times "a/", then "..." and the
    // last component, so an error stays readable.
    for (int i = 0; i < 32; ++i) shown += "a/";
    shown += ".../x.rom";
    // 4095 is the Linux limit of 4096 bytes less the closing null.
    const std::string why = "path longer than the system takes (4095 bytes)";
    const std::string head = "cpu w65c02s\nnorthbridge backplane\nram 000000-0FFFFF\n";
    const std::string rom_line = m.dir.write("rom.machine", head + "rom F00000-F7FFFF " + path + " name=rom_a\n");
    const std::string flash_line = m.dir.write("flash.machine", head + "flash F00000-F7FFFF " + path + "\n");
    const char* good = m.description.c_str();
    const char* p = path.c_str();
    // Opens are tried on a handle of their own; the running machine takes the ROMs.
    QzeHandle* fresh = qze_create();
    // Each case carries the handle it acts on, so one loop can check the error on the right one.
    // The lambdas capture by reference and must not outlive this test's locals.
    struct Case {
        const char* what;
        QzeHandle* on;
        std::function<bool(QzeHandle*)> act;
        std::string message;
    } cases[] = {
        {"a rom line's image", fresh, [&](QzeHandle* h) { return qze_open(h, rom_line.c_str(), nullptr, nullptr); },
         rom_line + ":4: rom: cannot load " + shown + ": " + why},
        {"a flash line's image", fresh, [&](QzeHandle* h) { return qze_open(h, flash_line.c_str(), nullptr, nullptr); },
         flash_line + ":4: flash: cannot load " + shown + ": " + why},
        {"the description", fresh, [&](QzeHandle* h) { return qze_open(h, p, nullptr, nullptr); }, shown + ": " + why},
        {"the replacement ROM", fresh, [&](QzeHandle* h) { return qze_open(h, good, p, nullptr); },
         m.description + ":4: rom: cannot load " + shown + ": " + why},
        {"the label file", fresh, [&](QzeHandle* h) { return qze_open(h, good, nullptr, p); }, shown + ": " + why},
        {"an Apple IIe ROM", m.h, [&](QzeHandle* h) { return qze_set_apple_roms(h, p, nullptr, nullptr, nullptr); },
         shown + ": cannot open the Apple IIe ROM: " + why},
        {"the character ROM", m.h, [&](QzeHandle* h) { return qze_set_apple_roms(h, nullptr, p, nullptr, nullptr); },
         shown + ": want the 4 or 8 KB IIe character ROM (set 0): " + why},
        {"the Disk II boot PROM", m.h, [&](QzeHandle* h) { return qze_set_apple_roms(h, nullptr, nullptr, p, nullptr); },
         shown + ": " + why},
        {"the Disk II sequencer PROM", m.h,
         [&](QzeHandle* h) { return qze_set_apple_roms(h, nullptr, nullptr, nullptr, p); }, shown + ": " + why},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t cycles = qze_cycles(m.h);
        EXPECT_FALSE(c.act(c.on));
        EXPECT_EQ(qze_error(c.on), c.message);
        // Checked after the opens on the other handle too: a refusal there must not disturb this
        // machine either.
        m.expect_unchanged(cycles);
    }
    // The last open tried had a good description and only a bad label file, so this also shows
    // that a bad label file leaves no machine behind.
    EXPECT_FALSE(qze_is_open(fresh));
    qze_destroy(fresh);
}

}  // namespace
