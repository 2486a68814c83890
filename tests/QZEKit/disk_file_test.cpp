/*
 * Checks when changes made on an emulated disk go back to the file the disk came from, using a
 * real Machine and real files in a temporary folder. Constructing a DiskFile puts the file's image
 * in a drive; the guest program then writes to that disk, and the test calls tick with made-up
 * times or save directly. The results show in the return value, in hasChanges, in the error thrown
 * and in the bytes left in the file. The same machine has to be passed to each call, because the
 * DiskFile compares itself with what that machine holds.
 */
#include "QZEKit/DiskFile.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "QZEKit/FileIO.h"
#include "QZEKit/Machine.h"
#include "tests/QZEKit/kit_machine.h"
#include "tests/support/disk_programs.h"

namespace qze::kit {
namespace {

namespace fs = std::filesystem;


// A machine whose Disk II card has a sequencer PROM of zeros: it writes
// bits that no sector reader can make sense of.
class DiskFileTest : public ::testing::Test {
protected:
    // The PROM file is written into the rig's folder here, so rig must stay declared before
    // sequencer: members are built in the order of their declaration.
    DiskFileTest() : sequencer(rig.dir.write("seq.rom", std::vector<unsigned char>(256, 0))) {
        // The result is kept in a field because gtest's ASSERT macros cannot be used in a
        // constructor. Each test asserts it first, before it touches the machine.
        opened = rig.open("w65c02s", emu::test::disk_write_a_turn, "disk2 C080-C0FF\n");
        if (opened) machine().setAppleRoms(std::nullopt, std::nullopt, std::nullopt, sequencer);
    }

    Machine& machine() { return rig.machine; }
    fs::path file(const std::string& name, const Bytes& bytes) {
        fs::path path = rig.dir.file(name);
        writeFileAtomically(path, bytes);
        return path;
    }
    // Runs the program from the start: a burst of writes.
    void write() {
        machine().reset();
        machine().run(400'000);
    }

    test::KitMachine rig;
    std::string sequencer;
    bool opened = false;
};

// Bytes step by 7 and wrap at 256, so seed 1 gives 1, 8, 15 and so on, and the pattern repeats
// every 256 bytes. Another seed gives another image, which lets a test tell whose bytes a file
// holds.
Bytes sectors(std::uint8_t seed) {
    Bytes image(143'360);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + seed);
    return image;
}

TEST_F(DiskFileTest, TheFileKeepsItsFormAndIsWrittenBackOnceQuiet) {
    ASSERT_TRUE(opened);
    // A WOZ image in a file named .dsk is written back as WOZ.
    const fs::path seed = file("seed.dsk", sectors(1));
    // This DiskFile is gone at the end of the statement, but its image stays in the drive, which
    // is what the export on the next line reads.
    DiskFile{seed, 0, false, 2, 0, machine()};
    const Bytes woz = machine().exportDisk(0, "woz");
    const fs::path path = file("game.dsk", woz);

    // The format comes from the content and not from the name, so this .dsk file counts as woz.
    // The quiet period is 2.0 and the clock starts at 10.0. Asking for drive 2 ends up as drive 0.
    DiskFile disk(path, 2, false, 2.0, 10.0, machine());
    EXPECT_EQ(disk.drive(), 0);
    EXPECT_EQ(disk.format(), "woz");
    EXPECT_EQ(disk.name(), "game.dsk");
    EXPECT_FALSE(disk.readOnly());
    EXPECT_FALSE(disk.hasChanges(machine()));
    EXPECT_FALSE(disk.save(machine())) << "nothing to write";

    write();
    ASSERT_TRUE(disk.hasChanges(machine()));
    struct Step {
        double now;
        bool busy;
        bool saves;
    };
    // The motor keeps it from saving however long ago the write was; the
    // quiet period counts from the last busy tick.
    for (const Step& s : {Step{10.1, true, false}, Step{20, true, false}, Step{21, false, false},
                          Step{21.9, false, false}, Step{22, false, true}, Step{30, false, false}}) {
        // The last busy tick is at 20, so 21 and 21.9 are too early and 22 saves, because a wait
        // of exactly 2 is enough. At 30 there is nothing left to write.
        EXPECT_EQ(disk.tick(machine(), s.busy, s.now), s.saves) << s.now;
    }
    EXPECT_FALSE(disk.hasChanges(machine()));
    const Bytes saved = readWholeFile(path, DiskFile::MAX_FILE_BYTES, "a disk");
    EXPECT_EQ(std::string(saved.begin(), saved.begin() + 4), "WOZ2");
    EXPECT_EQ(saved, machine().exportDisk(0, "woz"));
}

TEST_F(DiskFileTest, WithoutAQuietTimeOnlySaveWrites) {
    ASSERT_TRUE(opened);
    const fs::path path = file("game.dsk", sectors(2));
    DiskFile disk(path, 0, false, 0, 0, machine());
    EXPECT_EQ(disk.format(), "dsk");
    // The path stays the same and only the format changes. As a dsk the save below would fail,
    // since what the program writes does not decode as sectors.
    disk.didSaveAs(path, "woz", machine());
    write();
    ASSERT_TRUE(disk.hasChanges(machine()));
    // A quiet time of 0 turns the automatic save off; it does not mean saving at once.
    EXPECT_FALSE(disk.tick(machine(), false, 1));
    EXPECT_FALSE(disk.tick(machine(), false, 1000));
    EXPECT_TRUE(disk.hasChanges(machine()));
    EXPECT_TRUE(disk.save(machine()));
    EXPECT_FALSE(disk.hasChanges(machine()));
}

TEST_F(DiskFileTest, SectorsThatNoLongerDecodeBlockTheWriteBackUntilTheNextWrite) {
    ASSERT_TRUE(opened);
    const Bytes original = sectors(3);
    const fs::path path = file("game.dsk", original);
    DiskFile disk(path, 0, false, 1, 0, machine());
    write();
    EXPECT_FALSE(disk.tick(machine(), false, 0.5));
    try {
        disk.tick(machine(), false, 2);
        ADD_FAILURE() << "the image was taken as sectors";
    } catch (const DiskFileError& e) {
        EXPECT_EQ(e.kind(), DiskFileError::Kind::notSectors);
        const std::string message = e.what();
        // Finding the text at position 0 makes this a test of how the message starts. The reason
        // inside the parentheses is left open.
        EXPECT_EQ(message.rfind("game.dsk no longer reads as plain sectors (", 0), 0u) << message;
        EXPECT_NE(message.find("), so it can't be written back as a .dsk: Save Disk As\u2026 keeps it as a .woz"),
                  std::string::npos)
            << message;
    }
    // The failure is remembered as the drive's write count and not as a time, so a later write
    // makes the two differ and allows another attempt.
    EXPECT_EQ(disk.failedAt(), machine().diskWriteCount(0));
    EXPECT_TRUE(disk.notSectors());
    EXPECT_EQ(readWholeFile(path, DiskFile::MAX_FILE_BYTES, "a disk"), original) << "the file is untouched";
    // Blocked: no more attempts until the machine writes again.
    EXPECT_FALSE(disk.tick(machine(), false, 10));
    EXPECT_FALSE(disk.tick(machine(), false, 100));
    write();
    // This tick is the first to see the new burst, so the quiet period of 1 starts at 101 and is
    // over by 103.
    EXPECT_FALSE(disk.tick(machine(), false, 101));
    EXPECT_THROW(disk.tick(machine(), false, 103), DiskFileError) << "one more attempt";

    // Saved as WOZ elsewhere by the caller: the file it stands for changes.
    const fs::path woz = file("game.woz", machine().exportDisk(0, "woz"));
    // The caller has already written the file; this call only moves the DiskFile to the new path
    // and format, and clears the failure and the pending changes.
    disk.didSaveAs(woz, "woz", machine());
    EXPECT_EQ(disk.url(), woz);
    EXPECT_EQ(disk.format(), "woz");
    EXPECT_FALSE(disk.failedAt());
    EXPECT_FALSE(disk.notSectors());
    EXPECT_FALSE(disk.hasChanges(machine()));
    write();
    EXPECT_TRUE(disk.save(machine()));
    EXPECT_EQ(readWholeFile(woz, DiskFile::MAX_FILE_BYTES, "a disk"), machine().exportDisk(0, "woz"));
}

TEST_F(DiskFileTest, AReadOnlyFileIsProtectedAndNeverWritten) {
    ASSERT_TRUE(opened);
    emu::test::TempFolder elsewhere;
    const fs::path target = elsewhere.file("far.dsk");
    writeFileAtomically(target, sectors(4));
    const fs::path link = rig.dir.file("near.dsk");
    // The target itself can be written. The disk is read-only because the link leads out of its
    // own folder.
    fs::create_symlink(target, link);

    DiskFile disk(link, 0, false, 1, 0, machine());
    EXPECT_TRUE(disk.readOnly());
    ASSERT_TRUE(machine().diskInfo(0));
    EXPECT_TRUE(machine().diskInfo(0)->writeProtected);
    write();
    EXPECT_FALSE(disk.hasChanges(machine())) << "a protected disk takes no writes";

    // The machine wrote all the same (the switch was turned off).
    machine().setDiskWriteProtect(0, false);
    write();
    EXPECT_TRUE(disk.hasChanges(machine()));
    // Ticks pass over a read-only file without an error, even long after the quiet period. Only an
    // explicit save reports it.
    EXPECT_FALSE(disk.tick(machine(), false, 0.5));
    EXPECT_FALSE(disk.tick(machine(), false, 50));
    try {
        disk.save(machine());
        ADD_FAILURE();
    } catch (const DiskFileError& e) {
        EXPECT_EQ(e, DiskFileError::readOnly("near.dsk"));
        EXPECT_STREQ(e.what(), "near.dsk can't be written: the file or its folder is read-only");
    }
    EXPECT_EQ(readWholeFile(target, DiskFile::MAX_FILE_BYTES, "a disk"), sectors(4));

    // The protect request holds for a writable file too.
    DiskFile asked(file("mine.dsk", sectors(5)), 1, true, 1, 0, machine());
    // readOnly speaks of the file alone, so a protect request leaves it false while the drive is
    // still protected.
    EXPECT_FALSE(asked.readOnly());
    EXPECT_TRUE(machine().diskInfo(1)->writeProtected);
}

TEST_F(DiskFileTest, AFailedWriteKeepsTheChangesPending) {
    ASSERT_TRUE(opened);
    const fs::path folder = fs::path(rig.dir.path()) / "disks";
    fs::create_directory(folder);
    const fs::path path = folder / "game.woz";
    writeFileAtomically(path, sectors(6));
    DiskFile disk(path, 0, false, 1, 0, machine());
    EXPECT_EQ(disk.format(), "dsk");
    disk.didSaveAs(path, "woz", machine());
    write();
    fs::remove_all(folder);
    EXPECT_THROW(disk.save(machine()), FileError);
    // Unlike sectors that do not decode, a failed file write is not recorded, so it does not block
    // later attempts. Once the folder is back, save creates the file anew.
    EXPECT_FALSE(disk.failedAt()) << "the next tick tries again";
    EXPECT_TRUE(disk.hasChanges(machine()));
    fs::create_directory(folder);
    EXPECT_TRUE(disk.save(machine()));
    EXPECT_FALSE(disk.hasChanges(machine()));
}

TEST_F(DiskFileTest, FilesThatCannotGoIn) {
    ASSERT_TRUE(opened);
    const fs::path junk = file("junk.dsk", Bytes(1000, 1));
    EXPECT_THROW(DiskFile(junk, 0, false, 1, 0, machine()), MachineError);
    EXPECT_THROW(DiskFile(rig.dir.file("missing.dsk"), 0, false, 1, 0, machine()), FileError);
    const fs::path huge = rig.dir.write("huge.woz", "");
    // One byte over the cap is enough to be refused, and resizing makes the file that long without
    // writing any data.
    fs::resize_file(huge, DiskFile::MAX_FILE_BYTES + 1);
    try {
        DiskFile(huge, 0, false, 1, 0, machine());
        ADD_FAILURE();
    } catch (const FileError& e) {
        EXPECT_STREQ(e.what(), "huge.woz: too large for a disk image (at most 16 MB)");
    }
    EXPECT_FALSE(machine().diskInfo(0)) << "nothing went in";
}

}  // namespace
}  // namespace qze::kit
