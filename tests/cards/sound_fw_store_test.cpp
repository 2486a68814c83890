#include <gtest/gtest.h>

#include "core/crc32.h"
#include "tests/cards/sid_files.h"
#include "tests/cards/sound_fw_fakes.h"

namespace qze::emu {
namespace {

using test::FakeSoundHost;
using test::FakeSoundPort;
using test::FwRecord;
using test::FwRig;
using test::le_bytes;
using test::SidFile;
using Span = SoundFw::Span;

std::vector<u8> tune_payload(u8 slot, u8 song, u8 flags = 0, u32 duration = 0, u16 fade = 0) {
    std::vector<u8> p{slot, song, flags};
    for (u8 b : le_bytes(duration, 4)) p.push_back(b);
    for (u8 b : le_bytes(fade, 2)) p.push_back(b);
    return p;
}

TEST(SoundFwStore, PlacementIsFirstFit) {
    FakeSoundPort port;
    FakeSoundHost host;
    std::vector<u8> memory(1000);
    SoundFw fw(port, memory.data(), memory.size(), host);
    fw.tune_span(0) = Span{.used = true, .offset = 0, .length = 100};
    fw.tune_span(1) = Span{.used = true, .offset = 200, .length = 100};
    struct Case {
        u64 size;
        bool found;
        u64 offset;
    } cases[] = {{100, true, 100}, {101, true, 300}, {700, true, 300}, {701, false, 0}};
    for (const Case& c : cases) {
        u64 offset = 0;
        EXPECT_EQ(fw.find_store_space(c.size, offset), c.found) << c.size;
        if (c.found) {
            EXPECT_EQ(offset, c.offset) << c.size;
        }
    }
    u64 offset = 0;
    EXPECT_TRUE(fw.find_store_space(101, offset, &fw.tune_span(1)));
    EXPECT_EQ(offset, 100u) << "the span being replaced counts as free";

    host.free = 4321;
    EXPECT_EQ(fw.store_free(), 4321u) << "the module knows its free memory";

    FwRig r;
    r.fw.sample_span(7) = Span{.used = true, .offset = 5000, .length = 3000};
    EXPECT_EQ(r.fw.store_free(), r.fw.store_length() - 3000);
}

TEST(SoundFwStore, TuneUploadFinishesWithItsSummary) {
    SidFile three;
    three.songs = 3;
    three.start_song = 2;
    three.speed = 0x2;   // song 2 on the CIA timer
    three.flags = 0x08;  // NTSC
    SidFile stereo;
    stereo.magic = "RSID";
    stereo.version = 3;
    stereo.play = 0;
    stereo.second_sid = 0x50;  // $D500
    struct Case {
        SidFile file;
        std::vector<u8> summary;
    } cases[] = {
        {three, {3, 0, 2, 0, 2, 1, 2}},
        {stereo, {1, 0, 1, 0, 0, 2, 1}},
    };
    for (const Case& c : cases) {
        FwRig r;
        const std::vector<u8> file = c.file.bytes();
        ASSERT_EQ(r.upload(SoundFw::KIND_TUNE, 1, file), 0);
        EXPECT_TRUE(r.fw.upload_done());
        auto events = r.records();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].type, 16);
        EXPECT_EQ(events[0].tag, 0x5A);
        std::vector<u8> expected{' ', 0};
        expected.insert(expected.end(), c.summary.begin(), c.summary.end());
        EXPECT_EQ(events[0].payload, expected);
        const Span& span = r.fw.tune_span(1);
        EXPECT_TRUE(span.used);
        EXPECT_FALSE(span.pending);
        EXPECT_EQ(span.crc, crc32(file));
        EXPECT_TRUE(r.fw.tune(1).has_value());
        EXPECT_FALSE(r.fw.write_data_byte(0)) << "no transfer is open";
    }

    FwRig r;
    ASSERT_EQ(r.upload(SoundFw::KIND_TUNE, 2, std::vector<u8>(130, 0x41)), 0);
    auto events = r.records();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload, (std::vector<u8>{' ', 6}));
    EXPECT_FALSE(r.fw.tune_span(2).used);
    EXPECT_FALSE(r.fw.tune(2).has_value());
}

TEST(SoundFwStore, OneUploadAtATimeAndCancelFreesItsSpan) {
    FwRig r;
    Span& span = r.fw.tune_span(0);
    ASSERT_EQ(r.fw.begin_upload(SoundFw::KIND_TUNE, 1, 0, 1000, span), 0);
    for (int i = 0; i < 600; ++i) EXPECT_TRUE(r.fw.write_data_byte(1));
    EXPECT_EQ(r.fw.transfer().expected, 400u);
    EXPECT_EQ(r.fw.check_upload(10, r.fw.tune_span(1)), SoundFw::UPLOAD_STATE);
    EXPECT_EQ(r.fw.begin_upload(SoundFw::KIND_TUNE, 1, 1, 10, r.fw.tune_span(1)), SoundFw::UPLOAD_STATE);
    EXPECT_TRUE(span.pending);
    r.fw.cancel_transfer();
    EXPECT_FALSE(span.used);
    EXPECT_FALSE(r.fw.write_data_byte(1));
    EXPECT_EQ(r.fw.check_upload(r.fw.store_length(), span), 0);
    EXPECT_EQ(r.fw.check_upload(r.fw.store_length() + 1, span), SoundFw::NO_ROOM);
}

std::vector<u8> sid_step(u16 ms, u32 frequency = 0x1000, std::int16_t slide = 0) {
    std::vector<u8> s = le_bytes(ms, 2);
    s.push_back(0x41);
    for (u8 b : le_bytes(frequency, 3)) s.push_back(b);
    for (u8 b : {0x00, 0x08, 0x00, 0xF0}) s.push_back(b);
    for (u8 b : le_bytes(static_cast<u16>(slide), 2)) s.push_back(b);
    s.push_back(0);
    return s;
}

TEST(SoundFwStore, InstrumentBatchDefinesUntilABadRecord) {
    std::vector<u8> wave = {12, 1, 5, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    std::vector<u8> sid = {16, 0, 1, 255};
    for (u8 b : sid_step(10)) sid.push_back(b);
    struct Case {
        std::vector<std::vector<u8>> records;
        u8 status;
        u8 defined;
    } cases[] = {
        {{wave, sid}, 0, 2},
        {{wave, sid, {0}}, 6, 2},
        {{wave, {3, 0, 1, 2}}, 6, 1},  // a SID definition of the wrong length
        {{sid, {12, 1, 5, 0}}, 6, 1},  // runs past the end
    };
    for (const Case& c : cases) {
        FwRig r;
        std::vector<u8> batch;
        for (const auto& rec : c.records) batch.insert(batch.end(), rec.begin(), rec.end());
        ASSERT_EQ(r.upload(SoundFw::KIND_BATCH, 10, batch), 0);
        auto events = r.records();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].payload, (std::vector<u8>{'2', c.status, c.defined}));
        EXPECT_NE(r.fw.instrument(10).type, SoundFw::INSTRUMENT_EMPTY);
        EXPECT_EQ(r.fw.instrument(10 + c.defined).type, SoundFw::INSTRUMENT_EMPTY);
    }
}

TEST(SoundFwStore, SampleUploadConvertsBytesForTheWaveChip) {
    struct Case {
        u8 flags;
        std::vector<u8> in;
        std::vector<u8> out;
    } cases[] = {
        {0, {0x00, 0x80, 0xFF}, {0x01, 0x80, 0xFF}},
        {1, {0x00, 0x80, 0x7F}, {0x80, 0x01, 0xFF}},  // signed: the top bit flips
        {3, {0x80, 0x00}, {0x00, 0x80}},              // zero bytes kept
    };
    for (const Case& c : cases) {
        FwRig r;
        r.fw.sample(4).flags = c.flags;
        ASSERT_EQ(r.upload(SoundFw::KIND_SAMPLE, 4, c.in), 0);
        const Span& span = r.fw.sample_span(4);
        EXPECT_EQ(std::vector<u8>(r.fw.store() + span.offset, r.fw.store() + span.offset + span.length), c.out);
        EXPECT_TRUE(r.fw.sample(4).ready);
    }
    struct Loop {
        u32 start, end, kept_start, kept_end;
    } loops[] = {{10, 100, 10, 100}, {10, 101, 0, 0}, {50, 50, 0, 0}, {60, 50, 0, 0}};
    for (const Loop& l : loops) {
        FwRig r;
        r.fw.sample(1).loop_start = l.start;
        r.fw.sample(1).loop_end = l.end;
        ASSERT_EQ(r.upload(SoundFw::KIND_SAMPLE, 1, std::vector<u8>(100, 0x90)), 0);
        EXPECT_EQ(r.fw.sample(1).loop_start, l.kept_start);
        EXPECT_EQ(r.fw.sample(1).loop_end, l.kept_end);
    }
}

TEST(SoundFwStore, LoadTuneNeedsRoomInTheStore) {
    FwRig r;
    r.fw.tune_span(0) = Span{.used = true, .offset = 0, .length = r.fw.store_length() - 10 * 1024};
    SidFile big;
    big.code.resize(11 * 1024, 0xEA);
    std::string error;
    EXPECT_EQ(r.fw.load_tune(big.bytes(), 0, error), SoundFw::NO_ROOM);
    EXPECT_EQ(error, "the card's store is full");
    EXPECT_FALSE(r.fw.tune_span(3).used);
    EXPECT_FALSE(r.fw.tune(3).has_value());

    SidFile small;
    error.clear();
    EXPECT_EQ(r.fw.load_tune(small.bytes(), 0, error), 0) << error;
    const Span& span = r.fw.tune_span(3);
    EXPECT_EQ(span.offset, r.fw.store_length() - 10 * 1024);
    EXPECT_EQ(span.crc, crc32(small.bytes()));

    EXPECT_EQ(r.fw.load_tune(std::vector<u8>(117, 0), 0, error), SoundFw::BAD_DATA);
    EXPECT_EQ(error, "not a .sid file (no PSID or RSID header)");
}

TEST(SoundFwStore, PlaySongChoosesAndChecksTheSong) {
    FwRig r;
    std::string error;
    EXPECT_EQ(r.fw.play_song(1, error), SoundFw::ABSENT);
    EXPECT_EQ(error, "no tune");

    SidFile three;
    three.songs = 3;
    three.start_song = 2;
    ASSERT_EQ(r.fw.load_tune(three.bytes(), 0, error), 0) << error;
    EXPECT_EQ(r.fw.tune_player().song, 2) << "song 0 is the start song";
    EXPECT_EQ(r.fw.tune_player().slot, 3);
    struct Case {
        u32 song;
        u8 status;
        const char* error;
        u16 playing;
    } cases[] = {{3, 0, "", 3}, {0, 0, "", 2}, {4, 2, "it has 3 songs", 2}, {256, 2, "it has 3 songs", 2}};
    for (const Case& c : cases) {
        error.clear();
        EXPECT_EQ(r.fw.play_song(c.song, error), c.status) << c.song;
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(r.fw.tune_player().song, c.playing);
    }
    EXPECT_EQ(r.port.starts.size(), 3u);
}

TEST(SoundFwStore, TuneEventsFollowThePlayCalls) {
    FwRig r;
    SidFile with_play;
    SidFile no_play;
    no_play.play = 0;
    ASSERT_EQ(r.upload(SoundFw::KIND_TUNE, 0, with_play.bytes()), 0);
    ASSERT_EQ(r.upload(SoundFw::KIND_TUNE, 1, no_play.bytes()), 0);
    r.records();

    EXPECT_EQ(r.fw.start_tune(tune_payload(1, 0)), 0);
    auto events = r.records();
    ASSERT_EQ(events.size(), 1u) << "no play routine: started at once";
    EXPECT_EQ(events[0].type, 32);
    EXPECT_EQ(events[0].tag, 1);
    EXPECT_EQ(events[0].payload, (std::vector<u8>{1, 0}));
    EXPECT_EQ(r.fw.tune_player().state, SoundFw::TUNE_PLAYING);

    EXPECT_EQ(r.fw.start_tune(tune_payload(0, 1)), 0);
    EXPECT_EQ(r.port.stops, 1u) << "the running tune stops first";
    EXPECT_EQ(r.fw.tune_player().state, SoundFw::TUNE_STARTING);
    r.run_ms(9'999);
    EXPECT_TRUE(r.records().empty());
    r.run_ms(1);
    events = r.records();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, 33);
    EXPECT_EQ(events[0].payload, le_bytes(10'000, 4));

    r.port.calls = 1;
    r.run_ms(1);
    events = r.records();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, 32);
    EXPECT_EQ(events[0].payload, (std::vector<u8>{1, 0}));
    r.run_ms(2'000);
    events = r.records();
    ASSERT_EQ(events.size(), 1u) << "once started, 2 s without a call is a stall";
    EXPECT_EQ(events[0].type, 33);
    EXPECT_EQ(r.fw.tune_player().state, SoundFw::TUNE_STALLED);
    r.port.calls = 2;
    r.run_ms(1);
    EXPECT_TRUE(r.records().empty());
    EXPECT_EQ(r.fw.tune_player().state, SoundFw::TUNE_PLAYING);

    r.port.stopped = true;
    r.port.stop_address = 0x1234;
    r.run_ms(1);
    events = r.records();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, 34);
    EXPECT_EQ(events[0].payload, (std::vector<u8>{0x34, 0x12}));
    EXPECT_EQ(r.fw.tune_player().state, SoundFw::TUNE_CRASHED);
    EXPECT_EQ(r.fw.tune_player().chips, 0);
}

TEST(SoundFwStore, StartTuneChecksItsArgumentsAndForcesTheClock) {
    FwRig r;
    SidFile ntsc;
    ntsc.flags = 0x08;
    ASSERT_EQ(r.upload(SoundFw::KIND_TUNE, 0, SidFile{}.bytes()), 0);
    ASSERT_EQ(r.upload(SoundFw::KIND_TUNE, 1, ntsc.bytes()), 0);
    struct Case {
        std::vector<u8> payload;
        u8 status;
        bool ntsc;
    } cases[] = {
        {tune_payload(0, 0), 0, false},    {tune_payload(0, 0, 2), 0, true},  {tune_payload(1, 0), 0, true},
        {tune_payload(1, 0, 1), 0, false}, {tune_payload(1, 0, 3), 2, false}, {tune_payload(4, 0), 2, false},
        {tune_payload(2, 0), 3, false},    {tune_payload(0, 2), 2, false},
    };
    for (const Case& c : cases) {
        const size_t starts = r.port.starts.size();
        EXPECT_EQ(r.fw.start_tune(c.payload), c.status);
        if (c.status == 0) {
            ASSERT_EQ(r.port.starts.size(), starts + 1);
            EXPECT_EQ(r.port.starts.back().ntsc, c.ntsc);
            EXPECT_EQ(r.fw.tune_player().ntsc, c.ntsc);
        } else {
            EXPECT_EQ(r.port.starts.size(), starts);
        }
    }
}

TEST(SoundFwStore, PauseAndResumeKeepTheState) {
    FwRig r;
    ASSERT_EQ(r.upload(SoundFw::KIND_TUNE, 0, SidFile{}.bytes()), 0);
    r.records();
    EXPECT_EQ(r.fw.pause_tune(), SoundFw::WRONG_STATE);
    ASSERT_EQ(r.fw.start_tune(tune_payload(0, 0)), 0);
    EXPECT_EQ(r.fw.resume_tune(), SoundFw::WRONG_STATE);
    EXPECT_EQ(r.fw.pause_tune(), 0);
    EXPECT_EQ(r.fw.tune_player().state, SoundFw::TUNE_PAUSED);
    EXPECT_EQ(r.fw.pause_tune(), SoundFw::WRONG_STATE);
    r.run_ms(20'000);
    EXPECT_TRUE(r.records().empty()) << "a paused tune is not watched";
    EXPECT_EQ(r.fw.resume_tune(), 0);
    EXPECT_EQ(r.fw.tune_player().state, SoundFw::TUNE_STARTING);
    EXPECT_EQ(r.port.pauses, (std::vector<bool>{true, false}));
}

// Runs a tune of one SID on an alternating SID input; returns bus 0's left samples.
std::vector<std::int16_t> tune_bus(u32 duration, u16 fade, u32 ms) {
    FwRig r;
    r.port.rate = 48'000;
    SidFile file;
    file.play = 0;
    EXPECT_EQ(r.upload(SoundFw::KIND_TUNE, 0, file.bytes()), 0);
    EXPECT_EQ(r.fw.start_tune(tune_payload(0, 0, 0, duration, fade)), 0);
    r.fw.set_capture(true, 0);
    for (u64 i = 0; i < u64{ms} * 48; ++i) {
        const float v = (i & 1) ? 0.5f : -0.5f;
        r.port.sid_frame(v, 0);
        r.fw.tick();
    }
    std::vector<std::int16_t> left;
    for (size_t i = 0; i < r.fw.capture().size(); i += 2) left.push_back(r.fw.capture()[i]);
    return left;
}

TEST(SoundFwStore, ATuneFadesOverItsLastSecondAndEndsWithEvent35) {
    const auto plain = tune_bus(0, 0, 4'600);
    const auto faded = tune_bus(5'000, 1'000, 4'600);
    for (u32 ms : {3'900u, 4'250u, 4'500u}) {
        const size_t i = ms * 48 + 100;
        // The upload took one sample, so housekeeping has run ms + 2 times by then.
        const double expected = ms < 4'000 ? 1.0 : (5'000.0 - (ms + 2)) / 1'000.0;
        EXPECT_NEAR(double(faded[i]) / plain[i], expected, 2e-3) << ms;
    }

    FwRig r;
    SidFile file;
    file.play = 0;
    ASSERT_EQ(r.upload(SoundFw::KIND_TUNE, 0, file.bytes()), 0);
    ASSERT_EQ(r.fw.start_tune(tune_payload(0, 0, 0, 5'000, 1'000)), 0);
    r.records();
    r.run_ms(4'999);
    EXPECT_TRUE(r.records().empty());
    r.run_ms(1);
    auto events = r.records();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, 35);
    EXPECT_EQ(events[0].payload, le_bytes(5'000, 4));
    EXPECT_EQ(r.fw.tune_player().state, SoundFw::TUNE_FINISHED);
    EXPECT_EQ(r.port.stops, 1u);
}

TEST(SoundFwStore, ModuleModeHandsEventsToTheHost) {
    FakeSoundPort port;
    FakeSoundHost host;
    std::vector<u8> memory(SoundFw::STORE_UNIT);
    SoundFw fw(port, memory.data(), memory.size(), host);
    EXPECT_EQ(fw.tune_slots(), 256u);
    EXPECT_EQ(fw.sample_slots(), 4096u);
    fw.set_event_mask(0);
    fw.module().tone_tag = 9;
    const u8 payload[2] = {1, 2};
    fw.post_event(SoundFw::EV_TONE_ENDED, 0, payload);
    ASSERT_EQ(host.events.size(), 1u);
    EXPECT_EQ(host.events[0].type, SoundFw::EV_TONE_ENDED);
    EXPECT_EQ(host.events[0].tag, 9);
    EXPECT_EQ(host.events[0].payload, (std::vector<u8>{1, 2}));
    EXPECT_EQ(fw.events_waiting(), 0u);

    std::string error;
    EXPECT_EQ(fw.load_tune(SidFile{}.bytes(), 0, error), 0) << error;
    const Span& span = fw.tune_span(255);
    EXPECT_TRUE(span.used);
    EXPECT_EQ(span.length, SidFile{}.bytes().size());
    EXPECT_EQ(memory[0], 0) << "a loaded tune takes no place in module memory";
}

}  // namespace
}  // namespace qze::emu
