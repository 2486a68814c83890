// The machine-wide checks: Disk II PROMs without a card, the kept flash and
// the Apple IIe ROM sets. ROM files are synthetic, made by the test.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/machine.h"
#include "core/memory.h"
#include "system/builtin_devices.h"
#include "tests/support/temp_folder.h"

using namespace qze::emu;
using test::TempFolder;

namespace {

using Bytes = std::vector<unsigned char>;

// The two machines differ in where the ROM image lives: QZ1 has a 512 KB rom line named rom_a, QZ2
// a 2 MB flash line in the rom space.
const std::string QZ1 = "cpu w65c02s\nnorthbridge backplane\nram 000000-0FFFFF\nrom F00000-F7FFFF - name=rom_a\n";
const std::string QZ2 = "cpu w65c816s\nnorthbridge qz2\nram 000000-0FFFFF\nflash 000000-1FFFFF space=rom -\n";

// A refused description gives a null pointer and leaves the reason in error, so the tests check
// both.
std::unique_ptr<Machine> build(const std::string& text, std::string& error, const BuildOptions& options) {
    return Machine::parse(text, "m.machine", options, error, builtin_registry());
}

// A file of n bytes counting from `first`.
Bytes counting(size_t n, unsigned char first) {
    Bytes b(n);
    // The value wraps at 256, so with first = 0 the byte at 0x1234 is 0x34.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(first + i);
    return b;
}

// The reference points into the machine's own device, so the machine must outlive it.
const std::vector<u8>& image_of(const Machine& m) { return apple_rom_target(m).device->image(); }

// Each of the two PROM options must raise the complaint when it is the only one set.
TEST(MachineChecks, DiskPromsNeedADiskCard) {
    TempFolder dir;
    BuildOptions options;
    builtin_options(options).disk2_seq_prom = dir.write("seq.rom", Bytes(256, 0));
    std::string error;
    EXPECT_FALSE(build("ram 0-FFFF", error, options));
    EXPECT_EQ(error, "m.machine: Disk II PROMs, but no disk2 line for the card");
    // Cleared so that the boot PROM alone is what triggers the second error.
    builtin_options(options).disk2_seq_prom.clear();
    // The test makes no file of this name; the expected message is still about the card, so that
    // is reported ahead of any trouble with the file.
    builtin_options(options).disk2_boot_prom = "anything";
    EXPECT_FALSE(build("ram 0-FFFF", error, options));
    EXPECT_EQ(error, "m.machine: Disk II PROMs, but no disk2 line for the card");
}

TEST(MachineChecks, KeptFlashNeedsRoomAndIsPoked) {
    BuildOptions options;
    // 600000 bytes is more than the 524288 of QZ1's rom_a, so even a machine that has a ROM A is
    // refused.
    options.kept_flash.assign(600'000, 0x11);
    std::string error;
    EXPECT_FALSE(build(QZ1, error, options));
    EXPECT_EQ(error, "m.machine: the kept flash needs ROM A of at least 600000 bytes");
    EXPECT_FALSE(build("ram 0-FFFF", error, options));
    EXPECT_EQ(error, "m.machine: the kept flash needs ROM A of at least 600000 bytes");
    // Behind the qz2 bridge the message speaks of the flash instead of ROM A.
    EXPECT_FALSE(build("cpu w65c816s\nnorthbridge qz2\nram 0-FFFF", error, options));
    EXPECT_EQ(error, "m.machine: the kept flash needs the flash of at least 600000 bytes");

    // 0x20000 bytes fit in the 512 KB ROM. Offset 0x1234 then holds 0x34, and 0x20000 is the first
    // offset past the kept bytes.
    options.kept_flash = counting(0x20000, 0);
    auto m = build(QZ1, error, options);
    ASSERT_NE(m, nullptr) << error;
    EXPECT_EQ(image_of(*m)[0x1234], 0x34);
    EXPECT_EQ(image_of(*m)[0x20000], 0xFF) << "beyond the kept bytes the image stays";
}

TEST(MachineChecks, AppleRomsNeedTheirFlash) {
    TempFolder dir;
    BuildOptions options;
    builtin_options(options).apple_rom_files = {dir.write("iie.rom", Bytes(0x4000, 0xEA))};
    std::string error;
    // ROM A must hold four character sets past its character base: 0x18000 bytes.
    EXPECT_FALSE(build("cpu w65c02s\nnorthbridge backplane\nram 0-FFFFF\nflash F00000-F0FFFF - name=rom_a", error,
                       options));
    // F00000-F0FFFF is only 0x10000 bytes, which ends where the character sets would begin.
    EXPECT_EQ(error, "m.machine: an Apple IIe ROM needs ROM A, a 512 KB flash line named rom_a");
    EXPECT_FALSE(build("ram 0-FFFF", error, options));
    EXPECT_EQ(error, "m.machine: an Apple IIe ROM needs ROM A, a 512 KB flash line named rom_a");
    // The rom line is 0x50000 bytes long, and on this machine the character sets start at offset
    // 0x50000, so none of them would fit.
    EXPECT_FALSE(build("cpu w65c816s\nnorthbridge qz2\nram 0-FFFF\nrom 000000-04FFFF space=rom -", error, options));
    EXPECT_EQ(error, "m.machine: an Apple IIe ROM needs the CPU card's flash, a space=rom line of 2 MB");
    // F00000-F17FFF is 0x18000 bytes: the character base 0x10000 plus four sets of 0x2000. The
    // exact minimum is accepted, although the message asks for 512 KB.
    EXPECT_TRUE(build("cpu w65c02s\nnorthbridge backplane\nram 0-FFFFF\nflash F00000-F17FFF - name=rom_a", error,
                      options))
        << error;
    // A character ROM alone asks for the flash too.
    builtin_options(options).apple_rom_files.clear();
    builtin_options(options).char_sets[2] = dir.write("chars.rom", Bytes(4096, 0));
    EXPECT_FALSE(build("ram 0-FFFF", error, options));
    EXPECT_EQ(error, "m.machine: an Apple IIe ROM needs ROM A, a 512 KB flash line named rom_a");
}

// Distinct fill bytes show which file landed where. A ROM set takes 0x4000 bytes and a character
// set 0x2000, so set n starts at n times that size from its base.
TEST(MachineChecks, AppleRomSetsAreInstalledInTheirPlaces) {
    TempFolder dir;
    BuildOptions options;
    // Set 0 as the CD and EF halves; set 1 whole with a 4 KB character ROM;
    // set 3 only a character ROM.
    builtin_options(options).apple_rom_files = {dir.write("cd.rom", Bytes(0x2000, 0xCD))};
    // Set 0 is gathered from two options: apple_rom_files comes first and rom_sets[0] is appended
    // to it.
    builtin_options(options).rom_sets[0] = {dir.write("ef.rom", Bytes(0x2000, 0xEF))};
    builtin_options(options).apple_char_rom = dir.write("chars0.rom", counting(0x2000, 0));
    builtin_options(options).rom_sets[1] = {dir.write("set1.rom", Bytes(0x4000, 0x11))};
    builtin_options(options).char_sets[1] = dir.write("chars1.rom", Bytes(0x1000, 0x21));
    builtin_options(options).char_sets[3] = dir.write("chars3.rom", Bytes(0x2000, 0x23));
    // The kept bytes cover offsets 0 to 0x1FFFF, which on QZ1 takes in both the ROM sets and the
    // character sets, so the sets have to be laid over them.
    options.kept_flash.assign(0x20000, 0x55);
    for (const std::string& text : {QZ1, QZ2}) {
        const bool qz2 = text == QZ2;
        SCOPED_TRACE(qz2 ? "QZ-2" : "QZ-1");
        std::string error;
        auto m = build(text, error, options);
        ASSERT_NE(m, nullptr) << error;
        const std::vector<u8>& image = image_of(*m);
        // The bases within the image: QZ2 keeps the same layout as QZ1, moved up by 0x40000.
        const u32 rom = qz2 ? 0x40000 : 0, chars = qz2 ? 0x50000 : 0x10000;
        EXPECT_EQ(image[rom], 0xCD);
        EXPECT_EQ(image[rom + 0x1FFF], 0xCD);
        EXPECT_EQ(image[rom + 0x2000], 0xEF) << "the second file follows the first";
        EXPECT_EQ(image[rom + 0x3FFF], 0xEF);
        EXPECT_EQ(image[rom + 0x4000], 0x11) << "set 1";
        EXPECT_EQ(image[chars + 0x1234], 0x34) << "character set 0";
        EXPECT_EQ(image[chars + 0x2000], 0x21) << "character set 1";
        // On QZ1 this offset is 0x13000, inside the kept flash, yet 0xFF is expected: a short
        // character ROM claims its whole 8 KB slot.
        EXPECT_EQ(image[chars + 0x3000], 0xFF) << "a 4 KB character ROM leaves its upper half erased";
        EXPECT_EQ(image[chars + 0x6000], 0x23) << "character set 3";
        if (!qz2) {
            // The kept flash fills what no set names (set 2's ROM area and character area).
            EXPECT_EQ(image[0x8000], 0x55);
            // Set 2 starts at 2 * 0x4000 = 0x8000 for ROM and 2 * 0x2000 = 0x4000 past the
            // character base, and no option names it.
            EXPECT_EQ(image[chars + 0x4000], 0x55);
        }
    }
}

// Sizes are judged on the joined files of a set, not file by file, and the message gives the
// number of the set at fault.
TEST(MachineChecks, AppleRomFilesAreCheckedSetBySet) {
    TempFolder dir;
    const std::string quarter = dir.write("quarter.rom", Bytes(0x1000, 0));
    const std::string half = dir.write("half.rom", Bytes(0x2000, 0));
    const std::string whole = dir.write("whole.rom", Bytes(0x4000, 0));
    const std::string big = dir.write("big.rom", Bytes(0x8000, 0));
    const std::string small_chars = dir.write("small.chr", Bytes(0x800, 0));
    // file only forms the path, so nothing exists there.
    const std::string missing = dir.file("missing.rom");
    // One row fills the five options that can feed sets 0 and 2. Half plus quarter is 0x2000 +
    // 0x1000 = 12288 bytes, and three halves over both lists make 24576. The "characters twice"
    // row uses a valid 4 KB file in both places, so the only thing wrong is that set 0 is named by
    // two options.
    struct Case {
        const char* what;
        std::vector<std::string> roms;
        std::vector<std::string> set0;
        std::string chars;
        std::string chars0;
        std::vector<std::string> set2;
        std::string message;
    } cases[] = {
        {"12 KB", {half, quarter}, {}, "", "", {},
         "Apple IIe ROM image 0: want 16 KB ($C000-$FFFF, or the CD and EF halves), got 12288 bytes"},
        {"32 KB", {big}, {}, "", "", {},
         "Apple IIe ROM image 0: want 16 KB ($C000-$FFFF, or the CD and EF halves), got 32768 bytes"},
        {"missing", {whole}, {}, "", "", {missing}, missing + ": cannot open the Apple IIe ROM: could not open"},
        {"folder", {dir.path()}, {}, "", "", {}, dir.path() + ": cannot open the Apple IIe ROM: a folder, not a file"},
        {"2 KB characters", {whole}, {}, small_chars, "", {}, small_chars + ": want the 4 or 8 KB IIe character ROM (set 0)"},
        {"missing characters", {}, {}, "", missing, {},
         missing + ": want the 4 or 8 KB IIe character ROM (set 0): could not open"},
        {"characters twice", {}, {}, quarter, quarter, {}, "Apple IIe character set 0: given twice"},
        {"set 2 short", {whole}, {}, "", "", {half}, "Apple IIe ROM image 2: want 16 KB ($C000-$FFFF, or the CD "
                                                     "and EF halves), got 8192 bytes"},
        {"set 0 split over both lists", {half}, {half, half}, "", "", {},
         "Apple IIe ROM image 0: want 16 KB ($C000-$FFFF, or the CD and EF halves), got 24576 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // New options for each case, so no file carries over from the row before.
        BuildOptions options;
        builtin_options(options).apple_rom_files = c.roms;
        builtin_options(options).rom_sets[0] = c.set0;
        builtin_options(options).apple_char_rom = c.chars;
        builtin_options(options).char_sets[0] = c.chars0;
        builtin_options(options).rom_sets[2] = c.set2;
        std::string error;
        EXPECT_FALSE(build(QZ1, error, options));
        EXPECT_EQ(error, c.message);
    }
}

}  // namespace
