// The sound module driven as a host program drives it: command records in
// the ring, object bytes through the data port, replies and events drained
// from the reply ring.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>

#include "cards/DpSound.h"
#include "tests/cards/dp_host.h"
#include "tests/cards/mod_files.h"
#include "tests/cards/sid_files.h"
#include "tests/cards/song_files.h"

namespace qze::emu {
namespace {

using test::flat_sample;
using test::get;
using test::HostReply;
using test::le16s;
using test::ModFile;
using test::put;
using test::song;

// A sound module that has already booted, with helpers that run whole uploads. The load helpers
// return 0xEE when no record came back at all.
struct Sound : test::ModuleHost<DpSound> {
    Sound() { boot(); }

    SoundFw& fw() { return card.firmware(); }
    // An id and a u32 length: the head of every load command.
    static std::vector<u8> head(u16 id, u32 length) {
        // Six bytes, low byte first: id 0x0A01 with length 300 gives 01 0A 2C 01 00 00.
        std::vector<u8> p;
        put(p, id, 2);
        put(p, length, 4);
        return p;
    }
    // A load command and the bytes it asks for; the records that follow.
    std::vector<HostReply> load(u8 type, std::vector<u8> payload, const std::vector<u8>& bytes, u8 tag = 0) {
        EXPECT_TRUE(command(type, std::move(payload), tag));
        std::vector<HostReply> out = drain();
        // After a refusal there is no transfer to feed, so the bytes are not sent and the caller
        // sees a single record. A complete load gives two: the command's reply and the completion.
        if (out.size() != 1 || out[0].status != 0) return out;
        for (u8 b : bytes) set(DpCard::DMA_DATA, b);
        // Takes whatever arrived during the upload, so an event posted meanwhile would make the
        // count exceed two.
        for (HostReply& r : drain()) out.push_back(r);
        return out;
    }
    // Loads a MOD object; the status of its DMA-done record.
    u8 load_mod(u16 id, const std::vector<u8>& bytes, std::vector<u8>* extra = nullptr) {
        auto r = load(128, head(id, static_cast<u32>(bytes.size())), bytes);
        if (r.size() != 2) return r.empty() ? 0xEE : r[0].status;
        EXPECT_EQ(r[1].type, DpCard::DMA_DONE);
        // The result of parsing starts after the first 4 payload bytes of the completion record.
        if (extra) extra->assign(r[1].payload.begin() + 4, r[1].payload.end());
        return r[1].status;
    }
    u8 load_sample(u16 id, const std::vector<u8>& bytes, u8 format = 0, u16 rate = 8000) {
        std::vector<u8> p = head(id, static_cast<u32>(bytes.size()));
        p.push_back(format);
        p.push_back(0);
        put(p, rate, 2);
        // The eight zero bytes are optional: other tests here send this command with 10 bytes,
        // ending at the rate.
        put(p, 0, 8);
        auto r = load(48, p, bytes);
        return r.size() == 2 ? r[1].status : (r.empty() ? 0xEE : r[0].status);
    }
    // Loads a song object; its DMA-done record.
    HostReply load_song(u16 id, const std::vector<u8>& bytes) {
        auto r = load(64, head(id, static_cast<u32>(bytes.size())), bytes);
        // Returns the whole record, because callers also read the parser's results from its
        // payload.
        return r.size() == 2 ? r[1] : (r.empty() ? HostReply{} : r[0]);
    }
    u8 load_tune(u16 id, const std::vector<u8>& bytes) {
        auto r = load(32, head(id, static_cast<u32>(bytes.size())), bytes);
        return r.size() == 2 ? r[1].status : (r.empty() ? 0xEE : r[0].status);
    }
    // Empties the ring and drops records of other types, so a test that needs two types must use
    // drain() and sort them itself.
    std::vector<HostReply> events(u8 type) {
        std::vector<HostReply> out;
        for (HostReply& r : drain())
            if (r.type == type) out.push_back(r);
        return out;
    }
};

std::vector<u8> two_positions() {
    ModFile f;
    f.title = "two positions";
    f.instruments.push_back({.data = flat_sample(256, 90), .loop_start = 0, .loop_length = 256});
    f.song_length = 2;
    // The second position plays pattern 1, so a position event can be told from a restart of
    // pattern 0.
    f.orders[1] = 1;
    f.at(0, 0, 0) = {1, 428, 0, 0};
    // At the default 125 BPM a tick is 20 ms, and 64 rows of one tick give 1,280 ms.
    f.at(0, 0, 1) = {0, 0, 0xF, 1};  // speed 1: a position lasts 64 ticks, 1.28 s
    f.at(1, 0, 0) = {};
    return f.bytes();
}

TEST(DpSound, IdentityAndModuleRegisters) {
    Sound h;
    EXPECT_EQ(h.reg(127), 0xA3);
    EXPECT_EQ(h.reg(0), 0xFF);
    // The write has no effect: this offset still reads 0xFF.
    h.set(5, 1);
    EXPECT_EQ(h.reg(5), 0xFF);
    const HostReply id = h.one(DpCard::IDENTIFY);
    EXPECT_EQ(std::string(id.payload.begin() + 32, id.payload.begin() + 42), "QZ-2 sound");
    EXPECT_EQ(get(id.payload, 2, 2), 0x00A3u);
    EXPECT_EQ(id.payload[4], 0x02);
    // The size is given in 64 KB units: 128 of them are 8 MB.
    EXPECT_EQ(get(id.payload, 16, 2), 128u);
    EXPECT_EQ(std::vector<u8>(id.payload.begin() + 20, id.payload.begin() + 24), (std::vector<u8>{0x15, 0, 0xFF, 0x0F}));
    EXPECT_EQ(h.status(DpCard::READ_OBJECT, std::vector<u8>(10, 0)), DpCard::UNKNOWN);  // no read-back
    // The top 64 KB hold instrument batches, out of the allocator's reach.
    const HostReply info = h.one(DpCard::MEMORY_INFO);
    // 8,388,608 bytes less the reserved 65,536 leave 8,323,072 for objects.
    EXPECT_EQ(get(info.payload, 0, 4), 128u * 65536 - 65536);
}

TEST(DpSound, CommandsAnswerByTheTable) {
    Sound h;
    struct Case {
        const char* what;
        u8 type;
        std::vector<u8> payload;
        u8 status;
        size_t reply;
    };
    // Several rows sit one step outside a limit, such as a tune of 65,663 bytes. In the batch row
    // the last four bytes, low byte first, make 65,537, one past 64 KB. The refused loads are
    // turned down before a data byte is sent, so no transfer is left open for the next row.
    const Case cases[] = {
        {"an unknown type", 140, {}, DpCard::UNKNOWN, 0},
        {"a payload over the command's largest", 130, {0}, DpCard::TOO_LONG, 0},
        {"a tune of 117 bytes", 32, Sound::head(1, 117), DpCard::BAD_ARGUMENT, 0},
        {"a tune past 65,662 bytes", 32, Sound::head(1, 65'663), DpCard::BAD_ARGUMENT, 0},
        {"a boot image of 43 bytes", 99, Sound::head(1, 43), DpCard::BAD_ARGUMENT, 0},
        {"a song of 7 bytes", 64, Sound::head(1, 7), DpCard::BAD_ARGUMENT, 0},
        {"an empty MOD", 128, Sound::head(1, 0), DpCard::BAD_ARGUMENT, 0},
        {"a sample of format 4", 48, {1, 0, 9, 0, 0, 0, 4, 0, 0x40, 0x1F}, DpCard::BAD_ARGUMENT, 0},
        {"a sample without a rate", 48, {1, 0, 9, 0, 0, 0, 0, 0, 0, 0}, DpCard::BAD_ARGUMENT, 0},
        {"a batch past 64 KB", 50, {0, 1, 0, 1, 0}, DpCard::BAD_ARGUMENT, 0},
        {"an unknown tune", 33, le16s({9}), DpCard::BAD_OBJECT, 0},
        {"an unknown MOD", 129, le16s({9}), DpCard::BAD_OBJECT, 0},
        {"a boot sound of id 0", 98, le16s({0}), DpCard::BAD_ARGUMENT, 0},
        {"mixer volume 6", 113, {6, 0}, DpCard::BAD_ARGUMENT, 0},
        {"mixer volume 5", 113, {5, 7}, 0, 0},
        {"pause while stopped", 131, {}, DpSound::WRONG_STATE, 0},
        {"resume while stopped", 132, {}, DpSound::WRONG_STATE, 0},
        {"MOD status while stopped", 133, {}, 0, 16},
        {"capabilities", 160, {}, 0, 16},
    };
    for (const Case& c : cases) {
        // The rows share one module that plays nothing, so the pause and resume rows must find it
        // stopped.
        const HostReply r = h.one(c.type, c.payload, 0x5E);
        EXPECT_EQ(r.tag, 0x5E) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.payload.size(), c.reply) << c.what;
    }
    EXPECT_EQ(h.one(133).payload, std::vector<u8>(16, 0));
    EXPECT_EQ(h.one(160).payload, (std::vector<u8>{0xFF, 2, 0x20, 6, 0x20, 1, 1, 4, 0, 0, 0, 0, 0, 0, 0, 0}));
    // Index 5 is the MOD player's volume alone.
    EXPECT_EQ(h.fw().module().mod_volume, 7);
    for (u32 bus = 0; bus < SoundFw::VOLUMES; ++bus) EXPECT_EQ(h.fw().volume(bus), 255) << bus;
}

TEST(DpSound, ModsLoadPlayAndReport) {
    Sound h;
    std::vector<u8> extra;
    ASSERT_EQ(h.load_mod(0x0A01, two_positions(), &extra), 0);
    // 31 is the number of samples an M.K. file describes, and the song has two positions and two
    // patterns.
    EXPECT_EQ(extra, (std::vector<u8>{31, 2, 2, 0}));

    const HostReply info = h.one(134, le16s({0x0A01}));
    ASSERT_EQ(info.status, 0);
    ASSERT_EQ(info.payload.size(), 28u);
    EXPECT_EQ(std::string(info.payload.begin() + 4, info.payload.begin() + 8), "M.K.");
    EXPECT_EQ(std::string(info.payload.begin() + 8, info.payload.begin() + 21), "two positions");

    // Builds the 11-byte start command: id, position, options, a zero, then six zero bytes, which
    // leave the playing time unlimited.
    auto play = [](u16 id, u8 position, u8 options) {
        std::vector<u8> p = le16s({id});
        p.insert(p.end(), {position, options, 0});
        put(p, 0, 6);
        return p;
    };
    // Positions count from 0, so in a song of two positions 2 is the first one out of range.
    EXPECT_EQ(h.one(129, play(0x0A01, 2, 0)).status, DpCard::BAD_ARGUMENT);  // past the song
    EXPECT_EQ(h.one(129, play(0x0A01, 0, 8)).status, DpCard::BAD_ARGUMENT);
    ASSERT_EQ(h.one(129, play(0x0A01, 0, 0), 0x6D).status, 0);
    // 1,500 ms lies between the change of position at 1,280 ms and the end of the second at 2,560
    // ms, so exactly two position events are due.
    h.wait_ms(1500);
    const auto positions = h.events(SoundFw::EV_MOD_POSITION);
    ASSERT_EQ(positions.size(), 2u);
    EXPECT_EQ(positions[0].tag, 0x6D);
    // The id comes low byte first, then the position and the pattern it plays.
    EXPECT_EQ(positions[1].payload, (std::vector<u8>{0x01, 0x0A, 1, 1}));

    std::vector<u8> status = h.one(133).payload;
    EXPECT_EQ(status[0], ModPlayer::PLAYING);
    EXPECT_EQ(get(status, 2, 2), 0x0A01u);
    EXPECT_EQ(status[4], 1);  // position
    EXPECT_EQ(status[5], 1);  // its pattern
    // The speed was set in pattern 0 and still holds in pattern 1, which sets none.
    EXPECT_EQ(status[7], 1);  // speed
    EXPECT_EQ(status[8], 125);
    EXPECT_NEAR(get(status, 10, 4), 1500, 2);

    // The next position event is not due before 2,560 ms, so these one-reply exchanges are not
    // disturbed by events.
    EXPECT_EQ(h.status(131), 0);
    EXPECT_EQ(h.one(133).payload[0], ModPlayer::PAUSED);
    EXPECT_EQ(h.status(131), DpSound::WRONG_STATE);
    EXPECT_EQ(h.status(132), 0);
    // Deleting the playing module's object stops the player.
    EXPECT_EQ(h.status(DpCard::DELETE, le16s({0x0A01})), 0);
    // The deletion clears the whole status, unlike a pause, which keeps the player's state.
    EXPECT_EQ(h.one(133).payload, std::vector<u8>(16, 0));
    EXPECT_EQ(h.status(134, le16s({0x0A01})), DpCard::BAD_OBJECT);
}

TEST(DpSound, ASongEndsWithItsPlayingTime) {
    Sound h;
    ASSERT_EQ(h.load_mod(3, two_positions()), 0);
    std::vector<u8> p = {3, 0, 0, 0, 0};
    // The playing time follows the five leading bytes as a 32-bit count of milliseconds.
    put(p, 200, 4);  // duration
    put(p, 0, 2);
    ASSERT_EQ(h.one(129, p, 0x12).status, 0);
    h.wait_ms(250);
    // The song itself would last 2,560 ms, so an end within 250 ms can come only from the 200 ms
    // limit. The position event of the start is in the ring too and is filtered out here.
    const auto ended = h.events(SoundFw::EV_MOD_ENDED);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].tag, 0x12);
    EXPECT_EQ(ended[0].payload, (std::vector<u8>{3, 0, 200, 0, 0, 0}));
    // A song that ran out stays visible as ended, which differs from the zeroed status of a
    // stopped player.
    EXPECT_EQ(h.one(133).payload[0], ModPlayer::ENDED);
}

TEST(DpSound, AModThatFailsToParseFreesItsId) {
    Sound h;
    std::vector<u8> bad = two_positions();
    // The title takes 20 bytes and the 31 sample headers 30 bytes each, so offset 950 is the song
    // length; a length of 0 cannot be played.
    bad[950] = 0;
    // The load command itself is accepted, since parsing needs the data; the failure arrives with
    // the completion record.
    EXPECT_EQ(h.load_mod(4, bad), SoundFw::BAD_DATA);
    EXPECT_EQ(h.create(4, 16), 0);  // the id is free again
}

TEST(DpSound, HeldObjectsAreTheFirmwares) {
    Sound h;
    ASSERT_EQ(h.load_mod(6, two_positions()), 0);
    // Ten bytes: object id, offset 0 and a length of 4. The range is valid, so the refusal is
    // about who holds the object.
    std::vector<u8> range;
    put(range, 6, 2);
    put(range, 0, 4);
    put(range, 4, 4);
    EXPECT_EQ(h.status(DpCard::WRITE_OBJECT, range), DpSound::WRONG_KIND);
    // A tune start or a sample's note naming it finds the wrong kind.
    EXPECT_EQ(h.status(33, le16s({6})), DpSound::WRONG_KIND);
    // An object the firmware never held is also the wrong kind.
    ASSERT_EQ(h.create(7, 16), 0);
    // The id exists, which is why the answer is a wrong kind and not a missing object.
    EXPECT_EQ(h.status(129, le16s({7})), DpSound::WRONG_KIND);
}

TEST(DpSound, TunesLoadAndStart) {
    Sound h;
    auto r = h.load(32, Sound::head(0x21, static_cast<u32>(test::SidFile{}.bytes().size())), test::SidFile{}.bytes());
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].status, 0);
    EXPECT_EQ(std::vector<u8>(r[1].payload.begin() + 4, r[1].payload.end()), (std::vector<u8>{1, 0, 1, 0, 0, 1, 0}));
    // Two bytes of id and eight zero bytes; the flags tested below are the byte after the first of
    // these zeros.
    std::vector<u8> start = le16s({0x21});
    put(start, 0, 8);
    ASSERT_EQ(h.one(33, start, 0x31).status, 0);
    EXPECT_EQ(h.fw().module().tune_tag, 0x31);
    // A start that fails keeps the tag the tune had.
    start[3] = 3;  // flags 3
    // The refused start must leave the running tune untouched, tag included, because the tag is
    // how its events are matched to a command.
    EXPECT_EQ(h.one(33, start, 0x32).status, DpCard::BAD_ARGUMENT);
    EXPECT_EQ(h.fw().module().tune_tag, 0x31);
}

TEST(DpSound, TheTwoHundredFiftySixthTuneFindsNoSlot) {
    Sound h;
    const std::vector<u8> tune = test::SidFile{}.bytes();
    // The counter must be wider than 8 bits: a u8 could not pass 255 and the loop would not end.
    for (u16 id = 1; id <= 255; ++id) ASSERT_EQ(h.load_tune(id, tune), 0) << id;
    // The refusal comes with the load command, before any data, so the sender learns it without
    // uploading the tune.
    EXPECT_EQ(h.status(32, Sound::head(256, static_cast<u32>(tune.size()))), DpCard::NO_MEMORY);
}

TEST(DpSound, DataCommandsWaitForTheRunningTransfer) {
    Sound h;
    const std::vector<u8> mod = two_positions();
    // Opens a transfer and sends no data yet, which keeps the data port occupied.
    ASSERT_EQ(h.one(128, Sound::head(1, static_cast<u32>(mod.size()))).status, 0);
    std::vector<u8> sample = Sound::head(2, 8);
    sample.insert(sample.end(), {0, 0, 0x40, 0x1F});
    ASSERT_TRUE(h.command(48, sample, 0x48));
    EXPECT_TRUE(h.drain().empty());  // waits in the ring
    // The last of these bytes closes the MOD's transfer, and the waiting command then runs without
    // a further pointer write.
    for (u8 b : mod) h.set(DpCard::DMA_DATA, b);
    const auto r = h.drain();
    ASSERT_EQ(r.size(), 2u);
    // The order matters to a driver: the old transfer is reported done before the reply that opens
    // the next one.
    EXPECT_EQ(r[0].type, DpCard::DMA_DONE);
    EXPECT_EQ(r[1].type, DpCard::COMMAND_REPLY);
    EXPECT_EQ(r[1].tag, 0x48);
}

// Clearing samples while a sample's bytes are still on their way would free
// the region the transfer writes into.
TEST(DpSound, ClearingSamplesWaitsForASampleUpload) {
    Sound h;
    std::vector<u8> sample = Sound::head(5, 300);
    sample.insert(sample.end(), {0, 0, 0x40, 0x1F});
    ASSERT_EQ(h.one(48, sample).status, 0);
    // Accepted into the ring but not answered, because the upload of object 5 has 300 bytes
    // outstanding.
    ASSERT_TRUE(h.command(53, {1}, 0x53));
    EXPECT_TRUE(h.drain().empty());
    for (int i = 0; i < 300; ++i) h.set(DpCard::DMA_DATA, 0x55);
    const auto r = h.drain();
    ASSERT_EQ(r.size(), 2u);
    // The upload finishes normally first; then the clear runs and removes the sample that has just
    // arrived.
    EXPECT_EQ(r[0].type, DpCard::DMA_DONE);
    EXPECT_EQ(r[0].status, 0);
    EXPECT_EQ(r[1].tag, 0x53);
    EXPECT_EQ(r[1].status, 0);
    EXPECT_FALSE(h.card.find_object(5));  // the sample went with the rest
}

TEST(DpSound, BootSoundsLoadAndPlayFromObjects) {
    Sound h;
    // The built-in image serves as a known good file, so the test needs no data of its own.
    const std::vector<u8> image(bootsound::IMAGE, bootsound::IMAGE + bootsound::IMAGE_SIZE);
    auto r = h.load(99, Sound::head(0x99, static_cast<u32>(image.size())), image);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].status, 0);
    EXPECT_EQ(h.status(98, le16s({0x99})), 0);
    EXPECT_TRUE(h.fw().boot_playing());
    // The sound plays out of the object's data, so deleting the object has to stop it as well.
    EXPECT_EQ(h.status(DpCard::DELETE, le16s({0x99})), 0);
    EXPECT_FALSE(h.fw().boot_playing());

    std::vector<u8> broken = image;
    // A single changed bit in the last byte is enough for the image to be refused.
    broken.back() ^= 1;
    r = h.load(99, Sound::head(0x98, static_cast<u32>(broken.size())), broken);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].status, SoundFw::BAD_DATA);
    // The failed upload released its id, so starting it reports a missing object.
    EXPECT_EQ(h.status(98, le16s({0x98})), DpCard::BAD_OBJECT);
}

TEST(DpSound, SoftResetForgetsEveryObject) {
    Sound h;
    ASSERT_EQ(h.load_mod(8, two_positions()), 0);
    h.set(DpCard::CONTROL, 0x40);
    // Commands sent before the boot has finished answer NOT_READY, which would hide the result
    // checked below.
    h.boot();
    // Both maps must be emptied: an entry left behind would name an object that no longer exists.
    EXPECT_TRUE(h.fw().module().objects.empty());
    EXPECT_TRUE(h.fw().module().mods.empty());
    EXPECT_EQ(h.status(134, le16s({8})), DpCard::BAD_OBJECT);
}

TEST(DpSound, SongsPlayByObjectWithTheirTags) {
    Sound h;
    const std::vector<u8> file =
        song({test::sid_track()}, {test::note(0, 60, 2000, 1000), test::marker(0, 0x77), test::rest(0, 1000)});
    const HostReply done = h.load_song(0x0501, file);
    EXPECT_EQ(done.type, DpCard::DMA_DONE);
    ASSERT_EQ(done.status, 0);
    EXPECT_EQ(get(done.payload, 4, 4), 3u);  // events parsed
    // Mode 2: the song's object goes when it ends; its end still names it.
    ASSERT_EQ(h.one(65, {0x01, 0x05, 2}, 0x65).status, 0);
    // The song lasts 2,000 + 1,000 microseconds, so 10 ms covers it with both events.
    h.wait_ms(10);
    const auto r = h.drain();
    ASSERT_EQ(r.size(), 2u);
    // The marker falls between the note and the rest, at 2 ms, and so comes before the end at 3
    // ms.
    EXPECT_EQ(r[0].type, SoundFw::EV_SONG_MARKER);
    EXPECT_EQ(r[0].tag, 0x65);
    EXPECT_EQ(r[0].payload, (std::vector<u8>{0, 0x77, 0x01, 0x05}));
    EXPECT_EQ(r[1].type, SoundFw::EV_SONG_ENDED);
    EXPECT_EQ(r[1].tag, 0x65);
    EXPECT_EQ(get(r[1].payload, 0, 2), 0x0501u);
    EXPECT_EQ(get(r[1].payload, 2, 4), 3u);  // ms
    // The object has to disappear on both sides: from the card's memory and from the module's own
    // table.
    EXPECT_FALSE(h.card.find_object(0x0501));
    EXPECT_TRUE(h.fw().module().objects.empty());
}

TEST(DpSound, SongStartsCheckTheirObjects) {
    Sound h;
    // The track names sample object 0x0700, which does not exist yet. Loading still succeeds, as
    // the sample is looked up when the song starts.
    const std::vector<u8> wave = song({test::wave_object_track(0x0700, 69)}, {test::note(0, 69, 100'000, 100'000)});
    ASSERT_EQ(h.load_song(0x10, wave).status, 0);
    // Here the last argument, 2,000, is longer than the step of 1,000 before it; the valid songs
    // in these tests keep it within the step.
    const std::vector<u8> bad = song({test::sid_track()}, {test::note(0, 60, 1000, 2000)});
    EXPECT_EQ(h.load_song(0x11, bad).status, SoundFw::BAD_DATA);
    EXPECT_FALSE(h.card.find_object(0x11));
    // One second of rest keeps this song playing through the rest of the test.
    ASSERT_EQ(h.load_song(0x12, song({test::sid_track()}, {test::rest(0, 1'000'000)})).status, 0);

    EXPECT_EQ(h.status(65, {0x10, 0, 4}), DpCard::BAD_ARGUMENT);        // mode
    EXPECT_EQ(h.status(65, {0x10, 0, 0}), DpSound::WRONG_KIND);         // its sample is not there
    EXPECT_EQ(h.status(65, {0x11, 0, 0}), DpCard::BAD_OBJECT);          // the id went with the bad song
    // With the sample present, the start that was refused above now succeeds, without loading the
    // song again.
    ASSERT_EQ(h.load_sample(0x0700, std::vector<u8>(64, 0x90)), 0);
    // The wave track plays the sample object it names.
    ASSERT_EQ(h.status(65, {0x10, 0, 0}), 0);
    h.wait_ms(1);
    // Voices are numbered with the SID voices first, so this index is the first one after them.
    EXPECT_EQ(h.fw().voice(SoundFw::SID_VOICES).sample, h.fw().sample_slot_of(0x0700));
    // Mode 0 replaces the playing song at once, so the wave song is free to be queued behind this
    // one.
    ASSERT_EQ(h.status(65, {0x12, 0, 0}), 0);
    // Mode bit 0 queues behind the song playing; deleting a queued song takes it off the queue.
    ASSERT_EQ(h.status(65, {0x10, 0, 1}), 0);
    EXPECT_EQ(h.fw().song_player().queue.size(), 1u);
    EXPECT_EQ(h.status(DpCard::DELETE, le16s({0x10})), 0);
    EXPECT_TRUE(h.fw().song_player().queue.empty());
    // Deleting the song playing stops the player.
    EXPECT_EQ(h.status(DpCard::DELETE, le16s({0x12})), 0);
    EXPECT_EQ(h.fw().song_player().state, SoundFw::SONG_STOPPED);
}

// Command 80: ring id, format, rate, flags, ring size, threshold u24, buffer ms.
std::vector<u8> open_pcm(u16 ring, u32 size, u32 threshold, u16 rate = 8000) {
    std::vector<u8> p = le16s({ring});
    p.push_back(SoundFw::FORMAT_PCM);
    put(p, rate, 2);
    p.push_back(0);  // 8-bit mono
    put(p, size, 4);
    put(p, threshold, 3);
    put(p, 10, 2);
    return p;
}

TEST(DpSound, StreamsOpenOverRingObjects) {
    Sound h;
    struct Case {
        const char* what;
        std::vector<u8> payload;
        u8 status;
    };
    // Each row changes one field of an otherwise valid command. Half of the 4,096-byte ring is
    // 2,048, so a threshold of 2,049 is the first too large.
    const Case refused[] = {
        {"a format of 2", [] { auto p = open_pcm(0x40, 4096, 1024); p[2] = 2; return p; }(), DpCard::BAD_ARGUMENT},
        {"a PCM rate below 8 kHz", open_pcm(0x40, 4096, 1024, 7999), DpCard::BAD_ARGUMENT},
        {"flags above 3", [] { auto p = open_pcm(0x40, 4096, 1024); p[5] = 4; return p; }(), DpCard::BAD_ARGUMENT},
        {"a threshold over half the ring", open_pcm(0x40, 4096, 2049), DpCard::BAD_ARGUMENT},
    };
    for (const Case& c : refused) EXPECT_EQ(h.status(80, c.payload), c.status) << c.what;
    // A refused open must not leave its ring object behind, or the id could not be used below.
    EXPECT_FALSE(h.card.find_object(0x40));

    ASSERT_EQ(h.one(80, open_pcm(0x40, 4099, 1024), 0x80).status, 0);
    ASSERT_EQ(h.status(80, open_pcm(0x41, 4096, 1024)), 0);
    EXPECT_EQ(h.status(80, open_pcm(0x42, 4096, 1024)), DpCard::BUSY);  // both streams open
    // 4,099 is rounded down to 4,096, and the object has the same size, so no bytes are left over.
    EXPECT_EQ(h.fw().stream(0).ring.length, 4096u);  // a multiple of 4
    EXPECT_EQ(h.card.find_object(0x40)->size, 4096u);
    // The stream asks for data under its ring's id and the tag that opened it.
    h.wait_ms(2);
    bool asked = false;
    for (const HostReply& e : h.events(SoundFw::EV_STREAM_WANTS_DATA)) {
        // Both open streams can ask for data, so the events are told apart by the ring id.
        if (get(e.payload, 0, 2) != 0x40) continue;
        asked = true;
        EXPECT_EQ(e.tag, 0x80);
        // Nothing has been written yet, so the whole ring is free.
        EXPECT_EQ(get(e.payload, 2, 4), 4096u);
    }
    EXPECT_TRUE(asked);
    // Removing the ring closes its stream.
    EXPECT_EQ(h.status(88, le16s({0x40})), 0);
    EXPECT_FALSE(h.fw().stream(0).open);
    EXPECT_FALSE(h.card.find_object(0x40));
    // The ring object went with the stream, so a second close finds no object.
    EXPECT_EQ(h.status(88, le16s({0x40})), DpCard::BAD_OBJECT);
}

TEST(DpSound, StreamDataWrapsAtTheRingsEnd) {
    Sound h;
    ASSERT_EQ(h.status(80, open_pcm(0x40, 4096, 1024)), 0);
    auto data = [&h](u32 count, u8 first) {
        std::vector<u8> p = le16s({0x40});
        put(p, count, 4);
        std::vector<u8> bytes(count);
        // The bytes count up modulo 256 from a chosen start, so a byte's place in the upload can
        // be checked from its value.
        for (u32 i = 0; i < count; ++i) bytes[i] = static_cast<u8>(first + i);
        return h.load(81, p, bytes);
    };
    EXPECT_EQ(h.status(81, [] { auto p = le16s({0x40}); put(p, 0, 4); return p; }()), DpCard::BAD_ARGUMENT);
    // A block larger than the whole ring could not fit even when the ring is empty, so it is
    // refused and not held.
    EXPECT_EQ(h.status(81, [] { auto p = le16s({0x40}); put(p, 4097, 4); return p; }()), DpCard::NO_MEMORY);
    auto r = data(3000, 0);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].type, DpCard::DMA_DONE);
    EXPECT_EQ(r[1].status, 0);
    EXPECT_EQ(h.fw().stream(0).write, 3000u);
    // The wait is needed for room: after 3,000 bytes just 1,096 of the 4,096 are free, too few for
    // the next 2,000.
    h.wait_ms(300);  // 8,000 bytes a second: the first 2,000 are played
    ASSERT_GE(h.fw().stream(0).read, 2000u);
    // load() gives up when its first drain holds more than the reply, so pending requests must be
    // removed first.
    h.drain();  // its requests for more
    r = data(2000, 100);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].status, 0);
    // The write count runs on past the ring's size; the place in the ring is the remainder, 5,000
    // - 4,096 = 904.
    EXPECT_EQ(h.fw().stream(0).write, 5000u);
    const auto ring = h.card.memory().subspan(h.card.find_object(0x40)->offset, 4096);
    // The second block starts at 3,000 and has 4,096 - 3,000 = 1,096 bytes before the end. Its
    // byte 1,096 lands at offset 0 and its last, 1,999, at offset 903.
    EXPECT_EQ(ring[3000], 100);
    EXPECT_EQ(ring[4095], static_cast<u8>(100 + 1095));
    EXPECT_EQ(ring[0], static_cast<u8>(100 + 1096));
    EXPECT_EQ(ring[903], static_cast<u8>(100 + 1999));
    // After the end of its data a stream takes no more.
    ASSERT_EQ(h.status(82, le16s({0x40})), 0);
    EXPECT_EQ(h.status(81, [] { auto p = le16s({0x40}); put(p, 4, 4); return p; }()), DpSound::WRONG_STATE);
}

// The reply the firmware itself gives a command at this moment.
std::vector<u8> firmware_reply(SoundFw& fw, std::vector<u8> frame) {
    // Capturing is on for this one command, which goes straight to the firmware and past the
    // rings, so no record appears for a later drain.
    fw.set_reply_capture(true);
    fw.execute(frame);
    fw.set_reply_capture(false);
    return fw.captured_reply();
}

TEST(DpSound, TuneStatusAndInformationNameTheTuneByItsObject) {
    Sound h;
    // Idle: state 0, a zero byte, no object, then the firmware's fields.
    HostReply r = h.one(37, {}, 0x37);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.tag, 0x37);
    // One state byte, a zero, two bytes of id and 14 bytes of firmware fields make 18.
    EXPECT_EQ(r.payload, std::vector<u8>(18, 0));

    test::SidFile second;
    second.name = "Second";
    second.songs = 3;
    second.start_song = 2;
    ASSERT_EQ(h.load_tune(0x21, test::SidFile{}.bytes()), 0);  // slot 0
    // Loaded second on purpose: its slot, 1, differs from its id, so a reply that gave the slot
    // would be noticed.
    ASSERT_EQ(h.load_tune(0x0322, second.bytes()), 0);          // slot 1
    std::vector<u8> start = le16s({0x0322});
    put(start, 0, 8);
    ASSERT_EQ(h.status(33, start), 0);
    r = h.one(37);
    ASSERT_EQ(r.status, 0);
    const std::vector<u8> fw = firmware_reply(h.fw(), {37, 0, 0});
    ASSERT_EQ(fw.size(), 16u);
    ASSERT_EQ(fw[1], 1) << "the firmware's slot";
    // The firmware answers with its state, a slot and 14 more bytes. The module replaces the slot
    // with a zero and the 16-bit object id, low byte first, so 16 bytes become 18.
    std::vector<u8> want{fw[0], 0, 0x22, 0x03};
    want.insert(want.end(), fw.begin() + 2, fw.end());
    EXPECT_EQ(r.payload, want);
    // The start command held zeros after the id, so the tune's own start song was chosen.
    EXPECT_EQ(get(r.payload, 4, 2), 2u) << "the start song";

    r = h.one(38, le16s({0x0322}));
    ASSERT_EQ(r.status, 0);
    std::vector<u8> info{3, 0, 2, 0, 0, 0, 0, 0};
    info.insert(info.end(), {'S', 'e', 'c', 'o', 'n', 'd'});
    // 8 bytes of numbers and three texts of 32 give 104; the unused part of each text is zero.
    info.resize(104, 0);  // name, author and release, 32 bytes each
    EXPECT_EQ(r.payload, info);
    EXPECT_EQ(h.status(38, le16s({0x77})), DpCard::BAD_OBJECT);
    ASSERT_EQ(h.create(0x78, 16), 0);
    EXPECT_EQ(h.status(38, le16s({0x78})), DpSound::WRONG_KIND);
}

TEST(DpSound, InstrumentsAndNotesThroughTheModule) {
    Sound h;
    // A wave definition names its sample object where the firmware keeps a slot.
    std::vector<u8> wave{9, SoundFw::INSTRUMENT_WAVE, 0x00, 0x07, 1, 2, 3, 4, 5, 6, 7, 8, 0x99};
    EXPECT_EQ(h.one(49, wave).status, 0);
    const SoundFw::Instrument& nine = h.fw().instrument(9);
    EXPECT_EQ(nine.type, SoundFw::INSTRUMENT_WAVE);
    // The two id bytes shrink to one slot byte, which is 0 as no such sample is loaded; the nine
    // parameters follow unchanged.
    EXPECT_EQ(std::vector<u8>(nine.bytes.begin(), nine.bytes.begin() + 11),
              (std::vector<u8>{0, 1, 2, 3, 4, 5, 6, 7, 8, 0x99, 0}));
    // The module keeps the id itself, so a later note can look the sample up by object.
    EXPECT_EQ(h.fw().module().instrument_samples[9], 0x0700);
    // A SID definition goes over as it is: one 5 ms step at 440 Hz.
    const std::vector<u8> step{1, 255, 5, 0, 0x41, 0x80, 0x1B, 0, 0x00, 0x08, 0x09, 0xA0, 0, 0, 0};
    std::vector<u8> sid{3, SoundFw::INSTRUMENT_SID};
    sid.insert(sid.end(), step.begin(), step.end());
    EXPECT_EQ(h.one(49, sid).status, 0);
    EXPECT_EQ(std::vector<u8>(h.fw().instrument(3).bytes.begin(), h.fw().instrument(3).bytes.begin() + 15), step);
    EXPECT_EQ(h.fw().module().instrument_samples[3], 0);
    // One byte lacks the type, and the next case has a type but too short a step table; neither
    // may change instrument 3.
    EXPECT_EQ(h.status(49, {3}), DpCard::BAD_ARGUMENT);
    EXPECT_EQ(h.status(49, {3, SoundFw::INSTRUMENT_SID, 0}), DpCard::BAD_ARGUMENT);

    // A wave note needs its sample object; a SID note answers its handle.
    const std::vector<u8> wave_note{9, 200, 128, 0, 0, 0, 0};
    EXPECT_EQ(h.status(51, wave_note), DpCard::BAD_OBJECT);
    const HostReply first = h.one(51, {3, 200, 128, 0, 0, 0, 0}, 0x51);
    ASSERT_EQ(first.status, 0);
    ASSERT_EQ(first.payload.size(), 1u);
    // The first note is still sounding, so the second must get a handle of its own.
    const HostReply second = h.one(51, {3, 200, 128, 0, 0, 0, 0}, 0x52);
    ASSERT_EQ(second.payload.size(), 1u);
    EXPECT_NE(second.payload[0], first.payload[0]);
    // Each note's end comes with the tag of the command that started it.
    h.wait_ms(8);
    const auto ended = h.events(SoundFw::EV_NOTE_ENDED);
    ASSERT_EQ(ended.size(), 2u);
    EXPECT_EQ(ended[0].tag, 0x51);
    // The event names the note by its handle, then the instrument, so equal notes can still be
    // told apart.
    EXPECT_EQ(ended[0].payload, (std::vector<u8>{first.payload[0], 3}));
    EXPECT_EQ(ended[1].tag, 0x52);
    EXPECT_EQ(ended[1].payload, (std::vector<u8>{second.payload[0], 3}));
}

TEST(DpSound, SongPlayerCommandsThroughTheModule) {
    Sound h;
    std::vector<std::vector<u8>> notes;
    for (int i = 0; i < 12; ++i) notes.push_back(test::note(0, 60, 10'000, 5'000));
    ASSERT_EQ(h.load_song(0x30, song({test::sid_track()}, notes)).status, 0);
    EXPECT_EQ(h.one(69).payload, std::vector<u8>(24, 0)) << "stopped";
    EXPECT_EQ(h.status(67), DpSound::WRONG_STATE);
    // The mark is set before the song starts and has a tag of its own, which the low-water event
    // carries in place of the song's.
    ASSERT_EQ(h.one(70, {11}, 0x70).status, 0);
    ASSERT_EQ(h.status(65, {0x30, 0, 0}), 0);
    // Notes start at 0, 10 and 20 ms, so 9 of the 12 are left at 25 ms.
    h.wait_ms(25);  // three notes started
    const auto low = h.events(SoundFw::EV_SONG_LOW_WATER);
    ASSERT_EQ(low.size(), 1u);
    EXPECT_EQ(low[0].tag, 0x70);
    // The first note leaves 11, which is not yet below the mark; the second leaves 10 and raises
    // the event. The third leaves 9 and raises no other.
    EXPECT_EQ(low[0].payload, (std::vector<u8>{10, 0, 11}));  // notes left, the mark
    ASSERT_EQ(h.status(67), 0);
    EXPECT_EQ(h.status(67), DpSound::WRONG_STATE);
    const HostReply paused = h.one(69);
    std::vector<u8> want{SoundFw::SONG_PAUSED, 0, 9, 0};
    want.resize(18, 0);
    // The exact time depends on when the pause took effect, so it is copied from the reply here
    // and bounded separately.
    put(want, get(paused.payload, 18, 4), 4);  // the milliseconds, checked below
    put(want, 9, 2);
    EXPECT_EQ(paused.payload, want);
    EXPECT_NEAR(get(paused.payload, 18, 4), 25, 1);
    h.wait_ms(10);
    // Comparing the complete reply shows that neither the clock nor the count of notes moved
    // during the pause.
    EXPECT_EQ(h.one(69).payload, want) << "the time stands while paused";
    ASSERT_EQ(h.status(68), 0);
    EXPECT_EQ(h.status(68), DpSound::WRONG_STATE);
    EXPECT_EQ(h.one(69).payload[0], SoundFw::SONG_PLAYING);
    ASSERT_EQ(h.status(66), 0);
    EXPECT_EQ(h.fw().song_player().state, SoundFw::SONG_STOPPED);
    EXPECT_EQ(h.one(69).payload, std::vector<u8>(24, 0));
}

TEST(DpSound, LinkedStreamsHandOverUnderTheLinkTag) {
    Sound h;
    ASSERT_EQ(h.status(80, open_pcm(0x40, 4096, 1024, 48'000)), 0);
    ASSERT_EQ(h.status(80, open_pcm(0x41, 4096, 1024, 48'000)), 0);
    EXPECT_EQ(h.status(83, le16s({0x40, 0x77})), DpCard::BAD_OBJECT);
    ASSERT_EQ(h.one(83, le16s({0x40, 0x41}), 0x83).status, 0);
    // The firmware links streams by slot, while the command and its event use ring ids.
    EXPECT_EQ(h.fw().stream(0).next, 1);
    // The second stream is held back until the first runs out, even if it already has data.
    EXPECT_TRUE(h.fw().stream(1).waiting);
    for (u16 ring : {0x40, 0x41}) {
        std::vector<u8> p = le16s({ring});
        put(p, 100, 4);
        ASSERT_EQ(h.load(81, p, std::vector<u8>(100, 0x80)).size(), 2u);
        // Marks the end of the data. Without it an empty ring would be a stream waiting for more,
        // not one that is finished.
        ASSERT_EQ(h.status(82, le16s({ring})), 0);
    }
    // 100 bytes at 48,000 a second last about 2.1 ms, so the first stream runs out well within
    // this wait.
    h.wait_ms(5);
    const auto linked = h.events(SoundFw::EV_STREAM_CHAINED);
    ASSERT_EQ(linked.size(), 1u);
    EXPECT_EQ(linked[0].tag, 0x83);
    // The stream taking over comes first, then the one that ended, both as 16-bit ring ids.
    EXPECT_EQ(linked[0].payload, (std::vector<u8>{0x41, 0, 0x40, 0}));
    EXPECT_FALSE(h.card.find_object(0x40)) << "the ring that ran out is removed";
    EXPECT_TRUE(h.card.find_object(0x41));
}

TEST(DpSound, MixerEqualiserAndMetersThroughTheModule) {
    Sound h;
    struct Case {
        u8 type;
        std::vector<u8> payload;
        u8 status;
    } refusals[] = {
        {114, {11, 0}, DpCard::BAD_ARGUMENT},
        {114, {1, 25}, DpCard::BAD_ARGUMENT},
        {115, {0, 0, 0, 0, 0, 0xE7, 0, 0, 0, 0, 0}, DpCard::BAD_ARGUMENT},  // -25
        {116, {2}, DpCard::BAD_ARGUMENT},
    };
    for (const Case& c : refusals) EXPECT_EQ(h.status(c.type, c.payload), c.status) << int(c.type);
    EXPECT_FALSE(h.fw().equaliser().enabled());

    // Silence: no band, no peak, and 64 samples at the middle.
    std::vector<u8> quiet(34, 0);
    // 34 zero bytes, then 64 samples at 128, the middle of the unsigned 8-bit range: 98 in all.
    quiet.resize(98, 128);
    EXPECT_EQ(h.one(117).payload, quiet);
    EXPECT_EQ(h.one(119).payload, std::vector<u8>(10, 0));

    // A 1 kHz tone through the output gains: the right side turned off.
    ASSERT_EQ(h.status(96, {0xE8, 0x03, 200, 0, 255}), 0);
    ASSERT_EQ(h.status(112, {255, 0}), 0);
    h.fw().set_capture(true, 6);
    h.wait_ms(5);
    int left = 0, right = 0;
    // The captured samples alternate left and right, so the loop steps by two.
    for (size_t i = 0; i < h.fw().capture().size(); i += 2) {
        left = std::max(left, std::abs(int{h.fw().capture()[i]}));
        right = std::max(right, std::abs(int{h.fw().capture()[i + 1]}));
    }
    EXPECT_GT(left, 4000);
    EXPECT_EQ(right, 0);
    const HostReply levels = h.one(119);
    ASSERT_EQ(levels.payload.size(), 10u);
    // The meters hear the mix before the output gains.
    EXPECT_GT(levels.payload[8], 0) << "the left peak";
    // Equal peaks, although the right output is off, show that the meters are fed ahead of the
    // gains.
    EXPECT_EQ(levels.payload[9], levels.payload[8]) << "the right peak";
    const HostReply analysed = h.one(117);
    ASSERT_EQ(analysed.payload.size(), 98u);
    // Reading the levels has a side effect: the peaks start again from 0, so the order of these
    // two commands matters.
    EXPECT_EQ(analysed.payload[33], 0) << "the peaks were reset by the levels";
    // Bus 4 is the tone's: at volume 0 nothing is heard.
    ASSERT_EQ(h.status(113, {4, 0}), 0);
    // Drops the samples taken before the volume change, which would otherwise still show the tone.
    h.fw().capture().clear();
    h.wait_ms(2);
    EXPECT_EQ(*std::max_element(h.fw().capture().begin(), h.fw().capture().end()), 0);
    h.fw().set_capture(false, 6);

    // One band raised, then all eleven set at once; the equaliser works once on.
    ASSERT_EQ(h.status(114, {5, 12}), 0);
    // The band is stored but not yet active, since the equaliser is still off.
    EXPECT_EQ(h.fw().equaliser().active_count(), 0u);
    ASSERT_EQ(h.status(116, {1}), 0);
    EXPECT_TRUE(h.fw().equaliser().enabled());
    ASSERT_EQ(h.fw().equaliser().active_count(), 1u);
    // The command's index 5 is band 4 here: bands count from 1 in the command and from 0 in the
    // equaliser.
    EXPECT_EQ(h.fw().equaliser().active_band(0), 4u);
    // Sets eleven values at once: 0xF4 is -12 at index 2 and 24 stands at index 10, giving bands 1
    // and 9. The zero at index 5 takes the band raised before out again.
    ASSERT_EQ(h.status(115, {0, 0, 0xF4, 0, 0, 0, 0, 0, 0, 0, 24}), 0);
    ASSERT_EQ(h.fw().equaliser().active_count(), 2u);
    EXPECT_EQ(h.fw().equaliser().active_band(0), 1u);
    EXPECT_EQ(h.fw().equaliser().active_band(1), 9u);

    // The SID registers, SID 0's then SID 1's, after a note on SID 0.
    const std::vector<u8> step{1, 255, 50, 0, 0x41, 0x80, 0x1B, 0, 0x00, 0x08, 0x09, 0xA0, 0, 0, 0};
    std::vector<u8> sid{3, SoundFw::INSTRUMENT_SID};
    sid.insert(sid.end(), step.begin(), step.end());
    ASSERT_EQ(h.status(49, sid), 0);
    ASSERT_EQ(h.one(51, {3, 200, 128, 0, 0, 0, 0}).status, 0);
    const HostReply regs = h.one(118);
    ASSERT_EQ(regs.payload.size(), 50u);
    std::array<u8, SoundFwPort::SID_REGISTERS> chip0{}, chip1{};
    h.card.engine().sid_registers(0, chip0);
    h.card.engine().sid_registers(1, chip1);
    // The reply holds 25 registers for each chip, compared here with what the engine reports
    // directly.
    EXPECT_EQ(std::vector<u8>(regs.payload.begin(), regs.payload.begin() + 25), std::vector<u8>(chip0.begin(), chip0.end()));
    EXPECT_EQ(std::vector<u8>(regs.payload.begin() + 25, regs.payload.end()), std::vector<u8>(chip1.begin(), chip1.end()));
    // In a SID's control register 0x40 selects the pulse wave and 0x01 is the gate.
    EXPECT_EQ(regs.payload[4], 0x41) << "voice 1 gated, pulse";
    // Register 3 is the high part of voice 1's pulse width, and register 6 below its sustain and
    // release; both come from the instrument's step.
    EXPECT_EQ(regs.payload[3], 0x08);
    EXPECT_EQ(regs.payload[6], 0xA0);
}

}  // namespace
}  // namespace qze::emu

namespace qze::emu {
namespace {

// The cycle at which the module's interrupt line rises, polled after every
// one-cycle instruction as the machine polls it; NEVER when not by `limit`.
u64 until_interrupt(Sound& h, u64 limit) {
    while (!h.bus.service()) {
        if (h.bus.counter() >= limit) return NEVER;
        h.bus.idle();
    }
    return h.bus.counter();
}

// Runs the same commands on two machines, one syncing its module after every cycle and one leaving
// it to its schedule, and requires the same interrupt cycles and the same records.
TEST(DpSound, ItsInterruptRisesAsWhenSyncedEveryCycle) {
    struct Case {
        const char* what;
        // A plain function pointer is enough, because the lambdas below capture nothing.
        void (*start)(Sound&);
    };
    const Case cases[] = {
        {"a tone's end",
         [](Sound& h) {
             // Started a few samples into a millisecond, it ends inside one too.
             for (int i = 0; i < 1000; ++i) h.bus.idle();
             EXPECT_EQ(h.status(96, {0xE8, 0x03, 7, 0, 100}), 0);
         }},
        {"a MOD's end",
         [](Sound& h) {
             // ASSERT_EQ returns from the enclosing function, here just the lambda; the comparison
             // below would still run after a failure.
             ASSERT_EQ(h.load_mod(3, two_positions()), 0);
             std::vector<u8> p = {3, 0, 0, 0, 0};
             put(p, 60, 4);  // duration
             put(p, 0, 2);
             EXPECT_EQ(h.status(129, p), 0);
         }},
    };
    // 818,181 cycles, counted from power-on and so including the boot and the setup commands.
    constexpr u64 LIMIT = 8'181'818 / 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The reference is synced after every cycle, as before the module had a schedule.
        Sound every, scheduled;
        every.bus.sync_every_instruction(every.card);
        // Both machines get the same bus accesses in the same order, which keeps their counters
        // equal. The records of the start are drained before the interrupt is enabled, so they do
        // not raise it.
        for (Sound* h : {&every, &scheduled}) {
            c.start(*h);
            h->drain();
            h->set(DpCard::IRQ_MASK, DpCard::IRQ_REPLIES);
        }
        int events = 0;
        for (;;) {
            const u64 at = until_interrupt(every, LIMIT);
            // Also covers the end: when the reference sees no further interrupt, the scheduled
            // machine must see none either.
            ASSERT_EQ(until_interrupt(scheduled, LIMIT), at);
            if (at == NEVER) break;
            // Draining lowers the line for the next round. It costs the same bus cycles on both
            // sides as long as the records match.
            const std::vector<HostReply> a = every.drain(), b = scheduled.drain();
            ASSERT_EQ(a.size(), b.size());
            for (size_t i = 0; i < a.size(); ++i) {
                EXPECT_EQ(b[i].type, a[i].type);
                // The timestamps must match too: a record stamped late would show here even when
                // the interrupt came on the right cycle.
                EXPECT_EQ(b[i].time, a[i].time);
                EXPECT_EQ(b[i].payload, a[i].payload);
            }
            events += static_cast<int>(a.size());
        }
        // Guards against an empty pass, in which neither machine raises an interrupt and there is
        // nothing to compare.
        EXPECT_GE(events, 1);
    }
}

}  // namespace
}  // namespace qze::emu
