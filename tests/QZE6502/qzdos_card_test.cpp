// The QZDOS card lookup when the kit from the application opens, with no
// network: the newest kept card goes into the empty slot, in the background,
// and the machine waits for it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <thread>

#include <QCoreApplication>

#include "QZEKit/FileIO.h"
#include "QZEKit/QZ2Card.h"
#include "tests/QZE6502/app_test.h"
#include "tests/support/built_card.h"

namespace qze::app {
namespace {

namespace fs = std::filesystem;
using test::World;

// The application's resources in the test's folder: a stand-in for the kit
// and the card it ships with; a kept card of the kit in the support folder.
struct CardWorld : World {
    // Two cards are staged so that the lookup has a choice: version 1 is only a description beside
    // the kit, with no image, while version 2 lies in the support folder's "Cards" with its image.
    // A test that ends with version 2 in the slot thus shows that the newer, kept card won over
    // the shipped one.
    CardWorld() {
        env["QZE_SUPPORT_DIR"] = file("support");
        env["QZE_QZDOS_LATEST"] = "";  // no look on the network
        // The folder has to exist before the rename below, which moves a file but creates no
        // directories.
        fs::create_directory(dir / "0.12");
        fs::rename(test::writeMachine(dir, "kit", "w65c02s", test::loopProgram, "sd C100-C17F\n"),
                   dir / "0.12" / "qz-2.machine");
        // The two digests, of the packed and of the unpacked image, are made up: 64 hex digits is
        // the length of a SHA-256.
        const kit::QZ2Card shipped("https://example.invalid/qz-2/qzdos/qzdos-1.img.gz", std::string(64, 'a'),
                                   std::string(64, 'b'), "1", MachineChoice::kitPath);
        kit::Bytes json = shipped.jsonData();
        dir.write("0.12/qz2-card.json", std::vector<unsigned char>(json.begin(), json.end()));
        const kit::QZ2Card newer("https://example.invalid/qz-2/qzdos/qzdos-2.img.gz", std::string(64, 'c'),
                                 std::string(64, 'd'), "2", MachineChoice::kitPath);
        // The image is 64 sectors of 512 bytes, 32,768 bytes in all. keep() returns the path it
        // stored the image under, which the tests compare with the card in the slot.
        keptCard = newer.keep(kit::Bytes(64 * 512, 0xE5), fs::path(file("support")) / "Cards");
    }
    std::string file(const std::string& name) const { return dir.file(name); }
    // Main-thread events until the lookup's outcome was applied.
    static bool settle(Emulator& e) {
        // The outcome is applied by an event on the main thread, so the loop must process events
        // and not merely sleep. It gives up after 5000 rounds of at least 1 ms each, and ends at
        // once when nothing is being fetched.
        for (int i = 0; i < 5000 && e.cardFetching.get(); ++i) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The flag is read again here, so a timeout returns false and the caller's assertion stops
        // the test before it looks at the card.
        return !e.cardFetching.get();
    }
    fs::path keptCard;
};

// One reading of the cycle counter serves twice: three frames leave it unchanged while the machine
// waits, and three more after settle() move it on.
TEST(QzdosCard, TheKeptCardGoesInOnceTheLookupEnds) {
    test::ensureQtApp();
    CardWorld world;
    auto e = world.start();
    ASSERT_TRUE(e->machine.isOpen()) << e->failure.get().value_or("");
    ASSERT_TRUE(e->choice.get()->isBuiltInKit(e->resources()));
    EXPECT_TRUE(e->waitingForCard);
    EXPECT_EQ(e->cardNote.get(), "looking for the latest QZDOS\u2026");
    const uint64_t before = e->machine.cycles();
    test::runFrames(*e, world, 3);
    EXPECT_EQ(e->machine.cycles(), before) << "the machine waits for its card";

    ASSERT_TRUE(CardWorld::settle(*e));
    EXPECT_FALSE(e->waitingForCard);
    ASSERT_TRUE(e->sd) << e->cardNote.get().value_or("");
    EXPECT_EQ(e->sd->url(), world.keptCard);
    EXPECT_EQ(e->qzdosInUse->version, "2");
    test::runFrames(*e, world, 3);
    EXPECT_GT(e->machine.cycles(), before);
}

TEST(QzdosCard, ACardPutInMeanwhileStaysAndAnotherMachineDropsTheOutcome) {
    test::ensureQtApp();
    {
        CardWorld world;
        auto e = world.start();
        const fs::path mine = world.dir / "mine.img";
        kit::writeFileAtomically(mine, kit::Bytes(64 * 512, 0));
        // No events are processed between the start and this insertion, so the lookup's outcome is
        // still to come. When settle() lets it in, the filled slot is left alone, yet qzdosInUse
        // takes the lookup's version.
        e->insertSd(mine);
        EXPECT_TRUE(e->cardNote->has_value()) << "an insertion leaves the lookup's note while it runs";
        ASSERT_TRUE(CardWorld::settle(*e));
        EXPECT_EQ(e->sd->url(), mine);
        EXPECT_EQ(e->qzdosInUse->version, "2") << "the card the lookup settled on";
    }
    {
        CardWorld world;
        auto e = world.start();
        e->choose(MachineChoice(fs::path(test::writeMachine(world.dir, "other", "w65c02s", test::loopProgram,
                                                            "sd C100-C17F\n"))));
        EXPECT_FALSE(e->cardFetching.get());
        EXPECT_FALSE(e->waitingForCard) << "the new machine runs at once";
        // Both steps are needed: the first lets the background work finish, the second delivers
        // whatever it queued for the main thread. Without them the slot could be empty just
        // because the outcome had not arrived.
        e->tasks().waitAll();
        QCoreApplication::processEvents();
        EXPECT_FALSE(e->sd) << "the dropped lookup put no card in";
        EXPECT_FALSE(e->cardNote->has_value());
    }
}

// The kits the build staged, with a support folder of the test's and no
// asset server: nothing on the network at all.
struct KitWorld : World {
    KitWorld() {
        builtKits = true;
        env["QZE_SUPPORT_DIR"] = dir.file("support");
    }
    // This names the folder without creating it; one test checks at its end that it does not
    // exist.
    fs::path cards() const { return fs::path(dir.file("support")) / "Cards"; }
};

// Powers the QZ-2 up quietly and runs until QZDOS's prompt on the terminal.
bool bootsQzdos(Emulator& e, World& world) {
    // The switches are set before the power returns, so that the cold start finds them. The
    // machine may already be running from start(), hence off and then on.
    e.machine.setSwitchRegister(test::quietStart);
    e.setPower(false);
    e.setPower(true);
    return test::runUntil(e, world, "SD>", 0, 240);
}

TEST(QzdosCard, WithoutANetworkTheStagedCardIsKeptAndBootsWhenTheKitIsChosenAgain) {
    test::ensureQtApp();
    KitWorld world;
    auto e = world.start();
    ASSERT_TRUE(CardWorld::settle(*e));
    ASSERT_TRUE(e->sd) << e->cardNote.get().value_or("");
    const std::string built = emu::test::built_card_name();
    EXPECT_EQ(e->sd->url(), world.cards() / built) << "kept in the support folder, not the build's";
    EXPECT_TRUE(fs::exists(world.cards() / (built + ".json")));
    EXPECT_FALSE(e->cardNote->has_value()) << e->cardNote->value_or("");

    // A change to the QZ-1 empties the slot, so the card found after the way back must have come
    // from a second lookup.
    e->choose(MachineChoice::backplane(e->resources()));
    ASSERT_EQ(e->choice.get()->title, "QZ-1");
    EXPECT_FALSE(e->sd);
    e->choose(MachineChoice::builtInKit(e->resources()));
    ASSERT_TRUE(CardWorld::settle(*e));
    ASSERT_TRUE(e->sd) << e->cardNote.get().value_or("");
    EXPECT_EQ(e->sd->url(), world.cards() / built);
    EXPECT_TRUE(bootsQzdos(*e, world)) << e->terminal.text();
}

TEST(QzdosCard, ACardAnEarlierBuildKeptRunsAProgramOnTheWholeScreenAndStaysAsItWas) {
    // The card an earlier build kept in "Cards": its QZDOS.SYS from before the
    // firmware's screen service, and FILL.PRG, which takes the text's whole
    // map for its picture, margin rows too, until a key comes.
    test::ensureQtApp();
    KitWorld world;
    const fs::path made = fs::path(QZE_BUILD_DIR) / "tests" / "earlier_card";
    fs::create_directories(world.cards());
    fs::copy_file(made / "qzdos-0.1.img", world.cards() / "qzdos-0.1.img");
    // A kept card's description bears the image's whole file name with ".json" added, so the copy
    // is renamed to match.
    fs::copy_file(made / "qz2-card.json", world.cards() / "qzdos-0.1.img.json");
    auto onDisk = [&] { return kit::readWholeFile(world.cards() / "qzdos-0.1.img", 1 << 25, "the card"); };
    const kit::Bytes kept = onDisk();
    // Taken as a plain count, before the start, so that a later rewrite shows even if it left the
    // same bytes.
    auto writtenAt = [&] { return fs::last_write_time(world.cards() / "qzdos-0.1.img").time_since_epoch().count(); };
    const auto written = writtenAt();
    auto e = world.start();
    ASSERT_TRUE(CardWorld::settle(*e));
    ASSERT_TRUE(e->sd) << e->cardNote.get().value_or("");
    EXPECT_EQ(e->sd->url(), world.cards() / "qzdos-0.1.img");
    ASSERT_TRUE(e->qzdosInUse);
    EXPECT_EQ(e->qzdosInUse->title(), "QZDOS 0.1") << "it says what it said";
    EXPECT_NE(emu::test::built_card_name(), "qzdos-0.1.img") << "the build's QZDOS differs, and so does its card's name";
    ASSERT_TRUE(bootsQzdos(*e, world)) << e->terminal.text();

    size_t from = e->terminal.text().size();
    e->machine.typeBytes("FILL\r");
    ASSERT_TRUE(test::runUntil(*e, world, "FILL\n", from)) << e->terminal.text();
    test::runFrames(*e, world, 6);
    // withFrame() gives an optional result; with no frame to read, value_or(false) makes the check
    // fail and not pass unseen.
    const bool whole = e->machine.withFrame([](const uint8_t* pixels, size_t) {
        // A frame is 640 * 480 pixels of 4 bytes, 1,228,800 in all. The first three bytes make up
        // the colour, 0xFF, 0xFF, 0x55 here, and the fourth is not compared.
        for (size_t at = 0; at < 640 * 480 * 4; at += 4)
            if ((uint32_t{pixels[at]} << 16 | pixels[at + 1] << 8 | pixels[at + 2]) != 0xFFFF55) return false;
        return true;
    }).value_or(false);
    EXPECT_TRUE(whole) << "the program's picture, every line of it yellow";
    // The search starts from here, since the prompt that the boot printed would otherwise match at
    // once.
    from = e->terminal.text().size();
    e->machine.typeBytes("x");
    EXPECT_TRUE(test::runUntil(*e, world, "SD>", from)) << e->terminal.text();

    // The power goes off before the file is compared, so that a write made on the way down would
    // be noticed too.
    e->setPower(false);
    EXPECT_FALSE(e->failure.get().has_value()) << e->failure.get().value_or("");
    // A plain truth check keeps a mismatch from printing both images byte by byte.
    EXPECT_TRUE(onDisk() == kept) << "the card's file as the earlier build left it";
    EXPECT_EQ(writtenAt(), written) << "and not written again";
}

TEST(QzdosCard, TheCardTheEnvironmentNamesGoesBackInWhenTheKitIsChosenAgain) {
    test::ensureQtApp();
    KitWorld world;
    const fs::path mine = world.dir / "mine.img";
    kit::writeFileAtomically(mine, kit::Bytes(64 * 512, 0));
    world.env["QZE_SD_IMAGE"] = mine.string();
    auto e = world.start();
    ASSERT_TRUE(e->sd);
    EXPECT_EQ(e->sd->url(), mine);
    e->choose(MachineChoice::backplane(e->resources()));
    ASSERT_TRUE(e->sd) << "the QZ-1's slot takes it too";
    EXPECT_EQ(e->sd->url(), mine);
    // With an empty last argument the machine file gets no sd line, so there is no slot for the
    // named card.
    e->choose(MachineChoice(fs::path(test::writeMachine(world.dir, "slotless", "w65c02s", test::loopProgram, ""))));
    EXPECT_FALSE(e->sd);
    EXPECT_FALSE(e->failure.get().has_value()) << "no complaint from a machine without a slot";
    e->choose(MachineChoice::builtInKit(e->resources()));
    EXPECT_FALSE(e->cardFetching.get()) << "no lookup, as at start";
    ASSERT_TRUE(e->sd);
    EXPECT_EQ(e->sd->url(), mine);
    EXPECT_FALSE(fs::exists(world.cards()));
}

TEST(QzdosCard, WithNoAssetServerTheNotesSaySoAndOfferNoTryingAgain) {
    test::ensureQtApp();
    CardWorld world;
    // The shipped card on the stand-in for an unset server; nothing kept, no image beside it.
    const kit::QZ2Card shipped(std::string(kit::Catalog::NO_ASSET_SERVER) + "/qz-2/qzdos/qzdos-1.img.gz",
                               std::string(64, 'a'), std::string(64, 'b'), "1", MachineChoice::kitPath);
    kit::Bytes json = shipped.jsonData();
    world.dir.write("0.12/qz2-card.json", std::vector<unsigned char>(json.begin(), json.end()));
    // With the kept card gone and no image beside the shipped description, fetching is the one way
    // left to get a card.
    fs::remove_all(world.keptCard.parent_path());
    auto e = world.start();
    ASSERT_TRUE(CardWorld::settle(*e));
    EXPECT_FALSE(e->sd);
    const std::string none = "no asset server is set to fetch one from (QZE_ASSET_SERVER, or assetServer in the "
                             "settings file, names one)";
    EXPECT_EQ(e->cardNote.get(), "no QZDOS card: none is kept, and " + none);

    e->freshCard();
    EXPECT_EQ(e->cardNote.get(), "no fresh QZDOS card: " + none);
    EXPECT_FALSE(e->cardFetching.get());
    EXPECT_TRUE(world.dialogs->alerts.empty()) << "nothing to ask about";

    // With a server set, the lookup's failure is one that trying again may mend.
    world.settings.setString(kit::Catalog::ASSET_SERVER_KEY, "https://127.0.0.1:1");
    // Leaving the kit and choosing it again is what starts a new lookup, now with the server set
    // above.
    e->choose(MachineChoice(fs::path(test::writeMachine(world.dir, "other", "w65c02s", test::loopProgram, ""))));
    e->choose(MachineChoice::builtInKit(e->resources()));
    ASSERT_TRUE(CardWorld::settle(*e));
    // Only the end of the note is compared, because what comes before it depends on how the
    // connection failed.
    EXPECT_TRUE(e->cardNote.get().value_or("").ends_with("(Machine \u25B8 Fresh QZDOS Card\u2026 tries again)"))
        << e->cardNote.get().value_or("");
}

}  // namespace
}  // namespace qze::app
