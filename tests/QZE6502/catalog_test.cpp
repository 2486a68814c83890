// The catalog sheet's model, installing what it takes, and the sheet itself,
// all against a loopback HTTPS server the test runs.
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QThread>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "QZE6502/CatalogModel.h"
#include "QZE6502/CatalogView.h"
#include "QZE6502/ContentView.h"
#include "QZEKit/FileIO.h"
#include "QZEKit/FileWrite.h"
#include "tests/QZE6502/app_test.h"
#include "tests/QZEKit/gzip_fixture.h"
#include "tests/QZEKit/https_server.h"
#include "tests/support/disk_programs.h"
#include "tests/support/sd_programs.h"

namespace qze::app::test {
namespace {

namespace fs = std::filesystem;
using kit::Bytes;
using kit::CatalogFolder;
using kit::CatalogSlot;
using nlohmann::json;
using Mode = kit::test::Reply::Mode;
using emu::test::disk_write_a_turn;
using emu::test::sd_write_then_poll;

// Loopback requests must not go through a proxy the environment names.
const bool noProxy = [] { return setenv("NO_PROXY", "127.0.0.1", 1) == 0 && setenv("no_proxy", "127.0.0.1", 1) == 0; }();

// Byte i is i * 13 + seed, cut to eight bits: with seed 1 the bytes run 1, 14, 27, and byte 20 is
// 261 - 256 = 5. Since 13 is odd, the run repeats after 256 bytes, and two different seeds differ
// at each position. A stale or mixed-up file therefore can't pass for the expected one.
Bytes pattern(size_t size, uint8_t seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + seed);
    return bytes;
}

const std::string diskCard = "clock disk2 hz=2040968\ndisk2 C080-C0FF\n";

// Members are built in the order declared, so the certificate exists before the server that takes
// it. Whatever starts an emulator must come before loaded(), which dereferences it.
class CatalogTest : public ::testing::Test {
protected:
    CatalogTest() : certificate(kit::test::makeCertificate()), server(certificate) {
        ensureQtApp();
        // The catalog is pointed at the loopback server through the same setting a user would
        // have. Two tests remove it again to see what happens with no server named.
        world.settings.setString(kit::Catalog::ASSET_SERVER_KEY, server.url(""));
        world.env["QZE_SUPPORT_DIR"] = (world.dir / "support").string();
        // The tests that look for unsaved changes after running the machine count on no autosave
        // coming first, here for the card and below for the disks.
        world.env["QZE_SD_AUTOSAVE"] = "1000";
        world.env["QZE_DISK_AUTOSAVE"] = "1000";
    }
    ~CatalogTest() override {
        emulator.reset();  // cancels and joins its downloads
    }

    // The description is written anew on each call, with `extra` adding the lines for a card slot
    // or drives. The reference returned is good until `emulator` is reset or replaced.
    Emulator& start(const Program& program = loopProgram, const std::string& extra = "") {
        world.env["QZE_MACHINE"] = writeMachine(world.dir, "m.machine", "w65c02s", program, extra);
        return startChosen();
    }
    // The test's own certificate is handed to the host as the one to trust, so that HTTPS to the
    // loopback server can succeed. It has to be set before the host is moved into the Emulator.
    Emulator& startChosen() {
        Emulator::Host host = world.host();
        host.trust = certificate.cert;
        emulator = std::make_unique<Emulator>(std::move(host));
        return *emulator;
    }

    // Serving and counting both build their paths here, so they agree with each other. The result
    // must also match what the application asks for, or its requests would find nothing served.
    static std::string path(CatalogFolder folder, const std::string& file) {
        return "/qz-1/catalogs/" + std::string(kit::rawValue(folder)) + "/" + file;
    }
    // An index entry for the bytes, served beside it.
    json item(CatalogFolder folder, const std::string& file, const Bytes& bytes, json extra = json::object()) {
        // The size and checksum describe the bytes exactly as served, so for a packed item they
        // are those of the gzip file and not of its contents.
        server.serve(path(folder, file), kit::test::reply(bytes));
        json entry = {{"file", file}, {"size", bytes.size()}, {"sha256", kit::Catalog::sha256(bytes)},
                      {"title", "Item " + file}};
        // Merged last, so a key in `extra` wins over the default of the same name. A test that
        // wants an entry at odds with its bytes changes the returned json instead, and the served
        // bytes stay as they are.
        entry.update(extra);
        return entry;
    }
    // Serving the index again at the same path takes the place of the earlier answer, which is how
    // a test turns a failing server into a working one. A model sees it at its next read that
    // isn't answered from the cache.
    void index(CatalogFolder folder, std::vector<json> items) {
        json document = json::object();
        document["version"] = 1;
        document["items"] = items;
        std::string text = document.dump();
        server.serve(path(folder, "index.json"), kit::test::reply(Bytes(text.begin(), text.end())));
    }
    // The space after the path ends the match there, so a request for card.img.gz is not counted
    // as one for card.img.
    int requests(CatalogFolder folder, const std::string& file) const {
        int count = 0;
        for (const std::string& head : server.requests())
            if (head.starts_with("GET " + path(folder, file) + " ")) ++count;
        return count;
    }

    // Lets the background work finish and its outcomes arrive.
    static bool settle(const std::function<bool()>& done) {
        // Up to 20,000 turns of at least 1 ms each, so a wait that never succeeds gives up after
        // some 20 seconds and returns false. Outcomes arrive through the event loop, so sleeping
        // alone would not bring them in. `done` is asked many times and once more at the end, so
        // it must change nothing.
        for (int i = 0; i < 20'000 && !done(); ++i) {
            QCoreApplication::processEvents();
            QThread::msleep(1);
        }
        QCoreApplication::processEvents();
        return done();
    }
    // The model comes back whether the read worked or failed; a failure is found in its `why`.
    // Waiting on `loading` works because load() raises it before returning.
    std::shared_ptr<CatalogModel> loaded(CatalogRequest request) {
        auto model = CatalogModel::make(request, *emulator);
        model->load();
        EXPECT_TRUE(settle([&] { return !model->loading; }));
        return model;
    }
    // Takes the selected item; whether it went into use.
    bool take(CatalogModel& model) {
        // The callback runs when the item went into use, so false stands for both a failure and a
        // cancelled question; `why` tells them apart, being empty after Cancel.
        bool done = false;
        model.take([&done] { done = true; });
        EXPECT_TRUE(settle([&] { return !model.busy; }));
        return done;
    }
    fs::path kept(const char* folder, const std::string& name) const { return world.dir / "support" / folder / name; }
    Bytes contents(const fs::path& file) const { return kit::readWholeFile(file, 1 << 30, "a test file"); }

    kit::test::Certificate certificate;
    kit::test::HttpsServer server;
    World world;
    std::unique_ptr<Emulator> emulator;
};

TEST_F(CatalogTest, RequestsNameTheirSlot) {
    struct Case {
        CatalogRequest request;
        const char *id, *title, *verb;
    };
    // The index counts from 0 in the id but from 1 in the title: disk 1 is "disk-1" and reads
    // "Disk II, drive 2".
    const Case cases[] = {
        {{CatalogSlot::sd, 0}, "sd-0", "SD card", "Insert"},
        {{CatalogSlot::disk, 1}, "disk-1", "Disk II, drive 2", "Insert"},
        {{CatalogSlot::bios, 0}, "bios-0", "BIOS", "Load"},
        {{CatalogSlot::iieRom, 0}, "iie-rom-0", "Apple IIe ROM", "Load"},
        {{CatalogSlot::iieChars, 0}, "iie-chars-0", "IIe character ROM", "Load"},
        {{CatalogSlot::disk2Boot, 0}, "disk2-boot-0", "Disk II boot PROM", "Load"},
        {{CatalogSlot::disk2Seq, 0}, "disk2-seq-0", "Disk II sequencer PROM", "Load"},
        {{CatalogSlot::sid, 0}, "sid-0", ".sid tune", "Load"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.request.id(), c.id);
        EXPECT_EQ(c.request.title(), c.title);
        EXPECT_EQ(c.request.verb(), c.verb);
    }
    EXPECT_EQ((CatalogRequest{CatalogSlot::disk, 0}), (CatalogRequest{CatalogSlot::disk, 0}));
    EXPECT_FALSE((CatalogRequest{CatalogSlot::disk, 0}) == (CatalogRequest{CatalogSlot::disk, 1}));
}

TEST_F(CatalogTest, TheRomSlotsShareOneIndexReadOncePerMinute) {
    ASSERT_TRUE(noProxy);
    start();
    // Four entries share the roms folder and each names its slot. The character ROM request should
    // be left with c1.rom and c2.rom: a.rom belongs to another slot and draft.rom is marked a
    // draft.
    index(CatalogFolder::roms,
          {item(CatalogFolder::roms, "a.rom", pattern(256, 1), {{"slot", "disk2-boot"}}),
           item(CatalogFolder::roms, "c1.rom", pattern(4096, 2), {{"slot", "iie-chars"}}),
           item(CatalogFolder::roms, "draft.rom", pattern(4096, 3), {{"slot", "iie-chars"}, {"draft", true}}),
           item(CatalogFolder::roms, "c2.rom", pattern(8192, 4), {{"slot", "iie-chars"}})});

    auto chars = loaded({CatalogSlot::iieChars, 0});
    ASSERT_EQ(chars->items.size(), 2u) << "only the character ROMs, drafts left out";
    EXPECT_EQ(chars->items[0].file, "c1.rom");
    EXPECT_EQ(chars->items[1].file, "c2.rom");
    EXPECT_EQ(chars->selected, "c1.rom");
    EXPECT_FALSE(chars->why);

    // Time here is the world's own clock, moved by hand. At 59 seconds the index is still fresh,
    // so a model for a different slot gets its list without a second request.
    world.advance(59);
    auto boot = loaded({CatalogSlot::disk2Boot, 0});
    ASSERT_EQ(boot->items.size(), 1u);
    EXPECT_EQ(requests(CatalogFolder::roms, "index.json"), 1) << "read from the cache";

    // A choice made before the list came stays.
    world.advance(2);
    // 59 + 2 = 61 seconds since the first read, so this load goes to the server again. The
    // selection is made beforehand to show that the new list doesn't put it back to the first
    // item.
    chars->select("c2.rom");
    chars->load();
    ASSERT_TRUE(settle([&] { return !chars->loading; }));
    EXPECT_EQ(requests(CatalogFolder::roms, "index.json"), 2) << "read again after a minute";
    EXPECT_EQ(chars->selected, "c2.rom");
    // A name that isn't in the list may be selected, but it yields no item, so callers have to
    // check for null.
    chars->select("gone.rom");
    EXPECT_EQ(chars->selectedItem(), nullptr);
}

TEST_F(CatalogTest, AFailedReadKeepsTheCacheAsItWas) {
    start();
    server.serve(path(CatalogFolder::disks, "index.json"), kit::test::answer(503));
    auto failed = loaded({CatalogSlot::disk, 0});
    EXPECT_EQ(failed->why, "127.0.0.1 didn't answer: the server answered 503");
    EXPECT_TRUE(failed->items.empty());

    // Both drives read the same disks index. Had the 503 been cached, this model would have shown
    // the old failure and the count below would have stayed at 1.
    index(CatalogFolder::disks, {});
    auto empty = loaded({CatalogSlot::disk, 1});
    EXPECT_EQ(requests(CatalogFolder::disks, "index.json"), 2) << "the failure was not cached";
    EXPECT_TRUE(empty->items.empty());
    EXPECT_FALSE(empty->selected);
    EXPECT_FALSE(empty->why) << "an empty index is no failure";

    // The answer is well-formed JSON with a good status, so what fails is the version check alone.
    server.serve(path(CatalogFolder::sd, "index.json"), kit::test::reply(kit::test::bytesOf("{\"version\": 2}")));
    EXPECT_EQ(loaded({CatalogSlot::sd, 0})->why, "127.0.0.1 didn't answer: an index of version 2, not 1");

    // The server's name is removed while the emulator runs, and the next load notices: the setting
    // is not fixed at the start. `noServer` sets this case apart from a server that failed, and
    // the sheet uses the difference to leave out its Try Again button.
    world.settings.remove(kit::Catalog::ASSET_SERVER_KEY);
    auto unset = loaded({CatalogSlot::iieRom, 0});
    EXPECT_EQ(unset->why, "No asset server is set, so there is no catalog to read (QZE_ASSET_SERVER, or "
                          "assetServer in the settings file, names one).");
    EXPECT_TRUE(unset->noServer);
}

TEST_F(CatalogTest, TakingANewCardKeepsItInsertsItAndClosesTheSheet) {
    Emulator& e = start(loopProgram, "sd C100-C17F\n");
    const Bytes card = pattern(64 * 512, 5);
    const Bytes packed = kit::test::gzipped(card);
    // The checksum is taken over the packed bytes, while `unzipped_size` gives the 64 * 512 =
    // 32,768 bytes the card has once unpacked.
    index(CatalogFolder::sd, {item(CatalogFolder::sd, "card.img.gz", packed,
                                   {{"gzip", true}, {"unzipped_size", card.size()}, {"protect", true}})});
    auto model = loaded({CatalogSlot::sd, 0});
    ASSERT_EQ(model->items.size(), 1u);

    bool done = false;
    model->take([&] { done = true; });
    model->take([&] { done = true; });  // a second press while busy does nothing
    // No events have run since take(), so this is the text set at the press itself, before a byte
    // has come.
    EXPECT_EQ(model->progress, "Starting\u2026");
    ASSERT_TRUE(settle([&] { return !model->busy; }));
    EXPECT_TRUE(done);
    EXPECT_FALSE(model->why);
    EXPECT_FALSE(model->progress);
    EXPECT_EQ(requests(CatalogFolder::sd, "card.img.gz"), 1);
    EXPECT_EQ(contents(kept("Cards", "card.img")), card) << "kept unpacked, under the name without .gz";
    EXPECT_EQ(e.sdName.get(), "card.img");
    EXPECT_TRUE(e.sdProtected.get());
    EXPECT_TRUE(e.machine.sdInfo()->writeProtected);

    // A late progress report brings no text back.
    model->showProgress(10, 20);
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    EXPECT_FALSE(model->progress);
}

TEST_F(CatalogTest, ACardAlreadyKeptIsUsedReplacedOrLeftAlone) {
    Emulator& e = start(sd_write_then_poll, "sd C100-C17F\n");
    const Bytes card = pattern(64 * 512, 7);
    index(CatalogFolder::sd, {item(CatalogFolder::sd, "card.img", card)});
    auto model = loaded({CatalogSlot::sd, 0});
    ASSERT_TRUE(take(*model));
    const fs::path file = kept("Cards", "card.img");
    // The machine writes the card's first sector; its changes are not saved yet.
    runFrames(e, world, 30);
    ASSERT_TRUE(e.sd && e.sd->hasChanges(e.machine));
    EXPECT_EQ(contents(file), card);
    // Sector 0 as the program writes it.
    const auto written = [](const Bytes& image) {
        // The program fills the sector with 0 to 255 twice over. The card from the catalog starts
        // 7, 20, 33, so the check fails on its first byte and the two can't be confused.
        for (int i = 0; i < 512; ++i)
            if (image[i] != static_cast<uint8_t>(i)) return false;
        return true;
    };

    // An answer is the position of the button pressed in the alert's list: 0 uses the kept copy, 1
    // replaces it and 2 cancels.
    world.dialogs->answers = {2};  // Cancel
    EXPECT_FALSE(take(*model));
    ASSERT_EQ(world.dialogs->alerts.size(), 1u);
    const Alert& alert = world.dialogs->alerts[0];
    EXPECT_EQ(alert.message, "card.img is already here");
    EXPECT_EQ(alert.informative, "A copy from the catalog is in " + file.parent_path().string() +
                                     ", with any changes the machine made to it. Use that copy, or replace it "
                                     "with a fresh one?");
    EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Use My Copy", "Replace It", "Cancel"}));
    EXPECT_FALSE(model->why);
    EXPECT_EQ(contents(file), card) << "cancelled: nothing changed";
    EXPECT_TRUE(e.sd->hasChanges(e.machine));

    // Replace It: the card in use goes without writing back, so the fresh bytes win.
    world.dialogs->answers = {1};
    EXPECT_TRUE(take(*model));
    EXPECT_EQ(contents(file), card);
    // The file alone would not prove the replacement: the card inside the machine has to hold the
    // fresh bytes too, or a later save would bring the old sector back.
    EXPECT_EQ(*e.machine.exportSd(), card);
    EXPECT_TRUE(e.unsavedChanges().empty());
    EXPECT_EQ(contents(file), card) << "nothing old written at quit either";

    // Use My Copy: the kept file, with the machine's changes; the program
    // starts over to write them.
    e.machine.reset();
    runFrames(e, world, 30);
    ASSERT_TRUE(e.sd->hasChanges(e.machine));
    world.dialogs->answers = {0};
    EXPECT_TRUE(take(*model));
    // The written sector was still in the machine and not in the file when the question came.
    // Using the kept copy therefore has to save those changes before the file is read again, or
    // they would be lost.
    EXPECT_TRUE(written(contents(file)));
    EXPECT_EQ(e.sdName.get(), "card.img");
    EXPECT_EQ(world.dialogs->alerts.size(), 3u);
}

TEST_F(CatalogTest, ADiskGoesIntoTheRequestedDriveAndReplacingOneInUseDropsItsChanges) {
    Emulator& e = start(disk_write_a_turn, diskCard);
    // A sequencer of zeros: the drive writes whatever the program asks.
    e.machine.setAppleRoms(std::nullopt, std::nullopt, std::nullopt,
                           world.dir.write("seq.rom", std::vector<unsigned char>(256, 0)));
    // 35 tracks of 16 sectors of 256 bytes make 143,360, the length of a plain .dsk image.
    const Bytes disk = pattern(143'360, 9);
    index(CatalogFolder::disks, {item(CatalogFolder::disks, "game.dsk", disk, {{"protect", true}}),
                                 item(CatalogFolder::disks, "work.dsk", disk)});

    // The second drive is filled first, while drive 1 is empty, so an item put in the wrong drive
    // shows at once.
    auto second = loaded({CatalogSlot::disk, 1});
    ASSERT_TRUE(take(*second)) << second->why.value_or("") << e.failure->value_or("");
    EXPECT_EQ(e.drives->at(1).name, "game.dsk");
    EXPECT_FALSE(e.drives->at(0).name);
    ASSERT_TRUE(e.drives->at(1).info);
    EXPECT_TRUE(e.drives->at(1).info->writeProtected);
    EXPECT_EQ(contents(kept("Disks", "game.dsk")), disk);

    auto first = loaded({CatalogSlot::disk, 0});
    first->select("work.dsk");
    ASSERT_TRUE(take(*first));
    ASSERT_TRUE(e.drives->at(0).info);
    EXPECT_FALSE(e.drives->at(0).info->writeProtected);
    // The program starts over now that a writable disk is in drive 1, and runs long enough to
    // leave a change that isn't saved. Without that change the replacement below would have
    // nothing to drop.
    e.machine.reset();
    e.machine.run(400'000);
    ASSERT_TRUE(e.disks[0]->hasChanges(e.machine));

    world.dialogs->answers = {1};  // Replace It
    EXPECT_TRUE(take(*first));
    EXPECT_EQ(contents(kept("Disks", "work.dsk")), disk);
    EXPECT_EQ(e.drives->at(0).name, "work.dsk");
    EXPECT_FALSE(e.disks[0]->hasChanges(e.machine));
    EXPECT_TRUE(e.unsavedChanges().empty());
    EXPECT_EQ(contents(kept("Disks", "work.dsk")), disk);
    EXPECT_EQ(world.dialogs->alerts.size(), 1u) << "only the name-taken question";
}

TEST_F(CatalogTest, TakesThatFailShowWhyAndInstallNothing) {
    start(loopProgram, "sd C100-C17F\n");
    const Bytes card = pattern(64 * 512, 3);
    json broken = item(CatalogFolder::sd, "broken.img", card);
    // The entry promises the checksum of other bytes, so the transfer itself succeeds and the
    // comparison after it fails.
    broken["sha256"] = kit::Catalog::sha256(pattern(10, 0));
    json missing = item(CatalogFolder::sd, "missing.img", card);
    server.serve(path(CatalogFolder::sd, "missing.img"), kit::test::answer(404));
    // These four bytes begin as a gzip file does and then stop. Their checksum is right, since
    // item() took it from them, so the failure comes from the unpacking.
    json notGzip = item(CatalogFolder::sd, "cut.img.gz", Bytes{0x1F, 0x8B, 8, 0}, {{"gzip", true}});
    index(CatalogFolder::sd, {broken, missing, notGzip});
    auto model = loaded({CatalogSlot::sd, 0});

    struct Case {
        const char* file;
        const char* why;
    };
    for (const Case& c : {
             Case{"broken.img",
                  "Item broken.img: the download is broken: its bytes don't match the catalog's checksum"},
             Case{"missing.img", "Item missing.img: the server answered 404"},
             Case{"cut.img.gz", "Item cut.img.gz: a gzip file that couldn't be unzipped"},
         }) {
        // The model is used again after each failure, so this also shows that the reason is
        // replaced by the next one and that no progress text is left behind.
        model->select(c.file);
        EXPECT_FALSE(take(*model)) << c.file;
        EXPECT_EQ(model->why, c.why);
        EXPECT_FALSE(model->progress);
    }
    EXPECT_FALSE(fs::exists(world.dir / "support" / "Cards" / "broken.img"));
    EXPECT_FALSE(emulator->sd);
}

// Refused by what the drive can hold, before the transfer where the index
// already tells, and with nothing written to Disks either way.
TEST_F(CatalogTest, WhatTheSlotCannotKeepIsRefusedAndNothingIsWritten) {
    start(loopProgram, diskCard);
    std::string longName;
    // This letter takes two bytes in UTF-8, so 126 of them and the four of ".dsk" make 252 + 4 =
    // 256 bytes, one over the limit. A check that counted characters would let the name pass.
    for (int i = 0; i < 126; ++i) longName += "\u00E9";
    longName += ".dsk";  // 256 bytes in 130 characters
    json listed = item(CatalogFolder::disks, "listed.dsk", pattern(100, 1));
    // The index claims 1 GB for a file of 100 bytes. The refusal has to come from the claim, as
    // the bytes themselves would fit.
    listed["size"] = 1 << 30;
    // One byte over 16 MB of zeros packs down to a small file, and the entry gives no unpacked
    // size. The excess can't be known until the file has been fetched, hence the one request
    // expected for it.
    index(CatalogFolder::disks, {item(CatalogFolder::disks, "big.dsk.gz", kit::test::gzipped(Bytes((16 << 20) + 1, 0)),
                                      {{"gzip", true}}),
                                 item(CatalogFolder::disks, longName, pattern(143'360, 1)), listed});
    auto model = loaded({CatalogSlot::disk, 0});
    struct Case {
        std::string file;
        std::string why;
        size_t requests;
    };
    const Case cases[] = {
        {"big.dsk.gz", "Item big.dsk.gz: larger than a disk can hold: 16 MB at most", 1},
        {longName, "Item " + longName + ": its file name is 256 bytes long, more than the 255 a file's name may have",
         0},
        {"listed.dsk", "Item listed.dsk: larger than a disk can hold: 16 MB at most", 0},
    };
    for (const Case& c : cases) {
        const size_t before = server.requests().size();
        model->select(c.file);
        EXPECT_FALSE(take(*model));
        EXPECT_EQ(model->why, c.why);
        EXPECT_EQ(server.requests().size() - before, c.requests) << c.file;
    }
    EXPECT_TRUE(!fs::exists(world.dir / "support" / "Disks") || fs::is_empty(world.dir / "support" / "Disks"));
    EXPECT_FALSE(emulator->disks[0]);
}

TEST_F(CatalogTest, CancellingDuringOrAfterTheTransfer) {
    start(loopProgram, "sd C100-C17F\n");
    const Bytes card = pattern(64 * 512, 4);
    json stalled = item(CatalogFolder::sd, "slow.img", card);
    // The server sends 1,000 of the 32,768 bytes and then holds the connection open, which gives
    // the test a transfer that is surely still under way when it cancels.
    server.serve(path(CatalogFolder::sd, "slow.img"), kit::test::reply(card, Mode::STALL, 1000));
    index(CatalogFolder::sd, {stalled, item(CatalogFolder::sd, "fast.img", card)});
    auto model = loaded({CatalogSlot::sd, 0});

    // During: the transfer stops with the item's title.
    bool done = false;
    model->take([&] { done = true; });
    ASSERT_TRUE(settle([&] { return model->progress && model->progress->starts_with("1000 bytes"); }));
    EXPECT_EQ(model->progress, "1000 bytes of 32 KB");
    model->cancel();
    ASSERT_TRUE(settle([&] { return !model->busy; }));
    EXPECT_EQ(model->why, "Item slow.img: the download was cancelled");

    // After: the bytes are in, but nothing goes in.
    model->select("fast.img");
    model->take([&] { done = true; });
    // Its outcome waits in the queue while the user cancels.
    for (int i = 0; i < 20'000 && !emulator->tasks().idle(); ++i) QThread::msleep(1);
    // The wait above sleeps without running events, unlike settle(), so the finished download has
    // not been acted on yet. The cancel must win over an outcome already queued, and the message
    // has no item title because the transfer itself didn't fail.
    model->cancel();
    ASSERT_TRUE(settle([&] { return !model->busy; }));
    EXPECT_EQ(model->why, "The download was cancelled.");
    EXPECT_FALSE(done);
    EXPECT_FALSE(fs::exists(kept("Cards", "fast.img")));

    // Quitting stops a transfer that would otherwise wait a minute for bytes.
    model->select("slow.img");
    model->take([&] { done = true; });
    ASSERT_TRUE(settle([&] { return model->progress && model->progress->starts_with("1000 bytes"); }));
    // The model outlives the emulator here, with its take unfinished. Destroying the emulator has
    // to end the stalled transfer and must not report the item as taken.
    emulator.reset();
    EXPECT_FALSE(done);
}

TEST_F(CatalogTest, RomPartsJoinTheSetAndOtherSlotsAreRefused) {
    emulator = startQz1(world);
    Emulator& e = *emulator;
    kit::CatalogItem item;
    item.file = "part.rom";
    item.title = "Part";
    struct Case {
        CatalogSlot slot;
        size_t size;
        const char* error;
    };
    // The first two slots are refused whatever the bytes are. The character ROM is refused for the
    // order: it joins a set that the Apple IIe ROM has to begin, and the same kind of part is
    // accepted further down once that ROM is in.
    for (const Case& c : {
             Case{CatalogSlot::bios, 256, "the app doesn't take a BIOS yet"},
             Case{CatalogSlot::sid, 256, "the app doesn't take a .sid tune yet"},
             Case{CatalogSlot::iieChars, 4096, "Load the Apple IIe ROM first: the other parts go in with it"},
         }) {
        try {
            installCatalogItem(pattern(c.size, 1), item, c.slot, 0, e);
            ADD_FAILURE() << c.error;
        } catch (const kit::CatalogError& error) {
            EXPECT_STREQ(error.what(), c.error);
        }
        EXPECT_FALSE(e.cartridge.get());
    }
    Bytes rom = pattern(16384, 2);
    // The 16 KB image ends at FFFF, so it starts at C000 and this offset is address FBB3, where
    // Apple II software looks for the model. The pattern alone would leave 25 there.
    rom[0x3BB3] = 0x06;  // what marks a IIe's ROM
    EXPECT_TRUE(installCatalogItem(rom, item, CatalogSlot::iieRom, 0, e));
    ASSERT_TRUE(e.cartridge.get()) << e.failure->value_or("");
    EXPECT_EQ(e.cartridge.get()->rom, rom);
    EXPECT_TRUE(installCatalogItem(pattern(4096, 3), item, CatalogSlot::iieChars, 0, e));
    EXPECT_EQ(e.cartridge.get()->chars, pattern(4096, 3));
}

// The sheet, found by its controls' names.
class CatalogSheetTest : public CatalogTest {
protected:
    // Gives null when the sheet has no such control, which some tests rely on to show that a
    // control was never made.
    template <typename T = QWidget>
    T* find(const char* name) {
        return sheet->findChild<T*>(name);
    }
    // A missing control counts as not shown. Qt calls a widget visible when its parents are too,
    // so this tells nothing until open() has shown the sheet.
    bool shows(const char* name) {
        QWidget* w = find(name);
        return w && w->isVisible();
    }
    std::string text(const char* name) { return find<QLabel>(name)->text().toStdString(); }
    void open(CatalogRequest request) {
        sheet = std::make_unique<CatalogSheet>(request, *emulator);
        sheet->show();
    }
    // Belongs to the derived fixture, so it is destroyed before the base destructor ends the
    // emulator that the sheet works on.
    std::unique_ptr<CatalogSheet> sheet;
};

TEST_F(CatalogSheetTest, LoadingFailingAndTryingAgain) {
    start();
    server.serve(path(CatalogFolder::disks, "index.json"), kit::test::answer(500));
    open({CatalogSlot::disk, 0});
    EXPECT_EQ(sheet->windowTitle(), "Catalog \u00b7 Disk II, drive 1");
    EXPECT_EQ(text("catalog-heading"), "Catalog \u00b7 Disk II, drive 1");
    // No events have run since the sheet opened, so the server's answer can't have been handled
    // yet and the reading state is certain to be seen.
    EXPECT_TRUE(shows("catalog-reading")) << "Reading the catalog…";
    EXPECT_FALSE(find("catalog-take")->isEnabled());
    EXPECT_EQ(find<QPushButton>("catalog-take")->text(), "Insert");
    EXPECT_EQ(text("catalog-progress"), "Kept in the app's folder, and its changes saved there, as any disk's.");

    ASSERT_TRUE(settle([&] { return !sheet->model().loading; }));
    EXPECT_TRUE(shows("catalog-why"));
    EXPECT_EQ(text("catalog-why"), "127.0.0.1 didn't answer: the server answered 500");
    EXPECT_TRUE(shows("catalog-try-again"));
    EXPECT_FALSE(shows("catalog-reading"));
    EXPECT_FALSE(shows("catalog-nothing")) << "the red line says it";

    index(CatalogFolder::disks, {});
    QTest::mouseClick(find<QPushButton>("catalog-try-again"), Qt::LeftButton);
    EXPECT_FALSE(shows("catalog-why"));
    EXPECT_TRUE(shows("catalog-reading"));
    ASSERT_TRUE(settle([&] { return !sheet->model().loading; }));
    EXPECT_TRUE(shows("catalog-nothing"));
    EXPECT_EQ(text("catalog-nothing"), "Nothing in the catalog for this yet.");
    EXPECT_FALSE(find("catalog-take")->isEnabled());
}

TEST_F(CatalogSheetTest, WithNoServerSetItSaysSoAndOffersNoTryAgain) {
    start();
    world.settings.remove(kit::Catalog::ASSET_SERVER_KEY);
    open({CatalogSlot::sd, 0});
    // Nothing is waited for here: with no server to ask, the reason is there as soon as the sheet
    // is shown.
    EXPECT_TRUE(shows("catalog-why"));
    EXPECT_EQ(text("catalog-why").rfind("No asset server is set", 0), 0u) << text("catalog-why");
    EXPECT_FALSE(shows("catalog-try-again")) << "reading again cannot help";
    EXPECT_FALSE(shows("catalog-reading"));
    EXPECT_FALSE(find("catalog-take")->isEnabled());
}

TEST_F(CatalogSheetTest, TheListAndTheParticularsOfTheChosenItem) {
    start();
    json full = item(CatalogFolder::disks, "full.dsk", pattern(1000, 1),
                     {{"description", "A disk with everything."},
                      {"details", {{"Year", "1984"}, {"Boots", "DOS 3.3"}}},
                      {"credit", "Made for the tests."},
                      {"protect", true}});
    index(CatalogFolder::disks, {item(CatalogFolder::disks, "plain.dsk", pattern(2048, 2)), full});
    open({CatalogSlot::disk, 1});
    ASSERT_TRUE(settle([&] { return !sheet->model().loading; }));

    auto* list = find<QListWidget>("catalog-list");
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->currentRow(), 0);
    EXPECT_EQ(list->width(), 240);
    const auto rows = list->findChildren<QWidget*>("catalog-item");
    ASSERT_EQ(rows.size(), 2);
    std::vector<std::string> rowTexts;
    for (QLabel* l : rows[0]->findChildren<QLabel*>()) rowTexts.push_back(l->text().toStdString());
    EXPECT_EQ(rowTexts, (std::vector<std::string>{"Item plain.dsk", "2 KB"}));

    // An item with nothing more shows its title and file only.
    EXPECT_EQ(text("catalog-title"), "Item plain.dsk");
    EXPECT_EQ(text("catalog-file"), "plain.dsk");
    // Null is expected, not a hidden widget: the sheet doesn't make these controls for an item
    // that lacks the particulars.
    for (const char* extra : {"catalog-description", "catalog-details", "catalog-credit", "catalog-protect"})
        EXPECT_FALSE(find(extra)) << extra;
    EXPECT_TRUE(find("catalog-take")->isEnabled());

    list->setCurrentRow(1);
    EXPECT_EQ(sheet->model().selected, "full.dsk");
    EXPECT_EQ(text("catalog-title"), "Item full.dsk");
    EXPECT_EQ(text("catalog-description"), "A disk with everything.");
    EXPECT_EQ(text("catalog-credit"), "Made for the tests.");
    EXPECT_EQ(text("catalog-protect"), "Goes in write-protected.");
    std::vector<std::string> details;
    for (QLabel* l : find("catalog-details")->findChildren<QLabel*>()) {
        details.push_back(l->text().toStdString());
        // Labels come in pairs, name then value. The size is odd just after a name was added, so
        // the fixed width is checked on the names and not on the values.
        if (details.size() % 2) {
            EXPECT_EQ(l->width(), 90);
        }
    }
    // The entry gave Year first, but a json object keeps its keys sorted, so Boots leads.
    EXPECT_EQ(details, (std::vector<std::string>{"Boots", "DOS 3.3", "Year", "1984"}));
}

TEST_F(CatalogSheetTest, ReturnTakesEscapeCancelsTheTakeThenCloses) {
    start(loopProgram, "sd C100-C17F\n");
    const Bytes card = pattern(64 * 512, 6);
    json stalled = item(CatalogFolder::sd, "slow.img", card);
    server.serve(path(CatalogFolder::sd, "slow.img"), kit::test::reply(card, Mode::STALL, 1000));
    index(CatalogFolder::sd, {stalled});
    open({CatalogSlot::sd, 0});
    ASSERT_TRUE(settle([&] { return !sheet->model().loading; }));
    EXPECT_EQ(text("catalog-progress"), "Kept in the app's folder, and its changes saved there, as any card's.");

    QTest::keyClick(sheet.get(), Qt::Key_Return);
    EXPECT_TRUE(sheet->model().busy);
    EXPECT_FALSE(find("catalog-take")->isEnabled());
    ASSERT_TRUE(settle([&] { return text("catalog-progress") == "1000 bytes of 32 KB"; }));
    // Return is pressed again in mid-transfer. A second take would show as a second request for
    // the file.
    QTest::keyClick(sheet.get(), Qt::Key_Return);
    EXPECT_EQ(requests(CatalogFolder::sd, "slow.img"), 1) << "the button is off while busy";

    // While a take is running, Escape ends the take and leaves the sheet open with the reason. It
    // closes the sheet when nothing is under way, as the second press below shows.
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    ASSERT_TRUE(settle([&] { return !sheet->model().busy; }));
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(text("catalog-why"), "Item slow.img: the download was cancelled");
    EXPECT_TRUE(shows("catalog-why"));
    EXPECT_FALSE(shows("catalog-try-again")) << "items are listed";
    EXPECT_EQ(text("catalog-progress"), "Kept in the app's folder, and its changes saved there, as any card's.");
    EXPECT_TRUE(find("catalog-take")->isEnabled());

    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
}

TEST_F(CatalogSheetTest, TheMainWindowShowsTheSheetForTheRequestUntilTheTakenItemClosesIt) {
    Emulator& e = start(loopProgram, "sd C100-C17F\n");
    index(CatalogFolder::sd, {item(CatalogFolder::sd, "card.img", pattern(64 * 512, 8))});
    ContentView window(e);
    // The window builds its sheet through this function, so it has to be set before the request
    // that makes the sheet appear.
    window.catalogSheet = CatalogSheet::make;
    e.catalog.set(CatalogRequest{CatalogSlot::sd, 0});
    // The window deletes the sheet when it closes. A QPointer turns null at that moment, so the
    // waits below can test for it where a plain pointer would dangle.
    QPointer<CatalogSheet> shown = window.findChild<CatalogSheet*>();
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->isVisible());
    ASSERT_TRUE(settle([&] { return shown && !shown->model().loading; }));
    QTest::mouseClick(shown->findChild<QPushButton*>("catalog-take"), Qt::LeftButton);
    ASSERT_TRUE(settle([&] { return !shown; })) << "closed, and gone";
    // The request is cleared along with the sheet, so the emulator's state no longer asks for one.
    EXPECT_FALSE(e.catalog.get());
    EXPECT_EQ(e.sdName.get(), "card.img");
}

}  // namespace
}  // namespace qze::app::test
