// The firmware's song player: song files, voices it holds, the timing of
// its events, pause and resume, the queue and the low-water mark.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cards/WaveChip.h"
#include "tests/cards/song_files.h"
#include "tests/cards/sound_fw_fakes.h"

namespace qze::emu {
namespace {

using test::FwRecord;
using test::FwRig;
using test::le_bytes;
using test::operator+;

constexpr u32 MS = SoundFw::SAMPLES_PER_MS;

using Bytes = std::vector<u8>;
using test::frequency;
using test::marker;
using test::note;
using test::rest;
using test::sid_track;
using test::song;
using test::tone_track;
using test::wave_track;

struct SongRig : FwRig {
    SongRig() { boot(); }
    // Uploads into a slot; the upload's event 16.
    FwRecord load(u8 slot, const Bytes& file) {
        EXPECT_EQ(upload(SoundFw::KIND_SONG, slot, file), 0);
        for (FwRecord& e : take_events())
            if (e.type == SoundFw::EV_UPLOAD_DONE) return e;
        return {};
    }
    u8 play(u8 slot, u8 mode = 0) { return command(65, {slot, mode}).status; }
    std::vector<FwRecord> events_of(u8 type) {
        std::vector<FwRecord> out;
        for (FwRecord& e : take_events())
            if (e.type == type) out.push_back(e);
        return out;
    }
    u8 control(u32 voice) { return port.sid[voice / 3][7 * (voice % 3) + 4]; }
};

TEST(SoundFwSongs, SongFilesAreCheckedWhole) {
    const Bytes good_note = note(0, 60, 1000, 500);
    Bytes version2 = song({sid_track()}, {good_note});
    version2[0] = 2;
    struct Case {
        const char* name;
        Bytes file;
        u8 status;
    } cases[] = {
        {"a song of no events", song({sid_track()}, {}), 0},
        {"notes, rest, parameters, volume, marker",
         song({sid_track(), tone_track()},
              {good_note, frequency(1, 7040, 10, 10), rest(0, 5), Bytes{0x30} + sid_track(), Bytes{0x41, 9}, marker(1, 3)}),
         0},
        {"version 2", version2, 6},
        {"no track", Bytes{1, 0, 0, 0, 0, 0, 0, 0}, 6},
        {"shorter than a header", Bytes{1, 1, 0, 0, 0, 0, 0}, 6},
        {"a track of kind 3", song({Bytes{3, 0, 0, 0, 0, 0, 0, 0}}, {}), 6},
        {"parameters cut short", Bytes{1, 1, 0, 0, 0, 0, 0, 0, 0, 0x41}, 6},
        {"a first byte above 0x5F", song({sid_track()}, {Bytes{0x60, 0}}), 6},
        {"a track not in the mask", song({sid_track()}, {note(1, 60, 10, 10)}), 6},
        {"an event cut short", song({sid_track()}, {Bytes(good_note.begin(), good_note.end() - 1)}), 6},
        {"a note longer than its delta", song({sid_track()}, {note(0, 60, 1000, 2000)}), 6},
        {"a parameter event of kind 3", song({sid_track()}, {Bytes{0x30, 3, 0, 0, 0, 0, 0, 0, 0}}), 6},
        {"a marker of 255", song({sid_track()}, {marker(0, 255)}), 6},
        {"two notes", song({sid_track()}, {good_note, good_note}), 0},
        {"bytes after the last event", song({sid_track()}, {good_note}) + Bytes{0}, 6},
    };
    // The count says two more events than are there.
    Bytes short_count = song({sid_track()}, {good_note});
    short_count[4] = 3;
    for (const Case& c : cases) {
        SongRig r;
        const FwRecord done = r.load(3, c.file);
        ASSERT_GE(done.payload.size(), 2u) << c.name;
        EXPECT_EQ(done.payload[0], '@') << c.name;
        EXPECT_EQ(done.payload[1], c.status) << c.name;
        EXPECT_EQ(r.fw.song(3).parsed, c.status == 0) << c.name;
        EXPECT_EQ(r.fw.span_of(SoundFw::KIND_SONG, 3)->used, c.status == 0) << "a bad song frees its span: " << c.name;
        EXPECT_EQ(done.payload.size(), c.status == 0 ? 6u : 2u) << c.name;
    }
    SongRig r;
    EXPECT_EQ(r.load(0, short_count).payload[1], 6) << "the count is not reached";
    const Bytes expected = Bytes{'@', 0} + le_bytes(2, 4);
    EXPECT_EQ(r.load(0, song({sid_track(), tone_track()}, {good_note, rest(1, 3)})).payload, expected);
}

TEST(SoundFwSongs, AnEmptySongEndsAtOnce) {
    SongRig r;
    r.load(0, song({sid_track()}, {}));
    ASSERT_EQ(r.play(0), 0);
    r.fw.tick();
    EXPECT_EQ(r.fw.song_player().state, SoundFw::SONG_STOPPED);
    const auto ended = r.events_of(SoundFw::EV_SONG_ENDED);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].tag, 0);
    EXPECT_EQ(ended[0].payload, le_bytes(0, 4));
    EXPECT_EQ(r.fw.voice(0).state, SoundFw::VOICE_FREE) << "the voice goes back";
}

TEST(SoundFwSongs, StartNeedsItsVoices) {
    SongRig r;
    r.load(0, song({tone_track(), tone_track()}, {}));
    EXPECT_EQ(r.play(0), SoundFw::BUSY) << "one tone generator";
    r.load(1, song({sid_track(), sid_track(), sid_track(), sid_track(), sid_track(), sid_track(), sid_track()}, {}));
    EXPECT_EQ(r.play(1), SoundFw::BUSY) << "six SID voices";
    EXPECT_EQ(r.fw.voice(0).state, SoundFw::VOICE_FREE) << "nothing taken on failure";
    r.load(2, song({wave_track(0, 69)}, {}));
    r.command(9, {});
    EXPECT_EQ(r.play(2), SoundFw::BUSY) << "the boot sound has the wave chip";
    EXPECT_EQ(r.play(5), SoundFw::ABSENT);
    EXPECT_EQ(r.command(65, {32, 0}).status, SoundFw::BAD_ARGUMENT);
    EXPECT_EQ(r.command(65, {0, 4}).status, SoundFw::BAD_ARGUMENT);

    // Voices are held: a note takes none of them.
    r.load(3, song({sid_track(), sid_track()}, {rest(0, 1'000'000), rest(1, 1'000'000)}));
    ASSERT_EQ(r.play(3), 0);
    EXPECT_EQ(r.fw.voice(0).state, SoundFw::VOICE_HELD);
    EXPECT_EQ(r.fw.voice(1).state, SoundFw::VOICE_HELD);
    const u8 one_step[15] = {1, 255, 100, 0, 0x41, 0x40, 0x1B, 0, 0, 0, 0x09, 0xA0, 0, 0, 0};
    ASSERT_TRUE(r.fw.define_instrument(1, SoundFw::INSTRUMENT_SID, one_step));
    const FwRecord n = r.command(51, {1, 200, 128, 3, 0, 0, 1});
    ASSERT_EQ(n.status, 0);
    EXPECT_EQ(r.fw.voice(2).state, SoundFw::VOICE_NOTE) << "the first voice the song left";
    // A tune cannot take a chip the song holds.
    EXPECT_EQ(r.fw.tune_player().state, SoundFw::TUNE_IDLE);
}

TEST(SoundFwSongs, SidNotesRunOnTheMicrosecondClock) {
    SongRig r;
    // A4 for 1 ms of 2 ms, then 1 kHz given by frequency for 1 ms of 1 ms.
    r.load(0, song({sid_track(0x41, 0x7A)}, {note(0, 69, 2000, 1000), frequency(0, 16'000, 1000, 1000)}));
    ASSERT_EQ(r.play(0), 0);
    EXPECT_EQ(r.port.sid[0][24] & 0x0F, 0x07) << "the track's volume";
    EXPECT_EQ(r.port.sid[0][5], 0x09);
    r.fw.tick();
    EXPECT_EQ(r.control(0), 0x41) << "gate on";
    EXPECT_EQ(r.port.frequency(0, 0), 7040ull * (1 << 20) / 985'248);
    r.fw.run(MS - 2);
    EXPECT_EQ(r.control(0), 0x41) << "1 ms after the start is 48 samples";
    r.fw.tick();
    EXPECT_EQ(r.control(0), 0x40) << "gate off after the duration";
    r.fw.run(MS);
    EXPECT_EQ(r.control(0), 0x41);
    EXPECT_EQ(r.port.frequency(0, 0), 16'000ull * (1 << 20) / 985'248);
    r.fw.run(MS);
    EXPECT_EQ(r.control(0), 0x40) << "the last note ends with the song";
    EXPECT_EQ(r.fw.song_player().state, SoundFw::SONG_STOPPED);
    const auto ended = r.events_of(SoundFw::EV_SONG_ENDED);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].payload, le_bytes(3, 4));
}

TEST(SoundFwSongs, PauseShiftsEverythingAfterIt) {
    SongRig r;
    r.load(0, song({sid_track(), tone_track()}, {note(0, 60, 10'000, 5'000), note(0, 62, 10'000, 5'000),
                                                  note(1, 81, 30'000, 20'000), note(1, 83, 1000, 1000), marker(0, 7)}));
    const u64 start_ms = r.fw.clock() / MS;
    ASSERT_EQ(r.play(0), 0);
    r.run_ms(3);
    EXPECT_EQ(r.control(0), 0x41);
    EXPECT_EQ(r.command(68, {}).status, SoundFw::WRONG_STATE) << "not paused";
    ASSERT_EQ(r.command(67, {}).status, 0);
    EXPECT_EQ(r.command(67, {}).status, SoundFw::WRONG_STATE);
    EXPECT_EQ(r.control(0), 0x40) << "silent while paused";
    r.run_ms(3000);
    FwRecord status = r.command(69, {});
    ASSERT_EQ(status.payload.size(), 24u);
    EXPECT_EQ(status.payload[0], SoundFw::SONG_PAUSED);
    EXPECT_EQ(status.payload.data()[18] | status.payload[19] << 8, 3) << "elapsed ms leave the pause out";
    ASSERT_EQ(r.command(68, {}).status, 0);
    EXPECT_EQ(r.control(0), 0x41) << "the pending note sounds again";
    r.run_ms(2);
    EXPECT_EQ(r.control(0), 0x40) << "its end moved by the pause";
    EXPECT_TRUE(r.events_of(SoundFw::EV_SONG_MARKER).empty());
    r.run_ms(15);
    const auto markers = r.events_of(SoundFw::EV_SONG_MARKER);
    ASSERT_EQ(markers.size(), 1u);
    EXPECT_EQ(markers[0].tag, 0);
    EXPECT_EQ(markers[0].payload, (Bytes{7, 0}));
    EXPECT_EQ(markers[0].time, start_ms + 3000 + 20) << "the marker came 20 ms into the song, after the pause";
    status = r.command(69, {});
    EXPECT_EQ(status.payload[0], SoundFw::SONG_PLAYING);
    EXPECT_EQ(status.payload[2], 0) << "track 0 has no notes left";
    EXPECT_EQ(status.payload[4], 1) << "track 1 has its one";
}

TEST(SoundFwSongs, TheLowWaterMarkIsPostedOnceCrossed) {
    SongRig r;
    std::vector<Bytes> events;
    for (int i = 0; i < 12; ++i) events.push_back(rest(0, 1000));
    r.load(0, song({sid_track()}, events));
    ASSERT_EQ(r.command(70, {10}).status, 0);
    ASSERT_EQ(r.play(0), 0);
    r.fw.tick();  // the first rest: 11 left
    EXPECT_TRUE(r.events_of(SoundFw::EV_SONG_LOW_WATER).empty());
    r.run_ms(1);  // 10 left
    EXPECT_TRUE(r.events_of(SoundFw::EV_SONG_LOW_WATER).empty());
    r.run_ms(1);  // 9
    auto low = r.events_of(SoundFw::EV_SONG_LOW_WATER);
    ASSERT_EQ(low.size(), 1u);
    EXPECT_EQ(low[0].payload, (Bytes{9, 0, 10}));
    r.run_ms(1);
    EXPECT_TRUE(r.events_of(SoundFw::EV_SONG_LOW_WATER).empty());
}

TEST(SoundFwSongs, TheQueuePlaysOnWithoutAGap) {
    SongRig r;
    r.load(0, song({sid_track()}, {rest(0, 2000)}));
    r.load(1, song({sid_track()}, {rest(0, 3000)}));
    r.load(2, song({sid_track()}, {rest(0, 4000)}));
    ASSERT_EQ(r.play(0), 0);
    ASSERT_EQ(r.play(1, 3), 0) << "queued, freed when done";
    ASSERT_EQ(r.play(1, 1), 0) << "queued again: gone by its turn";
    ASSERT_EQ(r.play(2, 3), 0);
    EXPECT_EQ(r.command(64, {1, 10, 0, 0}).status, SoundFw::BUSY) << "a queued slot keeps its song";
    EXPECT_EQ(r.command(64, {0, 10, 0, 0}).status, SoundFw::BUSY) << "so does the playing one";
    EXPECT_EQ(r.command(69, {}).payload[1], 3) << "queue length";
    r.run_ms(3);
    EXPECT_EQ(r.fw.song_player().current, 1);
    r.run_ms(3);
    EXPECT_EQ(r.fw.song_player().current, 2) << "the deleted one is passed over";
    EXPECT_FALSE(r.fw.song(1).parsed);
    EXPECT_TRUE(r.events_of(SoundFw::EV_SONG_ENDED).empty());
    r.run_ms(4);
    const auto ended = r.events_of(SoundFw::EV_SONG_ENDED);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].tag, 2);
    EXPECT_EQ(ended[0].payload, le_bytes(9, 4)) << "the whole chain";
    EXPECT_FALSE(r.fw.song(2).parsed) << "freed when done";
    EXPECT_TRUE(r.fw.song(0).parsed);
}

TEST(SoundFwSongs, TheQueueHoldsThirtyTwoSongs) {
    SongRig r;
    r.load(0, song({sid_track()}, {rest(0, 1000)}));
    ASSERT_EQ(r.play(0), 0);
    for (int i = 0; i < 32; ++i) ASSERT_EQ(r.play(0, 1), 0) << i;
    EXPECT_EQ(r.play(0, 1), SoundFw::BUSY);
    EXPECT_EQ(r.fw.song_player().queue.size(), 32u);
    EXPECT_EQ(r.fw.queued_total(), 33u);
}

TEST(SoundFwSongs, ToneAndWaveTracks) {
    SongRig r;
    // A sample of one rising ramp, its own note A4 at 8 kHz.
    ASSERT_EQ(r.command(48, Bytes{4} + le_bytes(256, 3) + Bytes{0} + le_bytes(8000, 2) + le_bytes(0, 3) + le_bytes(0, 3))
                  .status,
              0);
    Bytes ramp(256);
    for (u32 i = 0; i < 256; ++i) ramp[i] = static_cast<u8>(i | 1);
    for (u8 b : ramp) r.fw.write_data_byte(b);
    r.fw.tick();
    r.load(0, song({tone_track(255), wave_track(4, 57)}, {note(0, 69, 5000, 4000), note(1, 69, 5000, 4000)}));
    ASSERT_EQ(r.play(0), 0);
    r.fw.tick();
    const u32 voice = 6;
    EXPECT_EQ(r.fw.voice(voice).state, SoundFw::VOICE_HELD);
    EXPECT_EQ(r.fw.voice(voice).sample, 4);
    // A4 on a sample whose own note is A3 plays it an octave up: 16,000 Hz.
    const u32 f = r.port.wave[WaveChip::REG_FREQ_LO] | r.port.wave[WaveChip::REG_FREQ_HI] << 8;
    EXPECT_EQ(f, (16'000u << (16 - 2)) / 26'320);
    EXPECT_EQ(r.port.wave[WaveChip::REG_CONTROL], 32 + WaveChip::CONTROL_ONE_SHOT) << "the song's channel group";
    // The tone plays on the song bus.
    r.fw.set_capture(true, 1);
    r.run_ms(2);
    int peak = 0;
    for (std::int16_t v : r.fw.capture()) peak = std::max(peak, std::abs(int{v}));
    EXPECT_GT(peak, 5000);
    // The boot sound takes the wave chip: the song stops.
    ASSERT_EQ(r.command(9, {}).status, 0);
    EXPECT_EQ(r.fw.song_player().state, SoundFw::SONG_STOPPED);
    EXPECT_EQ(r.fw.voice(voice).state, SoundFw::VOICE_FREE);
}

}  // namespace
}  // namespace qze::emu
