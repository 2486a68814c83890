// The SD card's changes reach its file through the model as the user meets
// them: at power-off, automatically once the card is quiet, before another
// card goes in, in a copy, and never into a read-only file; the messages when
// they cannot.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>

#include <filesystem>

#include "QZE6502/ContentView.h"
#include "QZE6502/MachineCommands.h"
#include "QZEKit/FileIO.h"
#include "tests/QZE6502/app_test.h"
#include "tests/support/sd_programs.h"
#include "tests/support/unwritable.h"

namespace qze::app {
namespace {

namespace fs = std::filesystem;
using emu::test::Unwritable;
using test::World;

constexpr size_t CARD_BYTES = 256 * 512;
constexpr uint8_t BLANK = 0xE5;
const std::string readOnlyMessage = "card.img can't be written: the file or its folder is read-only";

// A card of blank sectors; the program writes bytes 0-255 twice into one of them.
kit::Bytes cardWritten(size_t sector) {
    kit::Bytes bytes(CARD_BYTES, BLANK);
    for (size_t i = 0; i < 512; ++i) bytes[sector * 512 + i] = static_cast<uint8_t>(i);
    return bytes;
}

// A machine with an SD slot whose program writes one sector of the card and
// then keeps the card busy; the card in a folder of its own.
struct SdWorld : World {
    explicit SdWorld(const std::string& autosave, const test::Program& program = emu::test::sd_write_then_poll,
                     size_t sector = 0)
        : written(cardWritten(sector)) {
        test::ensureQtApp();
        env["QZE_SD_AUTOSAVE"] = autosave;
        env["QZE_MACHINE"] = test::writeMachine(dir, "sd", "w65c02s", program, "sd C100-C17F\n");
        fs::create_directory(media());
        card = media() / "card.img";
        kit::writeFileAtomically(card, kit::Bytes(CARD_BYTES, BLANK));
    }
    fs::path media() const { return dir / "media"; }
    kit::Bytes onDisk(const fs::path& file) const { return kit::readWholeFile(file, 1 << 20, "a card"); }
    bool saved() const { return onDisk(card) == written; }
    bool blank() const { return onDisk(card) == kit::Bytes(CARD_BYTES, BLANK); }

    fs::path card;
    kit::Bytes written;
};

// The message's start and end around the system's own words.
void expectMessage(const std::optional<std::string>& failure, const std::string& start, const std::string& end = "") {
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->substr(0, start.size()), start) << *failure;
    EXPECT_GE(failure->size(), start.size() + end.size()) << *failure;
    EXPECT_EQ(failure->substr(failure->size() - std::min(failure->size(), end.size())), end) << *failure;
}

TEST(SdWriteBack, PowerOffWritesTheCardBackOrSaysWhyNot) {
    SdWorld world("0");
    auto e = world.start();
    e->insertSd(world.card);
    test::runFrames(*e, world, 12);
    ASSERT_TRUE(e->sd->hasChanges(e->machine)) << "the program wrote its sector";
    EXPECT_TRUE(world.blank()) << "no automatic write-back with QZE_SD_AUTOSAVE 0";

    e->setPower(false);
    EXPECT_TRUE(world.saved());
    EXPECT_FALSE(e->failure.get());

    // On again, the program writes again; this time the folder takes nothing.
    kit::writeFileAtomically(world.card, kit::Bytes(CARD_BYTES, BLANK));
    e->setPower(true);
    test::runFrames(*e, world, 12);
    Unwritable folder(world.media());
    if (!folder.made()) GTEST_SKIP() << folder.why();
    e->setPower(false);
    expectMessage(e->failure.get(), "The power is off, but couldn't write the SD card's changes to card.img: ");
    EXPECT_TRUE(world.blank());
    EXPECT_TRUE(e->sd && e->sd->hasChanges(e->machine)) << "the changes wait in the card";
}

// The card is saved by the frame steps once it has moved no sector for the
// quiet time, though the program keeps it busy with flushes.
TEST(SdWriteBack, TheAutomaticWriteBackAndItsFailureMessageSetOnce) {
    SdWorld world("0.5", emu::test::sd_write_then(200, emu::test::sd_poll_with(0xE7)), 200);
    auto e = world.start();
    e->insertSd(world.card);
    test::runFrames(*e, world, 18);
    ASSERT_TRUE(e->sd->hasChanges(e->machine));
    EXPECT_TRUE(world.blank()) << "0.3 s: not quiet long enough";
    test::runFrames(*e, world, 30);
    EXPECT_TRUE(world.saved());
    EXPECT_TRUE(e->sdBusy.get()) << "the flushes light the lamp all along";

    // Changed again while its folder takes nothing: one message, then no more tries.
    kit::writeFileAtomically(world.card, kit::Bytes(CARD_BYTES, BLANK));
    e->machine.reset();
    auto folder = std::make_unique<Unwritable>(world.media());
    if (!folder->made()) GTEST_SKIP() << folder->why();
    test::runFrames(*e, world, 60);
    expectMessage(e->failure.get(), "Couldn't write the SD card's changes to card.img: ",
                  "; the file is as it was. They are kept: eject the card, or turn the power off, to try again.");
    EXPECT_TRUE(e->autosaveFailed);
    e->failure.set(std::nullopt);
    test::runFrames(*e, world, 60);
    EXPECT_FALSE(e->failure.get()) << "the message is set once";
    folder.reset();
    test::runFrames(*e, world, 60);
    EXPECT_TRUE(world.blank()) << "no automatic retry, though the cause went away";

    // Save SD Card tries again and lets the automatic write-back work again.
    EXPECT_TRUE(e->writeBackSd(""));
    EXPECT_TRUE(world.saved());
    EXPECT_FALSE(e->autosaveFailed);
    kit::writeFileAtomically(world.card, kit::Bytes(CARD_BYTES, BLANK));
    e->machine.reset();
    test::runFrames(*e, world, 60);
    EXPECT_TRUE(world.saved());
}

TEST(SdWriteBack, ANewCardIsRefusedWhileTheOldOneCannotBeWritten) {
    SdWorld world("0");
    auto e = world.start();
    e->insertSd(world.card);
    test::runFrames(*e, world, 12);
    const fs::path other = world.dir / "other.img";
    kit::writeFileAtomically(other, kit::Bytes(CARD_BYTES, 0));
    Unwritable folder(world.media());
    if (!folder.made()) GTEST_SKIP() << folder.why();
    e->insertSd(other);
    expectMessage(e->failure.get(), "other.img wasn't put in: couldn't write the SD card's changes to card.img: ");
    ASSERT_TRUE(e->sd);
    EXPECT_EQ(e->sd->url(), world.card);
    EXPECT_EQ(e->sdName.get(), "card.img");
    EXPECT_TRUE(e->sd->hasChanges(e->machine));
}

TEST(SdWriteBack, SaveSdCardAsCopiesTheWrittenCardToAnotherFile) {
    SdWorld world("0");
    auto e = world.start();
    e->insertSd(world.card);
    test::runFrames(*e, world, 12);
    test::FakeDialogs& dialogs = *world.dialogs;
    const fs::path copy = world.dir / "copy.img", elsewhere = world.dir / "elsewhere";
    fs::create_directory(elsewhere);
    dialogs.saveAnswers = {std::nullopt, world.card, copy, elsewhere / "locked.img"};

    e->saveSdAs();  // cancelled
    ASSERT_EQ(dialogs.savePanels.size(), 1u);
    EXPECT_EQ(dialogs.savePanels[0].suggestedName, "card copy.img");
    EXPECT_EQ(dialogs.savePanels[0].types, (std::vector<FileType>{{"SD card image", {"img"}}}));
    EXPECT_TRUE(world.saved()) << "the card was written back before the panel came up";
    const auto inode = [](const fs::path& file) {
        struct stat st {};
        return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    const auto before = inode(world.card);
    e->saveSdAs();  // its own file: nothing happens
    EXPECT_FALSE(e->failure.get());
    EXPECT_EQ(inode(world.card), before) << "the file was not written again";
    e->saveSdAs();
    EXPECT_TRUE(world.onDisk(copy) == world.written);
    EXPECT_FALSE(e->failure.get());
    EXPECT_EQ(e->sd->url(), world.card) << "the slot stays bound to its own file";
    // The copy's name says what it is: the card's extension is added, a disk's refused.
    dialogs.saveAnswers.insert(dialogs.saveAnswers.begin(), {world.dir / "bare", world.dir / "bare.woz"});
    e->saveSdAs();
    EXPECT_TRUE(world.onDisk(world.dir / "bare.img") == world.written);
    e->saveSdAs();
    expectMessage(e->failure.get(), "Nothing was saved as bare.woz: ",
                  ", and this is an SD card image. Choose a name that ends in .img.");
    EXPECT_FALSE(fs::exists(world.dir / "bare.woz"));
    e->failure.set(std::nullopt);

    Unwritable locked(elsewhere);
    if (!locked.made()) GTEST_SKIP() << locked.why();
    e->saveSdAs();
    expectMessage(e->failure.get(), "The SD card couldn't be copied to locked.img: ");
    EXPECT_FALSE(fs::exists(elsewhere / "locked.img"));

    // Changes that cannot be written back stop the copy before the panel.
    e->failure.set(std::nullopt);
    e->machine.reset();
    test::runFrames(*e, world, 12);
    Unwritable folder(world.media());
    e->saveSdAs();
    expectMessage(e->failure.get(), "No copy was made: couldn't write the SD card's changes to card.img: ");
    EXPECT_EQ(dialogs.savePanels.size(), 6u);
}

// A card whose file, or whose folder, cannot be written goes in protected, and
// the protection cannot be lifted; a change that slips past it is refused
// with the read-only message.
TEST(SdWriteBack, ACardFromAReadOnlyFileGoesInProtectedAndIsNeverWritten) {
    for (bool wholeFolder : {false, true}) {
        SCOPED_TRACE(wholeFolder ? "read-only folder" : "read-only file");
        SdWorld world("0.5");
        auto e = world.start();
        ContentView view(*e, [](const QString&) {});
        QAction* protect = view.commands()->action("menu-protect-sd");
        Unwritable locked(wholeFolder ? world.media() : world.card);
        if (!locked.made()) GTEST_SKIP() << locked.why();
        e->insertSd(world.card);
        ASSERT_EQ(e->sdName.get(), "card.img") << e->failure.get().value_or("");
        EXPECT_TRUE(e->sdReadOnly.get());
        EXPECT_TRUE(e->sdProtected.get());
        EXPECT_TRUE(e->machine.sdInfo()->writeProtected);
        EXPECT_FALSE(protect->isEnabled());
        EXPECT_TRUE(protect->isChecked());
        e->setSdProtected(false);
        EXPECT_TRUE(e->sdProtected.get());
        EXPECT_TRUE(e->machine.sdInfo()->writeProtected);

        // A cold start keeps the card protected.
        e->setPower(false);
        e->setPower(true);
        test::runFrames(*e, world, 60);
        EXPECT_FALSE(e->sd->hasChanges(e->machine)) << "the program's write was refused";
        EXPECT_TRUE(world.blank());

        // The machine's own switch turned off behind the model's back.
        e->machine.setSdWriteProtect(false);
        e->machine.reset();
        test::runFrames(*e, world, 60);
        ASSERT_TRUE(e->sd->hasChanges(e->machine));
        EXPECT_FALSE(e->failure.get()) << "no automatic write-back of a read-only card";
        EXPECT_FALSE(e->writeBackSd(""));
        EXPECT_EQ(e->failure.get(), "couldn't write the SD card's changes to card.img: " + readOnlyMessage);
        EXPECT_TRUE(world.blank());
    }
}

TEST(SdWriteBack, AnotherMachineIsNotOpenedWhileTheCardCannotBeWritten) {
    SdWorld world("0");
    auto e = world.start();
    const std::string other = test::writeMachine(world.dir, "other", "w65c02s", test::loopProgram, "sd C100-C17F\n");
    e->insertSd(world.card);
    test::runFrames(*e, world, 12);
    const std::optional<MachineChoice> first = e->choice.get();
    {
        Unwritable folder(world.media());
        if (!folder.made()) GTEST_SKIP() << folder.why();
        e->choose(MachineChoice(fs::path(other)));
        expectMessage(e->failure.get(), "other wasn't opened: couldn't write the SD card's changes to card.img: ");
        EXPECT_EQ(e->choice.get(), first);
        EXPECT_TRUE(e->powered.get());
        EXPECT_EQ(e->sdName.get(), "card.img");
        const uint64_t before = e->machine.cycles();
        test::runFrames(*e, world, 2);
        EXPECT_GT(e->machine.cycles(), before) << "the old machine runs on";
    }
    e->choose(MachineChoice(fs::path(other)));
    EXPECT_EQ(e->choice.get()->title, "other");
    EXPECT_TRUE(world.saved()) << "written back before the switch";
}

TEST(SdWriteBack, OpeningAnotherMachineClearsTheWriteProtection) {
    SdWorld world("0");
    auto e = world.start();
    ContentView view(*e, [](const QString&) {});
    QAction* protect = view.commands()->action("menu-protect-sd");
    e->insertSd(world.card);
    protect->trigger();
    EXPECT_TRUE(e->sdProtected.get());
    EXPECT_TRUE(protect->isChecked());

    e->choose(MachineChoice(
        fs::path(test::writeMachine(world.dir, "other", "w65c02s", test::loopProgram, "sd C100-C17F\n"))));
    ASSERT_EQ(e->choice.get()->title, "other");
    EXPECT_FALSE(e->sdName.get());
    EXPECT_FALSE(e->sdProtected.get());
    EXPECT_FALSE(protect->isChecked());
    EXPECT_FALSE(protect->isEnabled());
    e->insertSd(world.card);
    EXPECT_FALSE(e->sdProtected.get());
    EXPECT_FALSE(protect->isChecked());
    EXPECT_FALSE(e->machine.sdInfo()->writeProtected);
}

}  // namespace
}  // namespace qze::app
