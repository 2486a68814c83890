// The Disk II drives' changes reach their files through the model as the
// user meets them: at power-off, once a drive is quiet, through the question
// asked before changes would be lost, Save Disk As, the catalog's kept disks
// and the question at quit; and the environment that sets the drives up.
#include <gtest/gtest.h>

#include <filesystem>

#include "QZE6502/CatalogModel.h"
#include "QZE6502/QuezalEmulatorApp.h"
#include "QZEKit/FileIO.h"
#include "tests/QZE6502/app_test.h"
#include "tests/support/sd_programs.h"
#include "tests/support/unwritable.h"

namespace qze::app {
namespace {

namespace fs = std::filesystem;
using emu::test::Unwritable;
using test::Program;
using test::World;

constexpr size_t SECTOR_IMAGE = 143'360;
const std::string diskCard = "clock disk2 hz=2040968\ndisk2 C080-C0FF\n";
const std::string save = "Save Disk As\u2026";
const std::string keepsItAsWoz = "), so it can't be written back as a .dsk: Save Disk As\u2026 keeps it as a .woz";

// Turns the motor on, writes a turn of drive 1 and then of drive 2, turns the
// motor off and runs `after`, placed at $F012.
Program drivesThen(const Program& after) {
    static constexpr unsigned char head[] = {
        0xAD, 0x89, 0xC0,  // LDA $C089  motor on
        0xAD, 0x8A, 0xC0,  // LDA $C08A  drive 1
        0x20, 0x80, 0xF0,  // JSR write
        0xAD, 0x8B, 0xC0,  // LDA $C08B  drive 2
        0x20, 0x80, 0xF0,  // JSR write
        0xAD, 0x88, 0xC0,  // LDA $C088  motor off
    };
    static constexpr unsigned char write[] = {
        0xAD, 0x8D, 0xC0,  // write: LDA $C08D  Q6 high
        0xAD, 0x8F, 0xC0,  // LDA $C08F  Q7 high: write
        0xA2, 0x00,        // LDX #0
        0xA0, 0x00,        // turn: LDY #0
        0x88,              // DEY
        0xD0, 0xFD,        // BNE *-1
        0xCA,              // DEX
        0xD0, 0xF8,        // BNE turn
        0xAD, 0x8E, 0xC0,  // LDA $C08E  Q7 low: read
        0x60,              // RTS
    };
    Program program(0x80 + sizeof write, 0xEA);
    std::copy(std::begin(head), std::end(head), program.begin());
    std::copy(after.begin(), after.end(), program.begin() + sizeof head);
    std::copy(std::begin(write), std::end(write), program.begin() + 0x80);
    return program;
}
const Program idle = {0x4C, 0x12, 0xF0};  // JMP *
// Drive 1 turns for about a second more without being written.
const Program spinDriveOne = {
    0xAD, 0x89, 0xC0,  // LDA $C089  motor on
    0xAD, 0x8A, 0xC0,  // LDA $C08A  drive 1
    0xA9, 0x03,        // LDA #3
    0x85, 0x00,        // STA $00
    0xA2, 0x00,        // third: LDX #0
    0xA0, 0x00,        // turn: LDY #0
    0x88,              // DEY
    0xD0, 0xFD,        // BNE *-1
    0xCA,              // DEX
    0xD0, 0xF8,        // BNE turn
    0xC6, 0x00,        // DEC $00
    0xD0, 0xF2,        // BNE third
    0xAD, 0x88, 0xC0,  // LDA $C088  motor off
    0x4C, 0x2D, 0xF0,  // JMP *
};

kit::Bytes sectors(uint8_t seed) {
    kit::Bytes image(SECTOR_IMAGE);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + seed);
    return image;
}

// A machine with a Disk II card whose sequencer PROM is all zeros, so the
// drives write bits no sector reader makes sense of; disk files in a folder
// of their own.
struct DiskWorld : World {
    explicit DiskWorld(const std::string& autosave, const Program& after = idle, const std::string& extra = "") {
        test::ensureQtApp();
        if (!autosave.empty()) env["QZE_DISK_AUTOSAVE"] = autosave;
        env["QZE_SD_AUTOSAVE"] = "0";
        env["QZE_MACHINE"] = test::writeMachine(dir, "disks", "w65c02s", drivesThen(after), diskCard + extra);
        fs::create_directory(media());
    }
    std::unique_ptr<Emulator> start() {
        auto e = World::start();
        zeroSequencer(*e);
        return e;
    }
    void zeroSequencer(Emulator& e) const {
        e.machine.setAppleRoms(std::nullopt, std::nullopt, std::nullopt,
                               dir.write("seq.rom", std::vector<unsigned char>(256, 0)));
    }
    fs::path media() const { return dir / "media"; }
    fs::path dsk(const std::string& name, uint8_t seed = 1) const {
        kit::writeFileAtomically(media() / name, sectors(seed));
        return media() / name;
    }
    // A WOZ image of patterned sectors, as the core writes them.
    fs::path woz(Emulator& e, const std::string& name, uint8_t seed = 1) const {
        e.machine.insertDisk(0, sectors(seed), name);
        kit::writeFileAtomically(media() / name, e.machine.exportDisk(0, "woz"));
        e.machine.ejectDisk(0);
        return media() / name;
    }
    static kit::Bytes onDisk(const fs::path& file) { return kit::readWholeFile(file, 16 << 20, "a disk"); }
};

void expectMessage(const std::optional<std::string>& failure, const std::string& start, const std::string& end) {
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->substr(0, start.size()), start) << *failure;
    EXPECT_GE(failure->size(), start.size() + end.size()) << *failure;
    EXPECT_EQ(failure->substr(failure->size() - std::min(failure->size(), end.size())), end) << *failure;
}

// Both drives written, one of them a sector image the changed disk no longer fits.
TEST(DiskWriteBack, PowerOffWritesBothDrivesBackOrSaysWhichCannot) {
    for (bool sectorImage : {false, true}) {
        SCOPED_TRACE(sectorImage ? "drive 2 holds a .dsk" : "both drives hold WOZ images");
        DiskWorld world("0");
        auto e = world.start();
        const fs::path one = world.woz(*e, "one.woz", 1);
        const fs::path two = sectorImage ? world.dsk("two.dsk", 2) : world.woz(*e, "two.woz", 2);
        const kit::Bytes oldOne = DiskWorld::onDisk(one), oldTwo = DiskWorld::onDisk(two);
        e->insertDisk(0, one, false);
        e->insertDisk(1, two, false);
        test::runFrames(*e, world, 90);
        ASSERT_TRUE(e->disks[0]->hasChanges(e->machine));
        ASSERT_TRUE(e->disks[1]->hasChanges(e->machine));
        EXPECT_TRUE(DiskWorld::onDisk(one) == oldOne) << "no quiet write-back with QZE_DISK_AUTOSAVE 0";

        e->setPower(false);
        EXPECT_TRUE(DiskWorld::onDisk(one) == e->machine.exportDisk(0, "woz"));
        EXPECT_FALSE(DiskWorld::onDisk(one) == oldOne);
        if (sectorImage) {
            EXPECT_TRUE(DiskWorld::onDisk(two) == oldTwo);
            expectMessage(e->failure.get(), "The power is off, but two.dsk no longer reads as plain sectors (",
                          keepsItAsWoz);
        } else {
            EXPECT_TRUE(DiskWorld::onDisk(two) == e->machine.exportDisk(1, "woz"));
            EXPECT_FALSE(e->failure.get());
        }
    }
}

TEST(DiskWriteBack, AQuietDriveIsWrittenBackAndAFailureIsToldOnce) {
    DiskWorld world("0.5", spinDriveOne);
    auto e = world.start();
    EXPECT_EQ(e->diskAutosaveQuiet(), 0.5);
    const fs::path one = world.woz(*e, "one.woz");
    const kit::Bytes old = DiskWorld::onDisk(one);
    e->insertDisk(0, one, false);
    bool spun = false;
    for (int frame = 0; frame < 200 && DiskWorld::onDisk(one) == old; ++frame) {
        test::runFrames(*e, world, 1);
        if (e->drives->at(0).spinning) {
            spun = true;
            EXPECT_TRUE(DiskWorld::onDisk(one) == old) << "frame " << frame << ": written while the motor runs";
        }
    }
    EXPECT_TRUE(spun);
    EXPECT_TRUE(DiskWorld::onDisk(one) == e->machine.exportDisk(0, "woz"));
    EXPECT_FALSE(e->disks[0]->hasChanges(e->machine));

    // Written again while its folder takes nothing: one message, then no more tries.
    e->machine.reset();
    const kit::Bytes saved = DiskWorld::onDisk(one);
    auto folder = std::make_unique<Unwritable>(world.media());
    if (!folder->made()) GTEST_SKIP() << folder->why();
    test::runFrames(*e, world, 200);
    expectMessage(e->failure.get(), "Couldn't write drive 1's changes to one.woz: ",
                  "; the file is as it was. They are kept: eject the disk, or turn the power off, to try again.");
    EXPECT_TRUE(e->diskAutosaveFailed[0]);
    e->failure.set(std::nullopt);
    folder.reset();
    test::runFrames(*e, world, 200);
    EXPECT_FALSE(e->failure.get());
    EXPECT_TRUE(DiskWorld::onDisk(one) == saved) << "no quiet retry, though the cause went away";

    // Ejecting writes the changes at once, without a question.
    const kit::Bytes changed = e->machine.exportDisk(0, "woz");
    e->ejectDisk(0);
    EXPECT_TRUE(world.dialogs->alerts.empty());
    EXPECT_FALSE(e->drives->at(0).info);
    EXPECT_TRUE(DiskWorld::onDisk(one) == changed);
}

TEST(DiskWriteBack, ADiskFromAReadOnlyFileStaysProtectedWhateverTheSwitch) {
    DiskWorld world("0.5");
    auto e = world.start();
    const fs::path one = world.woz(*e, "one.woz");
    const kit::Bytes old = DiskWorld::onDisk(one);
    Unwritable locked(one);
    if (!locked.made()) GTEST_SKIP() << locked.why();
    e->insertDisk(0, one, false);
    ASSERT_TRUE(e->drives->at(0).info);
    EXPECT_TRUE(e->drives->at(0).info->writeProtected);
    e->setDiskProtected(0, false);
    EXPECT_TRUE(e->drives->at(0).info->writeProtected);
    test::runFrames(*e, world, 200);
    EXPECT_FALSE(e->disks[0]->hasChanges(e->machine)) << "the drive took no writes";
    EXPECT_FALSE(e->failure.get());
    EXPECT_TRUE(DiskWorld::onDisk(one) == old);
}

TEST(DiskWriteBack, TheUnsavedChangesQuestionAndItsThreeAnswers) {
    DiskWorld world("0");
    auto e = world.start();
    const fs::path old = world.dsk("old.dsk", 1), fresh = world.dsk("new.dsk", 2);
    e->insertDisk(0, old, false);
    test::runFrames(*e, world, 60);
    test::FakeDialogs& dialogs = *world.dialogs;

    dialogs.answers = {0};  // Cancel
    e->insertDisk(0, fresh, false);
    ASSERT_EQ(dialogs.alerts.size(), 1u);
    const Alert& alert = dialogs.alerts[0];
    EXPECT_EQ(alert.message, "The disk in drive 1 has changes that aren't saved");
    EXPECT_EQ(alert.informative.rfind("old.dsk no longer reads as plain sectors (", 0), 0u) << alert.informative;
    const std::string tail =
        keepsItAsWoz + ".\n\nnew.dsk wasn't put in unless you save it elsewhere or let the changes go.";
    EXPECT_EQ(alert.informative.substr(alert.informative.size() - std::min(alert.informative.size(), tail.size())),
              tail);
    EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Cancel", save, "Lose the Changes"}));
    EXPECT_EQ(e->drives->at(0).name, "old.dsk");
    EXPECT_TRUE(DiskWorld::onDisk(old) == sectors(1));

    // Save Disk As…: kept as WOZ under the proposed name, then the new disk goes in.
    const kit::Bytes woz = e->machine.exportDisk(0, "woz");
    dialogs.answers = {1};
    dialogs.saveAnswers = {world.media() / "old.woz"};
    e->insertDisk(0, fresh, false);
    ASSERT_EQ(dialogs.savePanels.size(), 1u);
    EXPECT_EQ(dialogs.savePanels[0].suggestedName, "old.woz");
    EXPECT_EQ(dialogs.savePanels[0].types, (std::vector<FileType>{{"woz disk image", {"woz"}}}));
    EXPECT_TRUE(DiskWorld::onDisk(world.media() / "old.woz") == woz);
    EXPECT_EQ(e->drives->at(0).name, "new.dsk");
    EXPECT_FALSE(e->failure.get());

    // Lose the Changes: the disk goes with them.
    e->machine.reset();
    test::runFrames(*e, world, 60);
    dialogs.answers = {2};
    e->ejectDisk(0);
    ASSERT_EQ(dialogs.alerts.size(), 3u);
    EXPECT_NE(dialogs.alerts[2].informative.find(".\n\nThe disk is still in unless"), std::string::npos);
    EXPECT_FALSE(e->drives->at(0).info);
    EXPECT_TRUE(DiskWorld::onDisk(fresh) == sectors(2));
}

TEST(DiskWriteBack, SaveDiskAsProposesTheFilesNameInTheFormItCanBeSavedIn) {
    DiskWorld world("0");
    auto e = world.start();
    e->insertDisk(0, world.dsk("Game.DSK"), false);
    test::FakeDialogs& dialogs = *world.dialogs;
    EXPECT_FALSE(e->saveDiskAs(0)) << "cancelled";
    e->machine.reset();
    test::runFrames(*e, world, 60);
    EXPECT_FALSE(e->saveDiskAs(0));
    ASSERT_EQ(dialogs.savePanels.size(), 2u);
    EXPECT_EQ(dialogs.savePanels[0].suggestedName, "Game.dsk");
    EXPECT_EQ(dialogs.savePanels[1].suggestedName, "Game.woz") << "no longer plain sectors";
    EXPECT_FALSE(e->saveDiskAs(1)) << "an empty drive";
    EXPECT_EQ(dialogs.savePanels.size(), 2u);

    // A folder that takes nothing.
    const fs::path locked = world.dir / "locked";
    fs::create_directory(locked);
    Unwritable folder(locked);
    if (!folder.made()) GTEST_SKIP() << folder.why();
    dialogs.saveAnswers = {locked / "Game.woz"};
    EXPECT_FALSE(e->saveDiskAs(0));
    expectMessage(e->failure.get(), "The disk couldn't be written to Game.woz: ", "; the file is as it was");
    EXPECT_EQ(e->drives->at(0).name, "Game.DSK");
}

// The panel keeps to the disk's own type, as a save panel limited to it does.
TEST(DiskWriteBack, SaveDiskAsWritesAFileWhoseNameSaysItsFormat) {
    DiskWorld world("0");
    auto e = world.start();  // no frame runs: the disks stay as they were read
    const fs::path original = world.media() / "rand.po";
    kit::writeFileAtomically(original, sectors(3));
    e->insertDisk(1, original, false);
    const kit::Bytes image = DiskWorld::onDisk(original);
    struct Case {
        std::string typed;       // the name given in the panel
        std::string written;     // the file written, "" for none
    };
    const Case cases[] = {
        {"rand-as.woz", ""},
        {"rand-as.DSK", ""},
        {"rand-as.dsk.", ""},
        {"rand-as", "rand-as.po"},
        {"notes.txt", "notes.txt.po"},
        {"Rand-As.PO", "Rand-As.PO"},
        {"notes.", "notes.po"},  // the dot typed ends the name
        {"plans.po..", "plans.po"},
    };
    for (const Case& c : cases) {
        e->failure.set(std::nullopt);
        world.dialogs->saveAnswers = {world.media() / c.typed};
        EXPECT_EQ(e->saveDiskAs(1), !c.written.empty()) << c.typed;
        if (c.written.empty()) {
            expectMessage(e->failure.get(), "Nothing was saved as " + c.typed + ": that name is for a ",
                          ", and this is a po disk image. Choose a name that ends in .po.");
            EXPECT_FALSE(fs::exists(world.media() / c.typed)) << c.typed;
            EXPECT_EQ(e->drives->at(1).name, "rand.po") << "the drive still follows its file";
            continue;
        }
        EXPECT_FALSE(e->failure.get()) << c.typed;
        EXPECT_TRUE(DiskWorld::onDisk(world.media() / c.written) == image) << c.written;
        EXPECT_EQ(e->drives->at(1).name, c.written);
    }
    EXPECT_EQ(world.dialogs->savePanels.back().types, (std::vector<FileType>{{"po disk image", {"po"}}}));
}

// Before a file already there is replaced, on both Save As panels, the
// user is asked once, in the same words whether the name was typed whole or
// got its extension afterwards; the medium's own file is never asked about,
// and the disk in the other drive is refused before any question.
TEST(DiskWriteBack, SaveAsAsksOnceBeforeReplacingAFileAndRefusesTheOtherDrivesFirst) {
    DiskWorld world("0", idle, "sd C100-C17F\n");
    auto e = world.start();
    const fs::path disk = world.media() / "rand.po", card = world.media() / "card.img";
    const fs::path other = world.media() / "x.v1.po";
    kit::writeFileAtomically(disk, sectors(3));
    kit::writeFileAtomically(card, kit::Bytes(64 * 512, 0xE5));
    kit::writeFileAtomically(other, sectors(2));
    e->insertDisk(0, other, false);
    e->insertDisk(1, disk, false);
    e->insertSd(card);
    ASSERT_EQ(e->sdName.get(), "card.img") << e->failure.get().value_or("");
    const kit::Bytes diskImage = DiskWorld::onDisk(disk), cardImage = DiskWorld::onDisk(card);
    const kit::Bytes otherImage = DiskWorld::onDisk(other);
    const kit::Bytes old(600, 0x55);
    constexpr int cancel = 0, replace = 1, closed = Dialogs::dismissed;
    struct Case {
        bool sd;
        std::string typed, file;  // the name given in the panel; the file it names, there before
        int answer;               // to the question, when it comes
        bool asked, written;
        std::string refused = "";  // the message, when the name is refused
    };
    const Case cases[] = {
        {false, "rand", "rand.po", cancel, false, true},  // the disk's own file: a plain save
        {false, "notes.txt", "notes.txt.po", cancel, true, false},
        {false, "notes.txt", "notes.txt.po", closed, true, false},
        {false, "Game v1.2", "Game v1.2.po", replace, true, true},
        {false, "taken.po", "taken.po", cancel, true, false},  // typed whole: the same question
        {false, "taken.po", "taken.po", replace, true, true},
        {false, "x.v1", "x.v1.po", replace, false, false, "Cannot save the disk as x.v1.po: it is in drive 1 already"},
        {false, "x.v1.po", "x.v1.po", replace, false, false,
         "Cannot save the disk as x.v1.po: it is in drive 1 already"},
        {true, "card", "card.img", cancel, false, false},  // the card's own file: nothing to copy
        {true, "notes.txt", "notes.txt.img", cancel, true, false},
        {true, "Card v1.2", "Card v1.2.img", replace, true, true},
        {true, "Card v1.2.img", "Card v1.2.img", cancel, true, false},
    };
    std::string inDrive = "rand.po";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed + (c.sd ? " (SD card)" : " (disk)") + " answered " + std::to_string(c.answer));
        const fs::path file = world.media() / c.file;
        const bool own = file == disk || file == card || file == other;
        if (!own) kit::writeFileAtomically(file, old);
        e->failure.set(std::nullopt);
        world.dialogs->alerts.clear();
        world.dialogs->answers = {c.answer};
        world.dialogs->saveAnswers = {world.media() / c.typed};
        if (c.sd)
            e->saveSdAs();
        else
            EXPECT_EQ(e->saveDiskAs(1), c.written);
        EXPECT_EQ(e->failure.get().value_or(""), c.refused);
        ASSERT_EQ(world.dialogs->alerts.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            const Alert& alert = world.dialogs->alerts[0];
            EXPECT_EQ(alert.message, c.file + " already exists. Do you want to replace it?");
            EXPECT_EQ(alert.informative,
                      "A file with the same name already exists in media. Replacing it will overwrite its current "
                      "contents.");
            EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Cancel", "Replace"})) << "Cancel is the default";
        }
        const kit::Bytes& image = c.sd ? cardImage : diskImage;
        const kit::Bytes& before = file == other ? otherImage : own ? image : old;
        EXPECT_TRUE(DiskWorld::onDisk(file) == (c.written ? image : before)) << "the bytes in " << c.file;
        EXPECT_EQ(fs::exists(world.media() / c.typed), c.typed == c.file) << "nothing under the name as typed";
        if (c.written && !c.sd) inDrive = c.file;
        EXPECT_EQ(e->drives->at(1).name, inDrive) << "a declined save leaves the drive with its file";
        EXPECT_EQ(e->drives->at(0).name, "x.v1.po");
        EXPECT_EQ(e->sd->url(), card) << "the slot stays bound to its own file";
    }
}

TEST(DiskWriteBack, AnotherMachineIsNotOpenedWhenTheDiskQuestionIsDeclined) {
    DiskWorld world("0");
    auto e = world.start();
    const std::string other = test::writeMachine(world.dir, "other", "w65c02s", test::loopProgram, diskCard);
    e->insertDisk(0, world.dsk("old.dsk"), false);
    test::runFrames(*e, world, 60);
    const std::optional<MachineChoice> first = e->choice.get();
    world.dialogs->answers = {0};
    e->choose(MachineChoice(fs::path(other)));
    ASSERT_EQ(world.dialogs->alerts.size(), 1u);
    const std::string& informative = world.dialogs->alerts[0].informative;
    const std::string tail = ".\n\nother isn't opened unless you save it elsewhere or let the changes go.";
    EXPECT_EQ(informative.substr(informative.size() - std::min(informative.size(), tail.size())), tail);
    EXPECT_EQ(e->choice.get(), first);
    EXPECT_EQ(e->drives->at(0).name, "old.dsk");
    const uint64_t before = e->machine.cycles();
    test::runFrames(*e, world, 2);
    EXPECT_GT(e->machine.cycles(), before) << "the old machine runs on";

    world.dialogs->answers = {2};
    e->choose(MachineChoice(fs::path(other)));
    EXPECT_EQ(e->choice.get()->title, "other");
}

TEST(DiskWriteBack, ABrokenMachineFileAsksNothingAndTheRunningMachineStays) {
    DiskWorld world("0");
    auto e = world.start();
    const fs::path old = world.dsk("old.dsk");
    e->insertDisk(0, old, false);
    test::runFrames(*e, world, 60);  // changes the disk can no longer be written back as
    const std::optional<MachineChoice> first = e->choice.get();
    const kit::Bytes changed = e->machine.exportDisk(0, "woz");
    const std::string broken = world.dir.write("broken.machine", "cpu w65c02s\nram 0000-7FFF\nno-such-device 8000\n");
    world.dialogs->answers = {2};  // Lose the Changes, were it asked
    e->choose(MachineChoice(fs::path(broken)));
    EXPECT_TRUE(world.dialogs->alerts.empty()) << "nothing to ask: the switch cannot happen";
    expectMessage(e->failure.get(), "Cannot open broken: ", "");
    EXPECT_EQ(e->choice.get(), first);
    ASSERT_TRUE(e->machine.isOpen());
    EXPECT_EQ(e->drives->at(0).name, "old.dsk");
    EXPECT_TRUE(e->machine.exportDisk(0, "woz") == changed) << "the changes are still in the drive";
    EXPECT_TRUE(DiskWorld::onDisk(old) == sectors(1)) << "and still unsaved";
    const uint64_t before = e->machine.cycles();
    test::runFrames(*e, world, 2);
    EXPECT_GT(e->machine.cycles(), before) << "the old machine runs on";

    // A good one is asked about as before.
    e->choose(MachineChoice(fs::path(test::writeMachine(world.dir, "good", "w65c02s", test::loopProgram, diskCard))));
    EXPECT_EQ(world.dialogs->alerts.size(), 1u);
    EXPECT_EQ(e->choice.get()->title, "good");
}

// The SD card from a read-only file whose protection was lifted behind the
// model's back, and a disk that no longer reads as sectors: two messages.
TEST(DiskWriteBack, TheQuitQuestionListsTheSdCardFirstThenTheDisks) {
    const Program writeCardThenIdle = emu::test::sd_write_then(200, {0x4C, 0x41, 0xF0});  // at $F012; JMP *
    DiskWorld world("0", writeCardThenIdle, "sd C100-C17F\n");
    AppDelegate delegate(world.host());
    Emulator& e = *delegate.emulator;
    world.zeroSequencer(e);
    const fs::path card = world.media() / "card.img";
    kit::writeFileAtomically(card, kit::Bytes(256 * 512, 0xE5));
    Unwritable locked(card);
    if (!locked.made()) GTEST_SKIP() << locked.why();
    e.insertSd(card);
    ASSERT_TRUE(e.sdReadOnly.get());
    e.machine.setSdWriteProtect(false);
    e.insertDisk(0, world.dsk("data.dsk"), false);
    e.machine.reset();
    test::runFrames(e, world, 90);
    ASSERT_TRUE(e.sd->hasChanges(e.machine));

    world.dialogs->answers = {0};  // Don't Quit
    EXPECT_FALSE(delegate.confirmQuit());
    ASSERT_EQ(world.dialogs->alerts.size(), 1u);
    const std::string& text = world.dialogs->alerts[0].informative;
    const std::string sd =
        "The SD card's changes couldn't be written to card.img: card.img can't be written: the file or its folder is "
        "read-only\n\ndata.dsk no longer reads as plain sectors (";
    EXPECT_EQ(text.substr(0, sd.size()), sd) << text;
    const std::string tail = keepsItAsWoz + "\n\nQuit anyway, and lose them?";
    EXPECT_EQ(text.substr(text.size() - std::min(text.size(), tail.size())), tail) << text;
}

// The question says Save Disk As… keeps a disk it could not write: it
// offers that, keeps the disk where the user says and then quits; a panel
// given up brings the question back.
TEST(DiskWriteBack, TheQuitQuestionOffersSaveDiskAsForADiskItCouldNotWrite) {
    DiskWorld world("0");
    AppDelegate delegate(world.host());
    Emulator& e = *delegate.emulator;
    world.zeroSequencer(e);
    e.insertDisk(0, world.dsk("data.dsk"), false);
    e.machine.reset();
    test::runFrames(e, world, 90);
    ASSERT_TRUE(e.disks[0]->hasChanges(e.machine));
    const kit::Bytes changed = e.machine.exportDisk(0, "woz");
    test::FakeDialogs& dialogs = *world.dialogs;

    dialogs.answers = {1, 0};  // Save Disk As…, whose panel is given up; then Don't Quit
    EXPECT_FALSE(delegate.confirmQuit());
    ASSERT_EQ(dialogs.alerts.size(), 2u);
    EXPECT_NE(dialogs.alerts[0].informative.find(keepsItAsWoz), std::string::npos) << dialogs.alerts[0].informative;
    EXPECT_EQ(dialogs.alerts[0].buttons, (std::vector<std::string>{"Don't Quit", save, "Quit Anyway"}));
    EXPECT_EQ(dialogs.alerts[1].informative, dialogs.alerts[0].informative);
    ASSERT_EQ(dialogs.savePanels.size(), 1u);
    EXPECT_EQ(dialogs.savePanels[0].suggestedName, "data.woz");

    dialogs.answers = {1};
    dialogs.saveAnswers = {world.media() / "data.woz"};
    EXPECT_TRUE(delegate.confirmQuit()) << "nothing is left unsaved: it quits";
    EXPECT_EQ(dialogs.alerts.size(), 3u);
    EXPECT_TRUE(DiskWorld::onDisk(world.media() / "data.woz") == changed);
    EXPECT_TRUE(DiskWorld::onDisk(world.media() / "data.dsk") == sectors(1)) << "the sector image as it was";
}

TEST(DiskWriteBack, TheEnvironmentSetsUpTheDrives) {
    struct Case {
        std::optional<std::string> autosave;
        double quiet;
    };
    for (const Case& c : {Case{"0.5", 0.5}, Case{"not a number", 2.0}, Case{"0", 0.0}, Case{std::nullopt, 2.0}}) {
        DiskWorld world(c.autosave.value_or(""));
        EXPECT_EQ(world.start()->diskAutosaveQuiet(), c.quiet) << c.autosave.value_or("unset");
    }

    DiskWorld world("");
    world.env["QZE_DISK1"] = world.dsk("boot.dsk").string();
    auto e = world.World::start();
    EXPECT_EQ(e->drives->at(0).name, "boot.dsk");
    ASSERT_TRUE(e->drives->at(0).info);
    EXPECT_FALSE(e->drives->at(0).info->writeProtected);
    EXPECT_FALSE(e->drives->at(1).info);

    // 16 MiB passes the size check (and the core then refuses it); one byte more does not.
    struct Size {
        uint64_t bytes;
        std::string failure;
    };
    for (const Size& s : {Size{16 << 20, "Cannot use big.woz as a disk: "},
                          Size{(16 << 20) + 1, "big.woz: 16.0 MB is too big for a 5.25-inch disk's image"}}) {
        const fs::path big = world.media() / "big.woz";
        world.dir.write("media/big.woz", "");
        fs::resize_file(big, s.bytes);
        e->insertDisk(1, big, false);
        expectMessage(e->failure.get(), s.failure, "");
        EXPECT_FALSE(e->drives->at(1).info);
    }
}

// Taking a disk from the catalog that is kept already: the kept copy with the
// machine's changes, or nothing at all.
TEST(DiskWriteBack, UseMyCopyOrCancelForAKeptCatalogDisk) {
    DiskWorld world("0");
    world.env["QZE_SUPPORT_DIR"] = (world.dir / "support").string();
    auto e = world.start();
    kit::CatalogItem item;
    item.file = "game.woz";
    const kit::Bytes fresh = DiskWorld::onDisk(world.woz(*e, "catalog.woz"));
    ASSERT_TRUE(installCatalogItem(fresh, item, kit::CatalogSlot::disk, 0, *e));
    const fs::path kept = world.dir / "support" / "Disks" / "game.woz";
    EXPECT_EQ(e->drives->at(0).name, "game.woz");
    test::runFrames(*e, world, 60);
    ASSERT_TRUE(e->disks[0]->hasChanges(e->machine));
    const kit::Bytes changed = e->machine.exportDisk(0, "woz");

    world.dialogs->answers = {2};  // Cancel
    EXPECT_FALSE(installCatalogItem(fresh, item, kit::CatalogSlot::disk, 0, *e));
    ASSERT_EQ(world.dialogs->alerts.size(), 1u);
    EXPECT_EQ(world.dialogs->alerts[0].message, "game.woz is already here");
    EXPECT_TRUE(DiskWorld::onDisk(kept) == fresh);
    EXPECT_TRUE(e->disks[0]->hasChanges(e->machine)) << "nothing changed";

    // Taken out, the disk's changes are in the kept file; Use My Copy puts that back.
    e->ejectDisk(0);
    ASSERT_TRUE(DiskWorld::onDisk(kept) == changed);
    world.dialogs->answers = {0};  // Use My Copy
    EXPECT_TRUE(installCatalogItem(fresh, item, kit::CatalogSlot::disk, 0, *e));
    EXPECT_EQ(world.dialogs->alerts.size(), 2u);
    EXPECT_TRUE(DiskWorld::onDisk(kept) == changed);
    EXPECT_TRUE(e->machine.exportDisk(0, "woz") == changed) << "the kept copy, with the machine's changes, is in";
    EXPECT_EQ(e->drives->at(0).name, "game.woz");
}

}  // namespace
}  // namespace qze::app
