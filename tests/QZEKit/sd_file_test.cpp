/*
 * Runs a small 65C02 program that writes one sector of an emulated SD card and then keeps sending
 * commands, and checks when and how SdFile brings that change to the image file. The tests advance
 * the machine in short steps and hand tick() a matching time of their own, so no real waiting is
 * involved. A change passes from the machine's changed flag through a save to the file, and SdFile
 * itself remembers it when the write fails. Images that are read only, missing or of the wrong
 * size are covered as well.
 */
#include "QZEKit/SdFile.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "QZEKit/FileIO.h"
#include "QZEKit/Machine.h"
#include "tests/QZEKit/kit_machine.h"
#include "tests/support/fat_image.h"
#include "tests/support/sd_programs.h"

namespace qze::kit {
namespace {

namespace fs = std::filesystem;

const std::vector<unsigned char>& WRITE_THEN_POLL = emu::test::sd_write_then_poll;

class SdFileTest : public ::testing::Test {
protected:
    // A constructor cannot use ASSERT_TRUE, so the result is kept in opened and each test checks
    // it before it touches the machine.
    SdFileTest() { opened = rig.open("w65c02s", WRITE_THEN_POLL, "sd C100-C17F\n"); }

    Machine& machine() { return rig.machine; }
    // By default 64 sectors, 32,768 bytes of 0xE5. writtenCard() uses the same fill, so comparing
    // whole files also shows that no sector but the first was changed.
    fs::path card(const std::string& name, std::size_t size = 64 * 512) {
        fs::path path = rig.dir.file(name);
        writeFileAtomically(path, Bytes(size, 0xE5));
        return path;
    }
    // From the start: the program waits for the card, writes, then polls.
    void runFor(double seconds) { machine().run(static_cast<std::uint64_t>(seconds * machine().nativeHz())); }

    test::KitMachine rig;
    bool opened = false;
};

// The cast wraps at 256, so sector 0 holds 0 to 255 twice. The size must be at least 512, or the
// loop writes past the end.
Bytes writtenCard(std::size_t size) {
    Bytes bytes(size, 0xE5);
    for (int i = 0; i < 512; ++i) bytes[i] = static_cast<std::uint8_t>(i);
    return bytes;
}

TEST_F(SdFileTest, ACardThatOnlyPollsIsSavedAQuietTimeAfterItsLastWrite) {
    ASSERT_TRUE(opened);
    const fs::path path = card("qzdos.img");
    SdFile sd(path, machine(), 0.5, 0);
    EXPECT_FALSE(sd.readOnly());
    EXPECT_FALSE(sd.hasChanges(machine()));
    EXPECT_FALSE(sd.save(machine())) << "nothing to write";

    double now = 0;
    int saves = 0;
    // 40 steps of 0.05 s make 2 s of machine time, well beyond the 0.5 s quiet time, so a second,
    // needless save would be counted too.
    for (int step = 0; step < 40; ++step) {
        runFor(0.05);
        now += 0.05;
        if (sd.tick(machine(), now)) {
            ++saves;
            EXPECT_GT(now, 0.5);
        }
    }
    EXPECT_EQ(saves, 1);
    EXPECT_GT(qze_sd_command_count(machine().handle()), 1000u) << "the program kept the card busy with commands";
    EXPECT_FALSE(sd.hasChanges(machine()));
    EXPECT_EQ(readWholeFile(path, SdFile::MAX_FILE_BYTES, "a card"), writtenCard(64 * 512));
}

// Commands that move no sector keep the card busy but change nothing: they
// must not hold the save off. Sectors still moving do.
TEST(SdFile, OnlySectorsMovingHoldTheSaveOff) {
    using namespace emu::test;
    FatImage volume(FatLayout{.total_sectors = 256, .root_entries = 16});
    volume.add_file(FatImage::ROOT, "A       TXT", {}, file_data(600, 1));
    // The programs write sector 200, past the volume's files.
    const Bytes original(volume.bytes.begin(), volume.bytes.end());
    Bytes written = original;
    // Sector 200 starts at byte 102,400 of the 131,072 in the image, so the write leaves the boot
    // sector and the file's data as they were.
    for (int i = 0; i < 512; ++i) written[200 * 512 + i] = static_cast<std::uint8_t>(i);
    struct Case {
        const char* polls;
        std::vector<unsigned char> program;
        bool saved;
    };
    // The last case goes on reading sectors after its write, so the quiet time never runs out
    // within the 2 s: the change stays pending and the file keeps its original bytes.
    const Case cases[] = {
        {"flush", sd_write_then(200, sd_poll_with(0xE7)), true},
        {"identify", sd_write_then(200, sd_poll_with(0xEC)), true},
        {"open and close", sd_write_then(200, sd_poll_with_open_and_close()), true},
        {"reads", sd_write_then(200, sd_poll_with_reads), false},
    };
    for (const Case& c : cases) {
        test::KitMachine rig;
        ASSERT_TRUE(rig.open("w65c02s", c.program, "sd C100-C17F\n"));
        Machine& machine = rig.machine;
        const fs::path path = rig.dir.file("card.img");
        writeFileAtomically(path, original);
        SdFile sd(path, machine, 0.5, 0);
        int saves = 0, busy = 0;
        for (int step = 1; step <= 40; ++step) {
            machine.run(machine.nativeHz() / 20);
            // Bit 7 of the status is sampled once a step. More than 10 busy samples out of 40
            // prove that the save did not simply wait for an idle card.
            busy += (qze_sd_status(machine.handle()) & 0x80) != 0;
            if (sd.tick(machine, step * 0.05)) {
                ++saves;
                EXPECT_GT(step * 0.05, 0.5) << c.polls;
            }
        }
        EXPECT_GT(busy, 10) << c.polls << ": the program kept the card busy";
        EXPECT_EQ(saves, c.saved ? 1 : 0) << c.polls;
        EXPECT_EQ(sd.hasChanges(machine), !c.saved) << c.polls;
        EXPECT_TRUE(readWholeFile(path, SdFile::MAX_FILE_BYTES, "a card") == (c.saved ? written : original)) << c.polls;
    }
}

TEST_F(SdFileTest, AFailedWriteIsRememberedThoughTheMachineForgot) {
    ASSERT_TRUE(opened);
    const fs::path folder = fs::path(rig.dir.path()) / "cards";
    fs::create_directory(folder);
    const fs::path path = folder / "card.img";
    writeFileAtomically(path, Bytes(64 * 512, 0xE5));
    SdFile sd(path, machine(), 0.5, 0);
    runFor(0.2);
    ASSERT_TRUE(sd.hasChanges(machine()));
    // With its folder gone the file cannot be written, but save() has by then taken the change
    // from the machine. Only unsaved() still knows of it, and hasChanges() must count that too, or
    // the sector would be lost without a word.
    fs::remove_all(folder);
    EXPECT_THROW(sd.save(machine()), FileError);
    EXPECT_TRUE(sd.unsaved());
    EXPECT_FALSE(machine().sdInfo()->changed) << "the take cleared the machine's flag";
    EXPECT_TRUE(sd.hasChanges(machine()));
    fs::create_directory(folder);
    // The card file went with the folder, so this second save has to write the complete image
    // again, not just the changed sector.
    EXPECT_TRUE(sd.save(machine()));
    EXPECT_FALSE(sd.unsaved());
    EXPECT_EQ(readWholeFile(path, SdFile::MAX_FILE_BYTES, "a card"), writtenCard(64 * 512));
}

TEST_F(SdFileTest, AReadOnlyCardIsProtectedAndNeverWritten) {
    ASSERT_TRUE(opened);
    emu::test::TempFolder elsewhere;
    const fs::path target = elsewhere.file("far.img");
    writeFileAtomically(target, Bytes(64 * 512, 0xE5));
    const fs::path link = rig.dir.file("near.img");
    // The card is opened through a link to a file in another folder, and the last check reads the
    // target itself to see that nothing reached it.
    fs::create_symlink(target, link);
    SdFile sd(link, machine(), 0.5, 0);
    EXPECT_TRUE(sd.readOnly());
    EXPECT_TRUE(machine().sdInfo()->writeProtected);
    runFor(0.2);
    EXPECT_FALSE(sd.hasChanges(machine())) << "the program's write was refused";
    // Time 10 is far past the quiet time of 0.5, so it is not the clock that holds this save back.
    EXPECT_FALSE(sd.tick(machine(), 10));
    EXPECT_EQ(readWholeFile(target, SdFile::MAX_FILE_BYTES, "a card"), Bytes(64 * 512, 0xE5));
}

TEST_F(SdFileTest, ImagesThatCannotGoIn) {
    ASSERT_TRUE(opened);
    try {
        SdFile(card("tiny.img", 511), machine(), 1, 0);
        ADD_FAILURE();
    } catch (const MachineError& e) {
        EXPECT_STREQ(e.what(), "tiny.img: not an SD card image (less than one 512-byte sector)");
    }
    EXPECT_THROW(SdFile(rig.dir.file("missing.img"), machine(), 1, 0), FileError);
    const fs::path huge = rig.dir.write("huge.img", "");
    // Sets the length to one byte over the limit without the test having to write 2 GB of data.
    fs::resize_file(huge, SdFile::MAX_FILE_BYTES + 1);
    try {
        SdFile(huge, machine(), 1, 0);
        ADD_FAILURE();
    } catch (const FileError& e) {
        EXPECT_STREQ(e.what(), "huge.img: too large for an SD card image (at most 2048 MB)");
    }
}

}  // namespace
}  // namespace qze::kit
