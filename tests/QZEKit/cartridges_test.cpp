/*
 * Checks how loose ROM dumps become one cartridge set and how the set is kept on disk. Sorting
 * recognises a part by its size, then by a few marker bytes, and fills what was not picked from
 * the current set; installing puts bytes into one named slot instead. Saving and loading use fixed
 * file names in one folder. The system ROM is the part a set cannot do without. The builders below
 * make images with little more than the marker bytes, and their fill values tell one image from
 * another.
 */
#include "QZEKit/Cartridges.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "QZEKit/FileIO.h"
#include "tests/support/temp_folder.h"

namespace qze::kit {
namespace {

namespace fs = std::filesystem;
using emu::test::TempFolder;
using Cartridges::Part;

Bytes filled(std::size_t size, std::uint8_t value) { return Bytes(size, value); }

Bytes systemRom(std::uint8_t id = 0x06, std::uint8_t fill = 0x11) {
    Bytes rom = filled(16384, fill);
    // The image starts at $C000, so offset 0x3BB3 is $FBB3, the byte that must be $06.
    rom[0x3BB3] = id;
    return rom;
}
// This half starts at $E000, so 0x1BB3 is again $FBB3, and 0x1FFD is $FFFD, the high byte of the
// 6502's reset vector. The two mark it as the upper half; a file without them counts as a lower
// half or a character ROM.
Bytes upperHalf(std::uint8_t fill = 0x22) {
    Bytes half = filled(8192, fill);
    half[0x1BB3] = 0x06;
    half[0x1FFD] = 0xFA;
    return half;
}
Bytes lowerHalf(std::uint8_t fill = 0x33) { return filled(8192, fill); }
// The values at offsets 1, 3, 5 and 7 are the signature of a disk controller's ROM. They are what
// separates this PROM from the sequencer, which has the same 256 bytes of size.
Bytes bootProm(std::uint8_t fill = 0x44) {
    Bytes prom = filled(256, fill);
    prom[1] = 0x20, prom[3] = 0x00, prom[5] = 0x03, prom[7] = 0x3C;
    return prom;
}
Bytes sequencer(std::uint8_t fill = 0x55) { return filled(256, fill); }

// The order matters: $C000 must land at offset 0 and $E000 at 8192.
Bytes joined(const Bytes& lower, const Bytes& upper) {
    Bytes rom = lower;
    rom.insert(rom.end(), upper.begin(), upper.end());
    return rom;
}

// Gives the refusal's text, or a text no refusal has when the files were accepted.
std::string sortFailure(const std::vector<RomFile>& files, const std::optional<Cartridge>& current = std::nullopt) {
    try {
        Cartridges::sort(files, current);
    } catch (const CatalogError& e) {
        return e.description();
    }
    return "no failure";
}

Cartridge fullSet() {
    return Cartridge{systemRom(), filled(4096, 0x66), bootProm(), sequencer()};
}

const std::string NO_ROM = "No IIe ROM among these: want 16 KB ($C000-$FFFF) or the CD and EF halves";

TEST(CartridgeSort, Failures) {
    // The id 0x05 checks that the message writes two hex digits, $05 and not $5.
    Bytes ea = systemRom(0xEA), five = systemRom(0x05);
    struct Case {
        const char* what;
        std::vector<RomFile> files;
        bool withCurrent;
        std::string error;
    };
    // Files are taken in the order given, so the odd size is reported before the second ROM behind
    // it is met. A name in front of a message is the file that could not be placed, which is why
    // the later of two equal parts is named. A lone 8 KB file or character ROM is refused even
    // with a current set, though a lone boot PROM is merged into one.
    const Case cases[] = {
        {"nothing", {}, false, NO_ROM},
        {"nothing with a set", {}, true, NO_ROM},
        {"two ROMs", {{"a", systemRom()}, {"b", systemRom()}}, false, "b: two 16 KB ROMs; pick one"},
        {"two character ROMs", {{"a", filled(4096, 0)}, {"b", filled(4096, 0)}}, false,
         "b: two character ROMs; pick one"},
        {"two boot PROMs", {{"a", bootProm()}, {"b", bootProm()}}, false, "b: two Disk II boot ROMs; pick one"},
        {"two sequencers", {{"a", sequencer()}, {"b", sequencer()}}, false,
         "b: two 256-byte PROMs that are not boot ROMs; pick one sequencer"},
        {"an odd size first", {{"odd", filled(100, 0)}, {"b", systemRom()}, {"c", systemRom()}}, false,
         "odd: 100 bytes is no IIe ROM (want 16 KB, two 8 KB halves, a 4 KB character ROM, and the Disk II's two "
         "256-byte PROMs)"},
        {"a lone upper half", {{"ef", upperHalf()}}, false,
         "ef: the $E000-$FFFF half; pick the $C000-$DFFF half with it"},
        {"a lone 8 KB file", {{"x", lowerHalf()}}, true, NO_ROM},
        {"four 8 KB files", {{"cd", lowerHalf()}, {"ef", upperHalf()}, {"ch", lowerHalf(1)}, {"more", lowerHalf(2)}},
         false, "more: one 8 KB file too many"},
        {"8 KB beside a 4 KB character ROM", {{"rom", systemRom()}, {"small", filled(4096, 0)}, {"big", lowerHalf()}},
         false, "big: one 8 KB file too many"},
        {"a character ROM alone", {{"ch", filled(4096, 0)}}, true, NO_ROM},
        {"PROMs without a set", {{"boot", bootProm()}}, false, NO_ROM},
        {"not a IIe", {{"rom", ea}}, false, "Not an Apple IIe ROM: $FBB3 is $EA, a IIe's is $06"},
        {"two digits", {{"rom", five}}, false, "Not an Apple IIe ROM: $FBB3 is $05, a IIe's is $06"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sortFailure(c.files, c.withCurrent ? std::optional(fullSet()) : std::nullopt), c.error) << c.what;
    }
}

TEST(CartridgeSort, HalvesPartsAndMerging) {
    const Bytes cd = lowerHalf(), ef = upperHalf(), ch = lowerHalf(0x77);
    // Upper half first: joined lower first.
    EXPECT_EQ(Cartridges::sort({{"ef", ef}, {"cd", cd}}, std::nullopt).rom, joined(cd, ef));
    // Both look like upper halves: the first is the upper one.
    const Bytes ef2 = upperHalf(0x99);
    EXPECT_EQ(Cartridges::sort({{"a", ef}, {"b", ef2}}, std::nullopt).rom, joined(ef2, ef));
    // Lower, upper and a character ROM.
    Cartridge three = Cartridges::sort({{"cd", cd}, {"ef", ef}, {"ch", ch}}, std::nullopt);
    EXPECT_EQ(three.rom, joined(cd, ef));
    EXPECT_EQ(three.chars, ch);
    // The list order decides: a character ROM listed first is taken for the lower half.
    Cartridge swapped = Cartridges::sort({{"ch", ch}, {"cd", cd}, {"ef", ef}}, std::nullopt);
    EXPECT_EQ(swapped.rom, joined(ch, ef));
    EXPECT_EQ(swapped.chars, cd);
    // A 16 KB ROM and an 8 KB file.
    EXPECT_EQ(Cartridges::sort({{"rom", systemRom()}, {"ch", ch}}, std::nullopt).chars, ch);
    // A boot PROM is found wherever it stands.
    Cartridge withBoot = Cartridges::sort({{"b", bootProm()}, {"rom", systemRom()}, {"s", sequencer()}}, std::nullopt);
    EXPECT_EQ(withBoot.diskBoot, bootProm());
    EXPECT_EQ(withBoot.diskSequencer, sequencer());

    const Cartridge current = fullSet();
    // Only the ROM is picked, so the other three parts must come over from the current set
    // unchanged.
    Cartridge newRom = Cartridges::sort({{"rom", systemRom(0x06, 0x12)}}, current);
    EXPECT_EQ(newRom, (Cartridge{systemRom(0x06, 0x12), current.chars, current.diskBoot, current.diskSequencer}));
    Cartridge newBoot = Cartridges::sort({{"boot", bootProm(0x45)}}, current);
    EXPECT_EQ(newBoot, (Cartridge{current.rom, current.chars, bootProm(0x45), current.diskSequencer}));
}

TEST(CartridgeInstall, OnePartAtATime) {
    const Cartridge current = fullSet();
    struct Case {
        const char* what;
        Part part;
        Bytes bytes;
        bool withCurrent;
        std::string error;
    };
    // Each row has one thing wrong. The first uses a character ROM of a good size, so the missing
    // set is the only reason to refuse it. The two PROMs are the same size, so only the signature
    // can show that they were given to each other's slot.
    const Case cases[] = {
        {"chars before the ROM", Part::chars, filled(4096, 0), false,
         "Load the Apple IIe ROM first: the other parts go in with it"},
        {"chars of 5 KB", Part::chars, filled(5000, 0), true, "x.rom: 5000 bytes is no character ROM (want 4 or 8 KB)"},
        {"a PROM of 512", Part::diskBoot, filled(512, 0), true, "x.rom: 512 bytes is no Disk II PROM (want 256)"},
        {"a sequencer as boot", Part::diskBoot, sequencer(), true,
         "x.rom: not a Disk II boot ROM (no disk controller's signature): the sequencer?"},
        {"a boot PROM as sequencer", Part::diskSequencer, bootProm(), true,
         "x.rom: that's the Disk II boot ROM (341-0027), not the sequencer"},
        {"a ROM that is no IIe's", Part::rom, systemRom(0x00), true,
         "Not an Apple IIe ROM: $FBB3 is $00, a IIe's is $06"},
    };
    for (const Case& c : cases) {
        try {
            Cartridges::install(c.part, "x.rom", c.bytes, c.withCurrent ? std::optional(current) : std::nullopt);
            // Reached only when install accepted the bytes; otherwise the throw skips it.
            ADD_FAILURE() << c.what;
        } catch (const CatalogError& e) {
            EXPECT_EQ(e.description(), c.error) << c.what;
        }
    }
    Cartridge chars = Cartridges::install(Part::chars, "c", lowerHalf(), current);
    EXPECT_EQ(chars, (Cartridge{current.rom, lowerHalf(), current.diskBoot, current.diskSequencer}));
    Cartridge seq = Cartridges::install(Part::diskSequencer, "s", sequencer(0x56), current);
    EXPECT_EQ(seq.diskSequencer, sequencer(0x56));
    EXPECT_EQ(seq.diskBoot, current.diskBoot);
    // The system ROM is the one part that may go in without a current set, since it starts one.
    EXPECT_EQ(Cartridges::install(Part::rom, "r", systemRom(), std::nullopt).rom, systemRom());
}

TEST(CartridgeFiles, SaveLoadAndForget) {
    TempFolder dir;
    // The subfolder does not exist yet, so saving has to create it.
    const fs::path folder = fs::path(dir.path()) / "Apple II";
    Cartridge set = fullSet();
    Cartridges::SavedFiles saved = Cartridges::save(set, folder);
    EXPECT_EQ(saved.rom, folder / "iie.rom");
    EXPECT_EQ(saved.chars, folder / "iie-chars.rom");
    EXPECT_EQ(Cartridges::load(folder), set);

    // A set without character ROM removes the stale file.
    set.chars.reset();
    saved = Cartridges::save(set, folder);
    EXPECT_EQ(saved.chars, std::nullopt);
    EXPECT_FALSE(fs::exists(folder / "iie-chars.rom"));
    EXPECT_EQ(Cartridges::load(folder), set);

    // Parts of the wrong size count as absent; a system ROM of the wrong size means no set.
    writeFileAtomically(folder / "iie-chars.rom", Bytes(5000, 1));
    writeFileAtomically(folder / "disk2-boot.rom", Bytes(257, 1));
    auto loaded = Cartridges::load(folder);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->chars, std::nullopt);
    EXPECT_EQ(loaded->diskBoot, std::nullopt);
    EXPECT_EQ(loaded->diskSequencer, set.diskSequencer);
    // One byte below and one above 16384: without a usable system ROM the other good files do not
    // make a set.
    for (std::size_t size : {16383, 16385}) {
        writeFileAtomically(folder / "iie.rom", Bytes(size, 6));
        EXPECT_EQ(Cartridges::load(folder), std::nullopt) << size;
    }

    Cartridges::forget(folder);
    // The second call finds the files already gone and must not fail. The folder itself stays.
    Cartridges::forget(folder);
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_EQ(Cartridges::load(folder), std::nullopt);
}

TEST(CartridgeFiles, ASaveThatFailsChangesNoFile) {
    TempFolder dir, elsewhere;
    const fs::path folder = dir.path();
    const Cartridge old = fullSet();
    Cartridges::save(old, folder);
    // The sequencer's file is a link out of the folder: the save is refused
    // before the ROM or any other part is replaced.
    fs::remove(folder / "disk2-seq.rom");
    const fs::path outside = elsewhere.write("victim", "keep me");
    fs::create_symlink(outside, folder / "disk2-seq.rom");
    // Every part differs from the old set, so a single file replaced before the refusal would show
    // in the comparisons below.
    Cartridge fresh{systemRom(0x06, 0x13), filled(4096, 0x67), bootProm(0x46), sequencer(0x57)};
    EXPECT_THROW(Cartridges::save(fresh, folder), FileError);
    EXPECT_EQ(readWholeFile(folder / "iie.rom", 16384, "a ROM"), old.rom);
    EXPECT_EQ(readWholeFile(folder / "iie-chars.rom", 16384, "a ROM"), *old.chars);
    EXPECT_EQ(readWholeFile(outside, 100, "a file"), Bytes({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
    // Three files and the link make four entries; a leftover temporary would be a fifth.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 4) << "no temporary left";
}

}  // namespace
}  // namespace qze::kit
