// The QZDOS card as the user meets it when things go their own way: a fresh
// copy of the published card replacing the kept one and the machine's changes
// to it, a lookup that finds no card, and an application without its card's
// description. Downloads come from a loopback HTTPS server.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <cstdlib>
#include <filesystem>

#include "QZEKit/FileIO.h"
#include "QZEKit/QZ2Card.h"
#include "tests/QZE6502/app_test.h"
#include "tests/QZEKit/gzip_fixture.h"
#include "tests/QZEKit/https_server.h"
#include "tests/support/sd_programs.h"

namespace qze::app {
namespace {

namespace fs = std::filesystem;
using kit::Bytes;
using test::World;

// Loopback requests must not go through a proxy the environment names.
const bool noProxy = [] { return setenv("NO_PROXY", "127.0.0.1", 1) == 0 && setenv("no_proxy", "127.0.0.1", 1) == 0; }();

const std::string triesAgain = " (Machine \u25B8 Fresh QZDOS Card\u2026 tries again)";
const std::string imagePath = "/qz-2/qzdos/qzdos-1.img.gz";

Bytes pattern(uint8_t seed) {
    Bytes bytes(64 * 512);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 11 + seed);
    return bytes;
}

// The application's resources in the test's folder: a stand-in for the kit
// whose program writes sector 0 of its card, and (unless told otherwise) the
// description of the card it ships with, published on the test's server.
struct FreshWorld : World {
    explicit FreshWorld(bool withDescription = true)
        : certificate(kit::test::makeCertificate()), server(certificate), published(pattern(1)),
          shipped(server.url(imagePath), kit::Catalog::sha256(kit::test::gzipped(published)),
                  kit::Catalog::sha256(published), "1", MachineChoice::kitPath) {
        test::ensureQtApp();
        (void)noProxy;
        env["QZE_SUPPORT_DIR"] = cards().parent_path().string();
        env["QZE_QZDOS_LATEST"] = "";  // no description looked up: the shipped card is the newest
        env["QZE_SD_AUTOSAVE"] = "0";
        fs::create_directory(dir / "0.12");
        fs::rename(test::writeMachine(dir, "kit", "w65c02s", emu::test::sd_write_then_poll, "sd C100-C17F\n"),
                   dir / "0.12" / "qz-2.machine");
        if (withDescription) {
            Bytes json = shipped.jsonData();
            dir.write("0.12/qz2-card.json", std::vector<unsigned char>(json.begin(), json.end()));
        }
    }
    std::unique_ptr<Emulator> start() {
        Emulator::Host h = host();
        h.trust = certificate.cert;
        return std::make_unique<Emulator>(std::move(h));
    }
    fs::path cards() const { return dir / "support" / "Cards"; }
    void publish() { server.serve(imagePath, kit::test::reply(kit::test::gzipped(published))); }
    int downloads() const {
        int count = 0;
        for (const std::string& head : server.requests()) count += head.starts_with("GET " + imagePath + " ");
        return count;
    }
    // Main-thread events until the card's lookup or download was applied.
    static bool settle(Emulator& e) {
        for (int i = 0; i < 20'000 && e.cardFetching.get(); ++i) {
            QCoreApplication::processEvents();
            QThread::msleep(1);
        }
        return !e.cardFetching.get();
    }

    kit::test::Certificate certificate;
    kit::test::HttpsServer server;
    Bytes published;
    kit::QZ2Card shipped;
};

TEST(QzdosFreshCard, AFreshCardReplacesTheKeptOneAndTheMachineRestartsOnIt) {
    FreshWorld world;
    world.publish();
    const fs::path kept = world.shipped.keep(pattern(2), world.cards());  // an older state of the card
    auto e = world.start();
    ASSERT_TRUE(FreshWorld::settle(*e));
    ASSERT_TRUE(e->sd);
    ASSERT_EQ(e->sd->url(), kept);
    EXPECT_EQ(world.downloads(), 0) << "the kept card went in";
    test::runFrames(*e, world, 12);
    ASSERT_TRUE(e->sd->hasChanges(e->machine)) << "the program wrote its card";

    world.dialogs->answers = {1};  // Cancel
    e->freshCard();
    ASSERT_EQ(world.dialogs->alerts.size(), 1u);
    const Alert& alert = world.dialogs->alerts[0];
    EXPECT_EQ(alert.message, "Fetch a fresh QZDOS card?");
    EXPECT_EQ(alert.informative, "The copy of qzdos-1.img in " + world.cards().string() +
                                     ", and every change the machine has made to it, is replaced by the card as "
                                     "published. The machine restarts on it.");
    EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Fetch a Fresh Card", "Cancel"}));
    EXPECT_FALSE(e->cardFetching.get());
    EXPECT_EQ(world.downloads(), 0);

    world.dialogs->answers = {0};
    e->freshCard();
    EXPECT_TRUE(e->cardFetching.get());
    EXPECT_EQ(e->cardNote.get(), "fetching a fresh QZDOS card\u2026");
    const uint64_t ran = e->machine.cycles();
    ASSERT_TRUE(FreshWorld::settle(*e));
    EXPECT_EQ(world.downloads(), 1);
    EXPECT_FALSE(e->cardNote.get());
    EXPECT_TRUE(kit::readWholeFile(kept, 1 << 20, "a card") == world.published) << "the machine's changes are gone";
    ASSERT_TRUE(e->sd);
    EXPECT_EQ(e->sd->url(), kept);
    EXPECT_TRUE(*e->machine.exportSd() == world.published);
    EXPECT_TRUE(e->powered.get());
    EXPECT_LT(e->machine.cycles(), ran) << "the machine started again";
}

// With no card to be had the machine runs without one and the note says why;
// Fresh QZDOS Card… then tries again, without a question while no copy is kept.
TEST(QzdosFreshCard, ALookupThatFindsNoCardLeavesTheSlotEmptyAndSaysWhy) {
    FreshWorld world;
    world.server.serve(imagePath, kit::test::answer(404));
    auto e = world.start();
    ASSERT_TRUE(FreshWorld::settle(*e));
    const std::string note = e->cardNote.get().value_or("");
    EXPECT_EQ(note.rfind("no QZDOS card: ", 0), 0u) << note;
    EXPECT_TRUE(note.ends_with(triesAgain)) << note;
    EXPECT_FALSE(e->sd);
    EXPECT_FALSE(e->waitingForCard);
    EXPECT_EQ(e->qzdosInUse, world.shipped);
    const uint64_t before = e->machine.cycles();
    test::runFrames(*e, world, 2);
    EXPECT_GT(e->machine.cycles(), before) << "the machine runs without its card";

    e->freshCard();
    ASSERT_TRUE(FreshWorld::settle(*e));
    const std::string fresh = e->cardNote.get().value_or("");
    EXPECT_EQ(fresh.rfind("no fresh QZDOS card: ", 0), 0u) << fresh;
    EXPECT_TRUE(fresh.ends_with(triesAgain)) << fresh;
    EXPECT_FALSE(e->sd);

    world.publish();
    e->freshCard();
    ASSERT_TRUE(FreshWorld::settle(*e));
    EXPECT_TRUE(world.dialogs->alerts.empty()) << "no copy was kept, so nothing to ask about";
    EXPECT_FALSE(e->cardNote.get());
    ASSERT_TRUE(e->sd);
    EXPECT_EQ(e->sd->url(), world.shipped.imageURL(world.cards()));
    EXPECT_TRUE(*e->machine.exportSd() == world.published);
}

TEST(QzdosFreshCard, WithoutTheCardsDescriptionTheMachineRunsWithAnEmptySlot) {
    FreshWorld world(false);
    auto e = world.start();
    EXPECT_EQ(e->cardNote.get(), "no QZDOS card: the app's qz2-card.json is missing");
    EXPECT_FALSE(e->cardFetching.get());
    EXPECT_FALSE(e->waitingForCard);
    EXPECT_FALSE(e->sd);
    const uint64_t before = e->machine.cycles();
    test::runFrames(*e, world, 2);
    EXPECT_GT(e->machine.cycles(), before);
    e->freshCard();
    EXPECT_FALSE(e->cardFetching.get()) << "no card to fetch";
}

}  // namespace
}  // namespace qze::app
