// The sound firmware in module mode, over a stand-in module that keeps its
// objects in one memory and completes each upload when the test says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "tests/cards/mod_files.h"
#include "tests/cards/sid_files.h"
#include "tests/cards/sound_fw_fakes.h"

namespace qze::emu {
namespace {

using test::FakeSoundPort;
using test::flat_sample;
using test::le_bytes;
using test::ModFile;
using Kind = SoundFwObject::Kind;

// Runs SoundFw in module mode and checks the objects, slots, tags and events that each operation
// leaves. MemoryHost hands out regions of one vector, in which the firmware works directly, and
// records what it is asked to send or delete. Rig::upload plays the module around it:
// upload_object reserves a region and sends its position, the test copies the bytes there, and
// upload_done then examines them and settles the status. The copy has to come before upload_done,
// and a test can leave that call out to keep a transfer unfinished.
class MemoryHost final : public SoundFwHost {
public:
    // Keeps the status, which FakeSoundHost ignores, because module events can carry one.
    struct Event {
        u8 type, tag, status;
        std::vector<u8> payload;
    };
    struct Region {
        u32 offset, size;
    };

    void post_event(u8 type, u8 tag, u8 status, std::span<const u8> payload) override {
        events.push_back({type, tag, status, {payload.begin(), payload.end()}});
    }
    // Gives 3 for id 0 or an id in use and 4 when the region does not fit. The tests rely on the
    // firmware passing these codes on.
    u8 create_object(u16 id, u32 size, u32& offset) override {
        if (id == 0 || objects.count(id)) return 3;
        if (next + size > memory.size()) return 4;
        offset = next;
        objects[id] = {next, size};
        // Regions start at multiples of 256, so an object of 100 bytes moves the next one on by
        // 256.
        next += (size + 255) & ~255u;
        return 0;
    }
    // Notes the id even if no such object exists, so an unwanted or repeated delete shows in the
    // list. The region is not handed out again.
    void delete_object(u16 id) override {
        deleted.push_back(id);
        objects.erase(id);
    }
    bool has_object(u16 id) override { return objects.count(id) != 0; }
    // Only records the request. No bytes move until the test copies them, which leaves the upload
    // pending for as long as a test wants.
    void send_values(u16 id, std::span<const u64> values) override {
        sends.push_back({id, {values.begin(), values.end()}});
    }
    // Cannot wrap below zero: the memory size is itself a multiple of 256, so rounding up never
    // takes next past the end.
    u64 free_memory() override { return memory.size() - next; }

    std::vector<u8> memory = std::vector<u8>(1 << 20);
    u32 next = 0;
    std::map<u16, Region> objects;
    std::vector<Event> events;
    std::vector<u16> deleted;
    std::vector<std::pair<u16, std::vector<u64>>> sends;
};

struct Rig {
    FakeSoundPort port;
    MemoryHost host;
    // Declared last because members are built in order and this one needs the port and the host's
    // memory. The vector must not be resized afterwards, as the firmware holds a plain pointer
    // into it.
    SoundFw fw{port, host.memory.data(), host.memory.size(), host};

    // Starts an upload, lets the module's DMA land the bytes and completes it
    // with the DMA's status; the extra bytes of the DMA-done event come back.
    u8 upload(u16 id, u8 kind, u16 slot, const std::vector<u8>& bytes, std::vector<u8>* extra = nullptr,
              u8 dma_status = 0) {
        // A refusal returns before host.sends is read, since nothing need have been sent.
        const u8 started = fw.upload_object(id, static_cast<u32>(bytes.size()), kind, slot);
        if (started) return started;
        const auto& [sent_id, segments] = host.sends.back();
        EXPECT_EQ(sent_id, id);
        EXPECT_EQ(segments.size(), 1u);
        // A segment packs the offset in its low 32 bits and the length in its high 32: 100 bytes
        // at 0x300 are 0x6400000300.
        const u32 offset = static_cast<u32>(segments[0]);
        EXPECT_EQ(segments[0] >> 32, bytes.size());
        std::copy(bytes.begin(), bytes.end(), host.memory.begin() + offset);
        std::vector<u8> more;
        // Passed by reference: it enters as the status of the DMA and comes back as the result of
        // the whole upload, such as BAD_DATA after a clean transfer.
        u8 status = dma_status;
        fw.upload_done(kind == Kind::MOD ? 128 : 32, id, status, more);
        if (extra) *extra = more;
        return status;
    }
    void run_ms(u32 ms) { fw.run(u64{ms} * SoundFw::SAMPLES_PER_MS); }
    std::vector<MemoryHost::Event> events_of(u8 type) const {
        std::vector<MemoryHost::Event> out;
        for (const auto& e : host.events)
            if (e.type == type) out.push_back(e);
        return out;
    }
};

std::vector<u8> song_module() {
    ModFile f;
    // A constant sample looped over its full length gives a steady output level, so the tests can
    // calculate the captured values.
    f.instruments.push_back({.data = flat_sample(256, 100), .loop_start = 0, .loop_length = 256});
    f.song_length = 2;
    // The second position plays pattern 1, so position and pattern both change when the song moves
    // on.
    f.orders[1] = 1;
    f.at(0, 0, 0) = {1, 428, 0, 0};
    // Effect F with a value below 0x20 sets the ticks in a row: 31 ticks of 20 ms make 620 ms,
    // against 120 ms at the default speed of 6.
    f.at(1, 0, 0) = {0, 0, 0xF, 0x1F};  // slow, so the second position lasts
    return f.bytes();
}

TEST(SoundFwModule, UploadsFillTheirSlotsAndMap) {
    Rig r;
    std::vector<u8> extra;
    ASSERT_EQ(r.upload(7, Kind::MOD, 0, song_module(), &extra), 0);
    EXPECT_EQ(extra, (std::vector<u8>{31, 2, 2, 0}));
    EXPECT_EQ(r.fw.module().mods.count(7), 1u);

    ASSERT_EQ(r.upload(8, Kind::TUNE, 3, test::SidFile{}.bytes(), &extra), 0);
    EXPECT_EQ(extra, (std::vector<u8>{1, 0, 1, 0, 0, 1, 0}));  // songs, start song, clock, SIDs, flags
    EXPECT_TRUE(r.fw.tune(3));
    EXPECT_EQ(r.fw.slot_object(Kind::TUNE, 3), 8);

    const std::vector<u8> sample(100, 0x80);
    // Set before the upload, because upload_done checks the loop against the sample's length. The
    // end, 101, exceeds the 100 bytes and is reset to 0.
    r.fw.sample(12).loop_start = 10;
    r.fw.sample(12).loop_end = 101;  // past the end: no loop
    ASSERT_EQ(r.upload(9, Kind::SAMPLE, 12, sample), 0);
    EXPECT_TRUE(r.fw.sample(12).ready);
    EXPECT_EQ(r.fw.sample(12).loop_end, 0u);
    EXPECT_FALSE(r.fw.sample_span(12).pending);
    EXPECT_EQ(r.fw.sample_slot_of(9), 12);
    EXPECT_EQ(r.fw.sample_slot_of(8), -1);  // a tune

    // What the firmware holds stays its own: the module may not write it, and
    // its readable length is the firmware's.
    EXPECT_EQ(r.fw.object_busy(9), SoundFw::NO_OBJECT);
    // The firmware answers with the uploaded 100 bytes instead of the 256 passed in. For object
    // 99, which it does not hold, the passed length comes back.
    EXPECT_EQ(r.fw.object_length(9, 256), 100u);
    EXPECT_EQ(r.fw.object_busy(99), 0);
    EXPECT_EQ(r.fw.object_length(99, 256), 256u);

    // Slots 3 and 12 were filled by explicit choice, so the lowest free one is still 0 for both
    // kinds.
    EXPECT_EQ(r.fw.free_slot(Kind::TUNE), 0);
    EXPECT_EQ(r.fw.free_slot(Kind::SAMPLE), 0);
    EXPECT_EQ(r.fw.upload_object(10, 200, Kind::TUNE, 3), SoundFw::NO_ROOM);    // slot in use
    EXPECT_EQ(r.fw.upload_object(10, 200, Kind::TUNE, 255), SoundFw::NO_ROOM);  // the Session's slot
    // Id 9 already exists, so create_object gives 3 and the firmware returns that code unchanged.
    EXPECT_EQ(r.fw.upload_object(9, 200, Kind::MOD, 0), 3);                    // the module's refusal
}

TEST(SoundFwModule, FailedUploadsLeaveNothingBehind) {
    struct Case {
        const char* what;
        u8 kind;
        std::vector<u8> bytes;
        u8 dma_status;
        u8 status;
    };
    std::vector<u8> broken_mod = song_module();
    // In a MOD file the song length follows the 20-byte title and 31 sample headers of 30 bytes:
    // 20 + 930 = 950.
    broken_mod[950] = 0;  // song length 0
    std::vector<u8> broken_boot(bootsound::IMAGE, bootsound::IMAGE + bootsound::IMAGE_SIZE);
    // One flipped bit leaves the size right, so only the CRC can reveal the damage.
    broken_boot.back() ^= 1;
    const Case cases[] = {
        {"a MOD that fails to parse", Kind::MOD, broken_mod, 0, SoundFw::BAD_DATA},
        {"a tune that fails to parse", Kind::TUNE, std::vector<u8>(200, 7), 0, SoundFw::BAD_DATA},
        {"a boot image with a bad CRC", Kind::BOOT, broken_boot, 0, SoundFw::BAD_DATA},
        {"an aborted transfer", Kind::SAMPLE, std::vector<u8>(64, 1), 16, 16},
    };
    for (const Case& c : cases) {
        // A new rig for each case, so the list of deleted ids holds this failure alone.
        Rig r;
        EXPECT_EQ(r.upload(5, c.kind, 0, c.bytes, nullptr, c.dma_status), c.status) << c.what;
        // Exactly one delete: the host must get its object back, and not twice. The checks below
        // look for traces in the firmware's own tables.
        EXPECT_EQ(r.host.deleted, (std::vector<u16>{5})) << c.what;
        EXPECT_FALSE(r.fw.module_object(5)) << c.what;
        EXPECT_EQ(r.fw.object_busy(5), 0) << c.what;
        EXPECT_EQ(r.fw.free_slot(Kind::TUNE), 0) << c.what;
        EXPECT_EQ(r.fw.free_slot(Kind::SAMPLE), 0) << c.what;
        EXPECT_TRUE(r.fw.module().mods.empty()) << c.what;
        EXPECT_TRUE(r.fw.module().boot_images.empty()) << c.what;
    }
}

TEST(SoundFwModule, ObjectKindsHaveTheirLimits) {
    Rig r;
    // The uploads are started but not finished, so pending images already count towards the limit.
    for (u16 id = 1; id <= SoundFwModule::MAX_BOOT_IMAGES; ++id)
        ASSERT_EQ(r.fw.upload_object(id, 64, Kind::BOOT, 0), 0);
    EXPECT_EQ(r.fw.upload_object(100, 64, Kind::BOOT, 0), SoundFw::NO_ROOM);
    // The limit belongs to boot images alone. Id 100 also has to be unused after the refusal, or
    // create_object would now give 3.
    EXPECT_EQ(r.fw.upload_object(100, 64, Kind::MOD, 0), 0);
}

TEST(SoundFwModule, ModPlaysOnBusFiveWithItsEvents) {
    Rig r;
    ASSERT_EQ(r.upload(7, Kind::MOD, 0, song_module()), 0);
    r.fw.set_capture(true, 5);
    // Set before the start, so the first captured sample already has the lower volume.
    r.fw.module().mod_volume = 128;
    r.fw.start_mod(7, 0, 0, 0, 0, 0, 0x3C);
    r.fw.run(2);
    // Instrument 1 at full volume on channel 0: 100 / 128 on the left.
    const float gain = 128 * 0.25f / 255;
    const auto& capture = r.fw.capture();
    // Two samples, each a left and a right value. Channel 0 plays on the left only, so the right
    // stays 0.
    ASSERT_EQ(capture.size(), 4u);
    // 100 / 128 is 0.78125 and the gain about 0.1255, which makes the left value about 3,212.
    EXPECT_NEAR(capture[0], 100.0f / 128 * gain * 32767, 1);
    EXPECT_EQ(capture[1], 0);

    auto positions = r.events_of(SoundFw::EV_MOD_POSITION);
    ASSERT_EQ(positions.size(), 1u);
    EXPECT_EQ(positions[0].tag, 0x3C);
    EXPECT_EQ(positions[0].payload, (std::vector<u8>{7, 0, 0, 0}));  // id, position, pattern
    // A row lasts 6 ticks of 20 ms, so the 64 rows of the first pattern take 7,680 ms. The extra
    // 10 ms step safely into the second position.
    r.run_ms(64 * 120 + 10);
    positions = r.events_of(SoundFw::EV_MOD_POSITION);
    ASSERT_EQ(positions.size(), 2u);
    EXPECT_EQ(positions[1].payload, (std::vector<u8>{7, 0, 1, 1}));

    // Removing the playing module stops the player.
    r.fw.remove_object(7);
    EXPECT_EQ(r.fw.module().mod.state(), ModPlayer::STOPPED);
    // A player stopped by removal has not reached its end, so no ended event may follow.
    EXPECT_TRUE(r.events_of(SoundFw::EV_MOD_ENDED).empty());
}

TEST(SoundFwModule, ModDurationFadesAndEnds) {
    Rig r;
    ASSERT_EQ(r.upload(7, Kind::MOD, 0, song_module()), 0);
    r.fw.set_capture(true, 5);
    // Duration 100 ms and fade 50 ms: the level holds until 50 ms and then falls in a straight
    // line to 0 at 100 ms.
    r.fw.start_mod(7, 0, 0, 0, 100, 50, 0x11);
    r.run_ms(200);
    const auto& capture = r.fw.capture();
    const float full = 100.0f / 128 * 0.25f * 32767;
    // The capture alternates left and right, so sample n has its left value at 2 * n.
    auto left = [&](u32 sample) { return capture[2 * sample]; };
    EXPECT_NEAR(left(10), full, 1);
    EXPECT_NEAR(left(49 * 48), full, 1);          // before the fade
    EXPECT_NEAR(left(75 * 48 - 1), full / 2, 1);  // halfway through it
    // Samples count from 0, so 4,799 is the 4,800th and completes the 100 ms. It must already be
    // silent.
    EXPECT_EQ(left(100 * 48 - 1), 0);             // the sample that reaches the duration
    EXPECT_EQ(left(100 * 48), 0);
    EXPECT_EQ(r.fw.module().mod.state(), ModPlayer::ENDED);
    const auto ended = r.events_of(SoundFw::EV_MOD_ENDED);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].tag, 0x11);
    // The object id in two bytes, then the 100 ms played in four, low byte first.
    EXPECT_EQ(ended[0].payload, (std::vector<u8>{7, 0, 100, 0, 0, 0}));
}

TEST(SoundFwModule, ASongThatEndsAtOnceIsReportedOnce) {
    Rig r;
    ModFile f;
    // Speed 0 on the first row ends the song, so start_mod itself reaches the end before a sample
    // is rendered.
    f.at(0, 0, 0) = {0, 0, 0xF, 0};
    ASSERT_EQ(r.upload(3, Kind::MOD, 0, f.bytes()), 0);
    r.fw.start_mod(3, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(r.fw.module().mod.state(), ModPlayer::ENDED);
    // Runs on past the end, where a player that reported its state on each tick would add more
    // events.
    r.run_ms(5);
    const auto ended = r.events_of(SoundFw::EV_MOD_ENDED);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].payload, (std::vector<u8>{3, 0, 0, 0, 0, 0}));
}

TEST(SoundFwModule, EventsCarryObjectIdsAndTags) {
    Rig r;
    // An id with two different bytes shows their order in the payload: 0x02 comes before 0x01.
    ASSERT_EQ(r.upload(0x0102, Kind::TUNE, 4, test::SidFile{}.bytes()), 0);
    SoundFwModule& m = r.fw.module();
    // The tags are written straight into the module's state, each with its own value, so a tag
    // taken from the wrong place is recognised.
    m.tune_tag = 0x21;
    m.voice_tags[9] = 0x22;
    m.low_water_tag = 0x23;
    m.stream_ids = {0x0301, 0x0302};
    m.stream_tags = {0x24, 0x25};
    m.link_tags = {0x26, 0x27};
    struct Case {
        u8 type, tag;
        std::vector<u8> payload;
        u8 want_tag, want_status;
        std::vector<u8> want;
    };
    // The second value is the number the firmware knows, such as a slot, voice or stream, and the
    // module swaps in the tag and id kept for it. Stream 1 becomes tag 0x25 and id 0x0302. Stream
    // 2 does not exist and gets tag 0 and id 0, and type 200 keeps its payload unchanged.
    const Case cases[] = {
        {32, 4, {1, 0}, 0x21, 0, {0x02, 0x01, 1, 0}},
        {34, 4, {0x34, 0x12}, 0x21, 64, {0x02, 0x01, 0x34, 0x12}},
        {49, 9, {5, 255}, 0x22, 0, {9, 5, 255}},
        {65, 0, {3, 0, 4}, 0x23, 0, {3, 0, 4}},
        {80, 1, {9}, 0x25, 0, {0x02, 0x03, 9}},
        {84, 2, {9}, 0, 0, {0, 0, 9}},
        {200, 5, {1}, 0, 0, {1}},
    };
    for (const Case& c : cases) {
        r.host.events.clear();
        r.fw.post_event(c.type, c.tag, c.payload);
        ASSERT_EQ(r.host.events.size(), 1u) << int{c.type};
        EXPECT_EQ(r.host.events[0].tag, c.want_tag) << int{c.type};
        EXPECT_EQ(r.host.events[0].status, c.want_status) << int{c.type};
        EXPECT_EQ(r.host.events[0].payload, c.want) << int{c.type};
    }
    // Upload results are kept for the module's own DMA-done record.
    r.host.events.clear();
    r.fw.post_event(SoundFw::EV_UPLOAD_DONE, 1, std::vector<u8>{'0', 0});
    r.fw.post_event(SoundFw::EV_BLOB_INSTALLED, 0, std::vector<u8>{0, 1, 1});
    EXPECT_TRUE(r.host.events.empty());
    // Still the payload of the first event, so the blob event was held back without replacing it.
    EXPECT_EQ(m.last_upload, (std::vector<u8>{'0', 0}));
}

TEST(SoundFwModule, AStreamLinkRemovesTheRingThatRanOut) {
    Rig r;
    u32 offset = 0;
    // The ring is created at the host and then entered by hand in the firmware's map. Both sides
    // must know it for the removal to be visible in each.
    ASSERT_EQ(r.host.create_object(0x31, 256, offset), 0);
    r.fw.module().objects[0x31] = {Kind::STREAM, 0, offset, 256, false};
    r.fw.module().stream_ids = {0x31, 0x32};
    r.fw.module().link_tags[0] = 0x44;
    // Stream 1 takes over from stream 0, which the payload names. The event lists the new ring's
    // id, then the old one's, under the tag kept for stream 0.
    r.fw.post_event(83, 1, std::vector<u8>{0});
    ASSERT_EQ(r.host.events.size(), 1u);
    EXPECT_EQ(r.host.events[0].tag, 0x44);
    EXPECT_EQ(r.host.events[0].payload, (std::vector<u8>{0x32, 0, 0x31, 0}));
    EXPECT_EQ(r.host.deleted, (std::vector<u16>{0x31}));
    // 0 can mark a stream without a ring because create_object refuses it as an id.
    EXPECT_EQ(r.fw.module().stream_ids[0], 0);
}

TEST(SoundFwModule, AToneEndsWithTheTagOfItsCommand) {
    Rig r;
    r.fw.module().pending_tone_tag = 0x51;
    // start_tone must copy the pending tag here; reading it when the tone ends would find the
    // later 0x52.
    r.fw.start_tone(440, 1, 100);
    r.fw.module().pending_tone_tag = 0x52;  // a later command that has not started a tone
    r.run_ms(2);
    const auto ended = r.events_of(SoundFw::EV_TONE_ENDED);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].tag, 0x51);
}

TEST(SoundFwModule, InstrumentsNameSampleObjects) {
    Rig r;
    // Rate and flags belong to the slot and are set before the upload, which has no arguments for
    // them.
    r.fw.sample(3).rate = 8000;
    r.fw.sample(3).flags = 1;  // signed
    ASSERT_EQ(r.upload(0x40, Kind::SAMPLE, 3, std::vector<u8>(600, 0x80)), 0);
    std::vector<u8> wave(SoundFw::WAVE_INSTRUMENT_BYTES, 0);
    ASSERT_TRUE(r.fw.define_instrument(1, SoundFw::INSTRUMENT_WAVE, wave));
    const u8 note[7] = {1, 200, 128, 0, 0, 0, 0};
    u8 handle = 0;
    EXPECT_EQ(r.fw.play_note(note, handle), SoundFw::NO_OBJECT);  // no sample object named yet

    r.fw.module().instrument_samples[1] = 0x40;
    ASSERT_EQ(r.fw.play_note(note, handle), 0);
    // Signed module bytes reach wave RAM flipped, and 0 becomes 1.
    ASSERT_FALSE(r.port.ram_writes.empty());
    // Flipping the top bit turns 0x80 into 0, which is then raised to 1.
    EXPECT_EQ(r.port.ram_writes.back().bytes[0], 1);

    // Removing the sample releases its note without an event.
    r.host.events.clear();
    r.fw.remove_object(0x40);
    // Wave voices are numbered after the SID voices, so this is the first of them.
    EXPECT_EQ(r.fw.voice(SoundFw::SID_VOICES).state, SoundFw::VOICE_FREE);
    EXPECT_EQ(r.fw.resident_samples(), 0u);
    EXPECT_FALSE(r.fw.sample_span(3).used);
    r.run_ms(2);
    EXPECT_TRUE(r.host.events.empty());
    // The instrument still names object 0x40, so each note has to look the object up again and
    // find it gone.
    EXPECT_EQ(r.fw.play_note(note, handle), SoundFw::NO_OBJECT);
}

TEST(SoundFwModule, BootImagesPlayFromTheirObjects) {
    Rig r;
    const std::vector<u8> image(bootsound::IMAGE, bootsound::IMAGE + bootsound::IMAGE_SIZE);
    ASSERT_EQ(r.upload(0x60, Kind::BOOT, 0, image), 0);
    r.fw.play_boot_object(0x60);
    EXPECT_TRUE(r.fw.boot_playing());
    EXPECT_EQ(r.fw.module().boot_playing, 0x60);
    r.fw.remove_object(0x60);
    EXPECT_FALSE(r.fw.boot_playing());
    // The id is cleared together with the playback, so it cannot refer to a later object given the
    // same number.
    EXPECT_EQ(r.fw.module().boot_playing, 0);
}

TEST(SoundFwModule, ResetsForgetWhatTheyMust) {
    Rig r;
    ASSERT_EQ(r.upload(1, Kind::MOD, 0, song_module()), 0);
    // Left unfinished on purpose: the resets below treat it differently from the completed object
    // 1.
    ASSERT_EQ(r.fw.upload_object(2, 64, Kind::SAMPLE, 0), 0);  // its DMA never ends
    r.fw.begin_batch(0, 100);
    r.fw.start_mod(1, 0, 0, 0, 0, 0, 0);

    // An abort stops the player but keeps the objects, even the one still uploading.
    r.fw.module_abort();
    EXPECT_EQ(r.fw.module().mod.state(), ModPlayer::STOPPED);
    EXPECT_TRUE(r.fw.module_object(2));

    r.fw.module().mod_volume = 9;
    r.fw.module_reset();
    // A reset deletes only the unfinished upload and frees the batch; the finished module stays.
    EXPECT_EQ(r.host.deleted, (std::vector<u16>{2}));
    EXPECT_FALSE(r.fw.span_of(SoundFw::KIND_BATCH, 0)->used);
    EXPECT_TRUE(r.fw.module_object(1));
    EXPECT_EQ(r.fw.module().mod_volume, 255);  // a mixer volume

    r.fw.module().tune_tag = 5;
    r.fw.module_soft_reset();
    EXPECT_TRUE(r.fw.module().objects.empty());
    EXPECT_TRUE(r.fw.module().mods.empty());
    EXPECT_EQ(r.fw.module().tune_tag, 0);
    // The tags are cleared without shrinking the table, which is still indexed by song afterwards.
    EXPECT_EQ(r.fw.module().song_tags.size(), 1024u);
}

TEST(SoundFwModule, InstrumentBatchesLandInTheTopOfMemory) {
    Rig r;
    // Two records: a wave instrument and a bad one.
    std::vector<u8> batch = {12, SoundFw::INSTRUMENT_WAVE};
    batch.resize(2 + SoundFw::WAVE_INSTRUMENT_BYTES, 0);
    batch.insert(batch.end(), {2, 9, 0});
    r.fw.begin_batch(40, static_cast<u32>(batch.size()));
    const auto& [id, segments] = r.host.sends.back();
    // A batch belongs to no object, so it is sent under id 0 to a fixed area at the end of memory.
    EXPECT_EQ(id, 0);
    const u32 top = static_cast<u32>(r.host.memory.size() - SoundFwModule::BATCH_AREA);
    EXPECT_EQ(segments[0], top | u64{batch.size()} << 32);
    std::copy(batch.begin(), batch.end(), r.host.memory.begin() + top);
    u8 status = 0;
    std::vector<u8> extra;
    r.fw.upload_done(SoundFw::KIND_BATCH, 0, status, extra);
    // The bad record fails the batch but does not undo the one before it, so the count is 1 and
    // instrument 40 stays defined.
    EXPECT_EQ(status, SoundFw::BAD_DATA);
    EXPECT_EQ(extra, (std::vector<u8>{1}));  // one instrument defined
    EXPECT_EQ(r.fw.instrument(40).type, SoundFw::INSTRUMENT_WAVE);
}

}  // namespace
}  // namespace qze::emu
