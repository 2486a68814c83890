// The SD card in the slot kept in step with its file, and the question at
// quit about the changes that could not be written.
#include <gtest/gtest.h>

#include <filesystem>

#include "QZE6502/QuezalEmulatorApp.h"
#include "QZEKit/FileIO.h"
#include "tests/QZE6502/app_test.h"
#include "tests/support/sd_programs.h"

namespace qze::app {
namespace {

namespace fs = std::filesystem;
using test::World;


// Follows an SD image from insertion, through a small 65C02 program that writes to it, to the
// moment the application quits. SdWorld sets up the environment and the image first, then a
// delegate or application is built from host(), then insertSd and some frames give the card
// unsaved changes. Deleting the media directory makes the write-back fail, and the queued dialog
// answers decide how the quit question ends. The image on disk, read by sectorWritten(), shows
// whether the changes arrived.
struct SdWorld : World {
    SdWorld() {
        env["QZE_SD_AUTOSAVE"] = "0";  // written by hand, at eject, power-off and quit only
        env["QZE_MACHINE"] = test::writeMachine(dir, "sd", "w65c02s", emu::test::sd_write_then_poll, "sd C100-C17F\n");
        fs::create_directory(media());
        card = writeCard("card.img");
    }
    fs::path media() const { return dir / "media"; }
    // The fill value 0xE5 differs from the bytes sectorWritten() looks for, so a fresh image can't
    // pass for one the program wrote. The default is 64 sectors of 512 bytes, 32768 in all.
    fs::path writeCard(const std::string& name, size_t size = 64 * 512) const {
        const fs::path path = media() / name;
        kit::writeFileAtomically(path, kit::Bytes(size, 0xE5));
        return path;
    }
    // The size is tested first, so a file too short to hold byte 255 gives false instead of a read
    // past the end.
    bool sectorWritten() const {
        kit::Bytes bytes = kit::readWholeFile(card, 1 << 20, "a card");
        return bytes.size() > 255 && bytes[1] == 1 && bytes[255] == 255;
    }
    fs::path card;
};

TEST(SdCard, ARefusedCardLeavesTheOneInTheSlotTrackedAndItsChangesAskedAboutAtQuit) {
    test::ensureQtApp();
    SdWorld world;
    AppDelegate delegate(world.host());
    Emulator& e = *delegate.emulator;
    ASSERT_TRUE(e.powered.get()) << e.failure.get().value_or("");
    e.insertSd(world.card);
    ASSERT_EQ(e.sdName.get(), "card.img") << e.failure.get().value_or("");
    test::runFrames(e, world, 10);
    ASSERT_TRUE(e.machine.sdInfo()->changed) << "the program wrote sector 0";

    // Too small for the core: refused before the old card left the slot.
    e.insertSd(world.writeCard("tiny.img", 100));
    // rfind with start position 0 can match only at the very beginning, which makes this a prefix
    // test and leaves the wording of the reason free.
    EXPECT_EQ(e.failure.get().value_or("").rfind("Cannot use tiny.img as an SD card: ", 0), 0u)
        << e.failure.get().value_or("");
    EXPECT_TRUE(world.sectorWritten()) << "the old card was written back before the new one was tried";
    ASSERT_TRUE(e.sd);
    EXPECT_EQ(e.sd->url(), world.card);
    EXPECT_EQ(e.sdName.get(), "card.img") << "the slot shows the card it still holds";

    // Its later changes are still the application's to write back.
    kit::writeFileAtomically(world.card, kit::Bytes(64 * 512, 0xE5));
    // The image was just refilled with 0xE5, so the reset, which runs the program again, has to
    // produce new changes. Only their write-back can make sectorWritten() true at the end.
    e.machine.reset();
    test::runFrames(e, world, 10);
    fs::remove_all(world.media());  // nowhere to write them now
    world.dialogs->answers = {0};   // "Don't Quit"
    EXPECT_FALSE(delegate.confirmQuit());
    ASSERT_EQ(world.dialogs->alerts.size(), 1u);
    const Alert& alert = world.dialogs->alerts[0];
    EXPECT_EQ(alert.message, "Some changes aren't saved");
    EXPECT_EQ(alert.informative.rfind("The SD card's changes couldn't be written to card.img: ", 0), 0u)
        << alert.informative;
    const std::string tail = "\n\nQuit anyway, and lose them?";
    EXPECT_EQ(alert.informative.substr(alert.informative.size() - tail.size()), tail);
    EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Don't Quit", "Quit Anyway"}));
    EXPECT_TRUE(e.sd && e.sd->unsaved()) << "the changes wait in the card";

    // The cause gone, quitting again writes them and asks nothing.
    fs::create_directory(world.media());
    // The new directory is empty, so this write has to create card.img again. The alert list still
    // holds the first question, which is why its size stays at 1.
    EXPECT_TRUE(delegate.confirmQuit());
    EXPECT_EQ(world.dialogs->alerts.size(), 1u);
    EXPECT_TRUE(world.sectorWritten());
}

TEST(SdCard, QuitAnywayLosesTheChanges) {
    test::ensureQtApp();
    SdWorld world;
    AppDelegate delegate(world.host());
    Emulator& e = *delegate.emulator;
    e.insertSd(world.card);
    test::runFrames(e, world, 10);
    fs::remove_all(world.media());
    // The answer is an index into the alert's buttons: 0 is "Don't Quit", 1 is "Quit Anyway".
    world.dialogs->answers = {1};
    EXPECT_TRUE(delegate.confirmQuit());
    EXPECT_EQ(world.dialogs->alerts.size(), 1u);
}

TEST(SdCard, NothingChangedQuitsWithoutAQuestion) {
    test::ensureQtApp();
    SdWorld world;
    AppDelegate delegate(world.host());
    // No frames run between insertion and quit, so the test gives the program no time to change
    // the card.
    delegate.emulator->insertSd(world.card);
    EXPECT_TRUE(delegate.confirmQuit());
    EXPECT_TRUE(world.dialogs->alerts.empty());
}

TEST(SdCard, SaveAsStartsBesideTheCardsFile) {
    test::ensureQtApp();
    SdWorld world;
    AppDelegate delegate(world.host());
    Emulator& e = *delegate.emulator;
    e.insertSd(world.card);
    e.saveSdAs();
    ASSERT_EQ(world.dialogs->savePanels.size(), 1u);
    // " copy" goes between the stem and the extension: card.img becomes card copy.img.
    EXPECT_EQ(world.dialogs->savePanels[0].suggestedName, "card copy.img");
    EXPECT_EQ(world.dialogs->savePanels[0].folder, world.media());
}

TEST(SdCard, QuittingOnASignalSaysOnStandardErrorWhatCouldNotBeWritten) {
    test::ensureQtApp();
    SdWorld world;
    QuezalEmulatorApp app(world.host());
    Emulator& e = app.emulator();
    e.insertSd(world.card);
    test::runFrames(e, world, 10);
    ASSERT_TRUE(e.machine.sdInfo()->changed);
    fs::remove_all(world.media());
    // Capturing starts right before the termination, so the text compared below comes from
    // quitting and not from the set-up.
    testing::internal::CaptureStderr();
    app.terminateWithoutAsking();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(app.terminated());
    EXPECT_NE(said.find("Quezal Emulator: lost at quit: The SD card's changes couldn't be written to card.img: "),
              std::string::npos)
        << said;
    EXPECT_TRUE(world.dialogs->alerts.empty()) << "nobody is asked";
}

}  // namespace
}  // namespace qze::app
