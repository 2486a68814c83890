/*
 * Checks how the firmware turns instruments and notes into register writes for two SIDs and a
 * wavetable chip, and how it shares out voices, handles and wave RAM. Small builders pack
 * instruments and notes into the byte layouts the firmware reads, and a rig with two SID
 * instruments ready plays them by direct calls, so no command queue is involved. Time then
 * advances in milliseconds, and the tests read the fake port's registers and RAM writes together
 * with the events. Voices 0 to 5 belong to the SIDs, three to a chip, and wave notes start at
 * voice 6. A sample has to be uploaded before a note can use it.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/cards/sid_files.h"
#include "tests/cards/sound_fw_fakes.h"

namespace qze::emu {
namespace {

using test::FwRecord;
using test::FwRig;
using test::le_bytes;
using test::SidFile;

// One step of a SID instrument. Frequency is in sixteenths of a hertz, so 7040 / 16 = 440, and
// both slides are added once a millisecond. Control 0x41 is the pulse waveform with the gate on.
struct Step {
    u16 ms = 10;
    u8 control = 0x41;
    u32 frequency = 7040;  // 440 Hz
    u16 pulse = 0x800;
    std::int16_t slide = 0;
    std::int8_t pulse_slide = 0;
};

// Packs a two-byte header and 13 bytes for each step, low byte first, so a single step gives 15
// bytes. The loop byte is the index of the step to go back to, or 255 to end after the last one.
std::vector<u8> sid_instrument(const std::vector<Step>& steps, u8 loop = 255) {
    std::vector<u8> b{static_cast<u8>(steps.size()), loop};
    for (const Step& s : steps) {
        for (u8 x : le_bytes(s.ms, 2)) b.push_back(x);
        b.push_back(s.control);
        for (u8 x : le_bytes(s.frequency, 3)) b.push_back(x);
        for (u8 x : le_bytes(s.pulse, 2)) b.push_back(x);
        b.push_back(0x09);  // attack/decay
        b.push_back(0xA0);  // sustain/release
        for (u8 x : le_bytes(static_cast<u16>(s.slide), 2)) b.push_back(x);
        b.push_back(static_cast<u8>(s.pulse_slide));
    }
    return b;
}

// The times are in milliseconds. A rate of 0 plays at the sample's own rate, and a hold of 0 lasts
// until the note is stopped.
struct Wave {
    u8 sample = 0;
    u16 rate = 0;
    u8 loop = 0;
    u16 attack = 0;
    u16 hold = 0;
    u16 release = 0;
};

// Always 11 bytes; the definition check refuses a shorter block.
std::vector<u8> wave_instrument(const Wave& w) {
    std::vector<u8> b{w.sample};
    for (u8 x : le_bytes(w.rate, 2)) b.push_back(x);
    b.push_back(w.loop);
    for (u16 v : {w.attack, w.hold, w.release})
        for (u8 x : le_bytes(v, 2)) b.push_back(x);
    b.push_back(0);
    return b;
}

// Packs the 7-byte payload of a note. The parameters are ordered by how often the tests vary them,
// not as in the payload, where volume and pan come before priority. Pan 0 is fully left.
std::vector<u8> note(u8 instrument, u8 priority = 0, std::int16_t cents = 0, u8 kind = 0, u8 volume = 200,
                     u8 pan = 64) {
    std::vector<u8> p{instrument, volume, pan, priority};
    for (u8 x : le_bytes(static_cast<u16>(cents), 2)) p.push_back(x);
    p.push_back(kind);
    return p;
}

struct VoiceRig : FwRig {
    // The checks are EXPECT because an ASSERT returns from its function, which a constructor does
    // not allow.
    VoiceRig() {
        EXPECT_TRUE(fw.define_instrument(1, SoundFw::INSTRUMENT_SID, sid_instrument({Step{}})));
        EXPECT_TRUE(fw.define_instrument(2, SoundFw::INSTRUMENT_SID, sid_instrument({Step{}})));
    }
    // For notes that have to start. A test of a refused note calls play_note itself to see the
    // status.
    u8 play(const std::vector<u8>& payload) {
        u8 handle = 0;
        const u8 status = fw.play_note(payload, handle);
        EXPECT_EQ(status, 0);
        return handle;
    }
    void sample(u8 slot, u32 size, u32 rate = 8000, u32 loop_start = 0, u32 loop_end = 0) {
        std::vector<u8> bytes(size);
        // The values run from 1 to 251 and are never 0, so zero padding stands out from data. A
        // period of 251 also differs from the 256-byte page, so a copy shifted by a page does not
        // match.
        for (u32 i = 0; i < size; ++i) bytes[i] = static_cast<u8>(1 + i % 251);
        fw.sample(slot).rate = rate;
        fw.sample(slot).loop_start = loop_start;
        fw.sample(slot).loop_end = loop_end;
        ASSERT_EQ(upload(SoundFw::KIND_SAMPLE, slot, bytes), 0);
        // Takes out what the upload queued, so that later counts see the test's own events alone.
        records();
    }
};

TEST(SoundFwVoices, DefineInstrumentChecksTheDefinition) {
    // With two steps, 0 and 1 are valid places to loop to and 2 is past the end.
    auto with_loop = [](u8 loop) { return sid_instrument({Step{}, Step{}}, loop); };
    auto zero_step = sid_instrument({Step{}, Step{.ms = 0}});
    auto short_one = sid_instrument({Step{}});
    short_one.pop_back();
    struct Case {
        u8 type;
        std::vector<u8> bytes;
        bool ok;
    } cases[] = {
        {1, wave_instrument({}), true}, {1, std::vector<u8>(10), false},
        {0, with_loop(255), true},      {0, with_loop(1), true},
        {0, with_loop(2), false},       {0, zero_step, false},
        {0, short_one, false},          {0, sid_instrument(std::vector<Step>(17)), false},
        {0, {0, 255}, false},           {2, wave_instrument({}), false},
    };
    for (const Case& c : cases) {
        FwRig r;
        EXPECT_EQ(r.fw.define_instrument(9, c.type, c.bytes), c.ok) << int(c.type) << "/" << c.bytes.size();
        // Each case has a fresh rig, so a refused definition has to leave the slot empty, with no
        // half-stored instrument behind.
        EXPECT_EQ(r.fw.instrument(9).type, c.ok ? c.type : u8{SoundFw::INSTRUMENT_EMPTY});
    }
}

TEST(SoundFwVoices, PlayNoteRefusesBadArguments) {
    VoiceRig r;
    ASSERT_TRUE(r.fw.define_instrument(3, SoundFw::INSTRUMENT_WAVE, wave_instrument({.sample = 5})));
    // Kind 0 suits either instrument type, while kind 1 is refused on a wave instrument and kind 2
    // on a SID one. Priority 4 and kind 3 are out of range.
    struct Case {
        std::vector<u8> payload;
        u8 status;
    } cases[] = {
        {note(1, 4), 2},       {note(1, 0, 0, 3), 2}, {note(7), 3},
        {note(3, 0, 0, 1), 2}, {note(1, 0, 0, 2), 2},  // the kind must match the instrument
        {note(3), 3},                                  // its sample is not loaded
    };
    for (const Case& c : cases) {
        u8 handle = 99;
        EXPECT_EQ(r.fw.play_note(c.payload, handle), c.status);
        // A refusal leaves the caller's handle as it was.
        EXPECT_EQ(handle, 99);
    }
    r.sample(5, 100);
    // The sample is loaded by now; marking its span as pending is enough to make the note fail
    // again.
    r.fw.sample_span(5).pending = true;
    u8 handle = 0;
    EXPECT_EQ(r.fw.play_note(note(3), handle), SoundFw::ABSENT) << "still uploading";
}

TEST(SoundFwVoices, SidNotesTakeTheOldestOfTheirPriorityOrBelow) {
    VoiceRig r;
    // Fills all six SID voices, with instruments 1 and 2 in turn, so that voice n holds handle n +
    // 1.
    for (u8 i = 0; i < 6; ++i) EXPECT_EQ(r.play(note(i % 2 + 1)), i + 1);
    for (u32 v = 0; v < 6; ++v) EXPECT_EQ(r.fw.voice(v).handle, v + 1);
    EXPECT_EQ(r.play(note(2, 1)), 7);
    EXPECT_EQ(r.fw.voice(0).handle, 7);
    auto events = r.records();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, 49);
    EXPECT_EQ(events[0].tag, 1);
    // The first byte is the instrument of the note that was cut off, 1, and not that of the
    // newcomer, 2.
    EXPECT_EQ(events[0].payload, (std::vector<u8>{1, 1}));

    // Voice 0 now has priority 1, so the oldest note of priority 0 is the one on voice 1.
    EXPECT_EQ(r.play(note(1, 1)), 8);
    EXPECT_EQ(r.fw.voice(1).handle, 8) << "the lowest priority goes first, then the oldest";
    u8 handle = 0;
    VoiceRig h;
    for (int i = 0; i < 6; ++i) h.play(note(1, 1));
    EXPECT_EQ(h.fw.play_note(note(1, 0), handle), SoundFw::BUSY);
    EXPECT_TRUE(h.records().empty());
}

TEST(SoundFwVoices, ATuneTakesItsChipsFromTheNotes) {
    VoiceRig r;
    for (int i = 0; i < 6; ++i) r.play(note(1));
    ASSERT_EQ(r.upload(SoundFw::KIND_TUNE, 0, SidFile{}.bytes()), 0);
    r.records();
    std::vector<u8> start{0, 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(r.fw.start_tune(start), 0);
    auto events = r.records();
    ASSERT_EQ(events.size(), 3u);
    for (u8 i = 0; i < 3; ++i) {
        EXPECT_EQ(events[i].type, 49);
        EXPECT_EQ(events[i].tag, i + 1);
        // The second byte is 255 when a tune takes the voice, where a note of priority 1 gave 1.
        EXPECT_EQ(events[i].payload, (std::vector<u8>{1, 255}));
    }
    // Voices 0 to 2 are free but closed to notes while the tune holds SID 0. The oldest note on
    // SID 1 gives way instead.
    EXPECT_EQ(r.play(note(1)), 7);
    EXPECT_EQ(r.fw.voice(3).handle, 7) << "SID 0 belongs to the tune";
    EXPECT_EQ(r.fw.voice(0).state, SoundFw::VOICE_FREE);
}

TEST(SoundFwVoices, SidStepsRunAndASingleStepEnds) {
    VoiceRig r;
    // 0x49 is 0x41 with the SID's test bit, 0x08, added; the register is checked below to show
    // that the bit is dropped.
    ASSERT_TRUE(r.fw.define_instrument(5, 0, sid_instrument({Step{.ms = 5, .control = 0x49}})));
    ASSERT_TRUE(
        r.fw.define_instrument(6, 0, sid_instrument({Step{.ms = 3}, Step{.ms = 2, .frequency = 14080}}, 0)));
    r.port.sid[0][24] = 0x30;
    const u8 a = r.play(note(5));
    EXPECT_EQ(r.port.sid[0][24], 0x3F) << "volume up, filter bits kept";
    EXPECT_EQ(r.port.sid[0][4], 0x41) << "the test bit is never set";
    EXPECT_EQ(r.port.sid[0][2], 0x00);
    EXPECT_EQ(r.port.sid[0][3], 0x08);
    EXPECT_EQ(r.port.sid[0][5], 0x09);
    EXPECT_EQ(r.port.sid[0][6], 0xA0);
    r.play(note(6));
    // Four milliseconds are past the 3 ms of the first step and inside the second, whose 14080 is
    // 880 Hz.
    r.run_ms(4);
    EXPECT_EQ(r.fw.voice(1).step, 1u);
    EXPECT_EQ(r.port.frequency(0, 1), 14985);
    EXPECT_TRUE(r.records().empty());
    // At 5 ms both instruments reach the end of their last step. The looping one goes back to step
    // 0 and posts nothing, so a single event is expected.
    r.run_ms(1);
    auto events = r.records();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, 48);
    EXPECT_EQ(events[0].tag, a);
    EXPECT_EQ(events[0].payload, (std::vector<u8>{5}));
    EXPECT_EQ(r.port.sid[0][4], 0x40) << "gate off";
    r.run_ms(100);
    EXPECT_EQ(r.fw.voice(1).state, SoundFw::VOICE_NOTE) << "a looping instrument plays on";
}

TEST(SoundFwVoices, SidFrequencyIsWorkedIn64BitsAndNeverWraps) {
    // The register is about 17.03 for each hertz, rounded down: 440 Hz gives 7492. With 256 and a
    // slide of -200, one millisecond leaves 56 / 16 = 3.5 Hz, which gives 59, and the next would
    // fall below 0 and is held there.
    struct Case {
        u32 frequency;
        std::int16_t cents;
        std::int16_t slide;
        u32 ms;
        u16 expected;
    } cases[] = {
        {7040, 0, 0, 0, 7492},       {7040, 1200, 0, 0, 14985},
        {7040, -1200, 0, 0, 3746},   {5000, 0, 0, 0, 5321},  // 5000 x 2^20 is beyond 32 bits
        {0xFFFFFF, 0, 0, 0, 0xFFFF}, {0xFFFFFF, 32767, 0, 0, 0xFFFF},
        {256, 0, -200, 1, 59},       {256, 0, -200, 2, 0},  // a slide past 0 is silence, not the top pitch
        {256, 0, -200, 5, 0},
    };
    for (const Case& c : cases) {
        VoiceRig r;
        ASSERT_TRUE(r.fw.define_instrument(
            5, 0, sid_instrument({Step{.ms = 100, .frequency = c.frequency, .slide = c.slide}})));
        r.play(note(5, 0, c.cents));
        r.run_ms(c.ms);
        EXPECT_EQ(r.port.frequency(0, 0), c.expected) << c.frequency << " " << c.cents << " " << c.ms;
    }
}

TEST(SoundFwVoices, PulseSlidesStayWithin12Bits) {
    VoiceRig r;
    // 0xFF0 + 3 x 7 = 4101 is above the 12-bit limit of 4095, so the width stops at 0xFFF and does
    // not wrap to a narrow pulse.
    ASSERT_TRUE(r.fw.define_instrument(5, 0, sid_instrument({Step{.ms = 100, .pulse = 0xFF0, .pulse_slide = 7}})));
    r.play(note(5));
    r.run_ms(3);
    EXPECT_EQ(r.port.sid[0][2], 0xFF);
    EXPECT_EQ(r.port.sid[0][3], 0x0F);
}

TEST(SoundFwVoices, HandlesWrapPast255SkippingThoseInUse) {
    VoiceRig r;
    EXPECT_EQ(r.play(note(1)), 1);
    // Voice 0 keeps handle 1 throughout. The others are played on voice 1 and released at once,
    // which uses up the numbers without filling the voices.
    for (int h = 2; h <= 254; ++h) {
        EXPECT_EQ(r.play(note(1)), h);
        r.fw.release_voice(1, false);
    }
    EXPECT_EQ(r.play(note(1)), 255);
    EXPECT_EQ(r.play(note(1)), 2) << "0 is never a handle and 1 still plays";
}

TEST(SoundFwVoices, WaveNotesLoadTheirSampleAndStartTwoOscillators) {
    VoiceRig r;
    r.sample(5, 600);
    ASSERT_TRUE(r.fw.define_instrument(3, 1, wave_instrument({.sample = 5})));
    r.play(note(3, 0, 0, 0, 200, 64));
    ASSERT_EQ(r.port.ram_writes.size(), 1u);
    EXPECT_EQ(r.port.ram_writes[0].offset, 0u);
    EXPECT_EQ(r.port.ram_writes[0].bytes.size(), 1024u) << "600 bytes take 1 KB, four pages";
    EXPECT_EQ(r.port.ram_writes[0].bytes[599], 1 + 599 % 251);
    EXPECT_EQ(r.port.ram_writes[0].bytes[600], 0) << "the end of a one-shot sample";
    EXPECT_EQ(r.fw.sample(5).page, 0);
    for (u32 p = 0; p < 4; ++p) EXPECT_TRUE(r.fw.page_used(p));
    EXPECT_FALSE(r.fw.page_used(4));

    // The shift follows the size of the RAM block: 14 for 1 KB and one less for each doubling, so
    // 9 for the 32 KB sample further down.
    const u16 f = (8000u << 14) / 26320;
    EXPECT_EQ(r.port.wave[0xE1], 62);
    EXPECT_EQ(r.port.wave[0xA0], 0x02);  // one-shot, running
    // Registers come in groups of 32, one for each oscillator. The second oscillator differs in
    // its upper digit, which puts it on the other side; the two volumes make the pan.
    EXPECT_EQ(r.port.wave[0xA1], 0x12);
    // The size code is 2, as 256 << 2 = 1024; code 7 below stands for 32,768.
    EXPECT_EQ(r.port.wave[0xC0], 2 * 8 + 7);
    EXPECT_EQ(r.port.wave[0x80], 0);
    EXPECT_EQ(r.port.wave[0x00] | r.port.wave[0x20] << 8, f);
    EXPECT_EQ(r.port.wave[0x40], 200 * 191 / 255);  // pan 64 leans left
    EXPECT_EQ(r.port.wave[0x41], 200 * 64 / 255);

    r.sample(6, 40'000);
    r.sample(7, 1000, 8000, 100, 300);
    ASSERT_TRUE(r.fw.define_instrument(4, 1, wave_instrument({.sample = 6, .rate = 16000})));
    ASSERT_TRUE(r.fw.define_instrument(8, 1, wave_instrument({.sample = 7, .loop = 1})));
    r.play(note(4, 0, 1200, 2));
    ASSERT_EQ(r.port.ram_writes.size(), 2u);
    EXPECT_EQ(r.port.ram_writes[1].bytes.size(), 32'768u);
    EXPECT_EQ(r.port.ram_writes[1].bytes.back(), 1 + 32'767 % 251) << "its first 32,768 bytes";
    // A block starts at a multiple of its own size, so the 32 KB sample goes to page 128 although
    // pages 4 to 127 are free.
    EXPECT_EQ(r.port.ram_writes[1].offset, 128u * 256);
    EXPECT_EQ(r.port.wave[0xC2], 7 * 8 + 7);
    EXPECT_EQ(r.port.wave[0x02] | r.port.wave[0x22] << 8, (32000u << 9) / 26320) << "an octave up";
    r.play(note(8));
    ASSERT_EQ(r.port.ram_writes.size(), 3u);
    const auto& loop = r.port.ram_writes[2].bytes;
    ASSERT_EQ(loop.size(), 1024u);
    // The block is filled with the loop alone, repeated: bytes 100 to 299 of the sample, then 100
    // again at index 200.
    for (u32 i = 0; i < loop.size(); ++i) ASSERT_EQ(loop[i], 1 + (100 + i % 200) % 251) << i;
    EXPECT_EQ(r.port.wave[0xA4], 0x00) << "a looping sample runs free";
    EXPECT_EQ(r.fw.resident_samples(), 3u);
}

TEST(SoundFwVoices, WaveRamEvictsTheLeastRecentlyUsedIdleSample) {
    VoiceRig r;
    for (u8 s = 0; s < 5; ++s) {
        r.sample(s, 32'768);
        ASSERT_TRUE(r.fw.define_instrument(10 + s, 1, wave_instrument({.sample = s})));
    }
    // Four samples of 128 pages take up all the wave RAM, and each has a note on it, on voices 6
    // to 9.
    for (u8 s = 0; s < 4; ++s) r.play(note(10 + s));
    EXPECT_EQ(r.fw.resident_samples(), 4u);
    u8 handle = 0;
    EXPECT_EQ(r.fw.play_note(note(14), handle), SoundFw::BUSY) << "every resident sample is playing";
    r.fw.release_voice(7, false);  // the note on sample 1
    EXPECT_EQ(r.fw.play_note(note(14), handle), 0);
    EXPECT_EQ(r.fw.sample(1).page, -1);
    // The new sample takes over the 128 pages that sample 1 gave up.
    EXPECT_EQ(r.fw.sample(4).page, 128);
    EXPECT_EQ(r.fw.sample(0).page, 0) << "older, but still playing";
}

TEST(SoundFwVoices, WaveEnvelopeAndAReleaseOfZero) {
    struct Case {
        u16 attack, hold, release;
        // The attack of 4 ms gives 255 x t / 4, rounded down. In the second case the hold runs out
        // at 3 ms and the first quarter of the release comes off at once, 255 - 63 = 192, so the
        // note ends at 3 + 4 - 1 = 6.
        std::vector<u8> levels;  // left volume each ms; volume 255, pan 0
        u32 ends_at;
    } cases[] = {
        {4, 6, 0, {63, 127, 191, 255, 255, 255, 255, 255, 255}, 10},
        {0, 3, 4, {255, 255, 192, 128, 64}, 6},
        {2, 0, 0, {127, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}, 0},
    };
    for (const Case& c : cases) {
        VoiceRig r;
        r.sample(5, 100);
        ASSERT_TRUE(r.fw.define_instrument(
            3, 1,
            wave_instrument({.sample = 5, .loop = 1, .attack = c.attack, .hold = c.hold, .release = c.release})));
        const u8 handle = r.play(note(3, 0, 0, 0, 255, 0));
        EXPECT_EQ(r.port.wave[0x40], c.attack ? 0 : 255);
        for (u32 ms = 1; ms <= std::max<u32>(c.levels.size(), c.ends_at); ++ms) {
            r.run_ms(1);
            // levels has no entry for the millisecond in which the note ends, so the loop has to
            // stop before reading it.
            if (ms == c.ends_at) break;
            EXPECT_EQ(r.port.wave[0x40], c.levels[ms - 1]) << ms;
            EXPECT_EQ(r.port.wave[0x41], 0);
        }
        auto events = r.records();
        if (c.ends_at == 0) {
            EXPECT_TRUE(events.empty()) << "a hold of 0 lasts until the note is stopped";
            continue;
        }
        ASSERT_EQ(events.size(), 1u) << c.release;
        EXPECT_EQ(events[0].type, 48);
        EXPECT_EQ(events[0].tag, handle);
        EXPECT_EQ(r.fw.voice(6).state, SoundFw::VOICE_FREE);
    }
}

TEST(SoundFwVoices, AWaveNoteEndsWhenItsSampleRunsOut) {
    VoiceRig r;
    r.sample(5, 100);
    ASSERT_TRUE(r.fw.define_instrument(3, 1, wave_instrument({.sample = 5})));
    const u8 handle = r.play(note(3));
    r.run_ms(2);
    EXPECT_TRUE(r.records().empty());
    // Sets the halt bit of both oscillators by hand, as the chip does when a one-shot sample runs
    // out. The firmware notices it at its next millisecond.
    r.port.wave[0xA0] |= 1;
    r.port.wave[0xA1] |= 1;
    r.run_ms(1);
    auto events = r.records();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].tag, handle);
    EXPECT_EQ(events[0].payload, (std::vector<u8>{3}));
}

TEST(SoundFwVoices, TheBootSoundKeepsWaveNotesOutOfItsRam) {
    VoiceRig r;
    r.sample(5, 600);
    r.sample(6, 600);
    ASSERT_TRUE(r.fw.define_instrument(3, 1, wave_instrument({.sample = 5})));
    r.play(note(3));
    EXPECT_EQ(r.fw.sample(5).page, 0);
    // Sample 6 is loaded but has no note, so RAM holds both a playing and an idle sample when the
    // boot sound starts.
    ASSERT_TRUE(r.fw.load_sample(6));
    r.fw.start_boot_sound(bootsound::builtin(), bootsound::IMAGE);
    EXPECT_EQ(r.fw.voice(6).state, SoundFw::VOICE_FREE);
    EXPECT_TRUE(r.records().empty()) << "released without events";
    EXPECT_EQ(r.fw.sample(5).page, -1) << "evicted below page 320";
    u8 handle = 0;
    EXPECT_EQ(r.fw.play_note(note(3), handle), SoundFw::BUSY);
    // Loading still works, from page 320 up, so the note above was not refused for want of RAM.
    ASSERT_TRUE(r.fw.load_sample(5));
    EXPECT_EQ(r.fw.sample(5).page, 320);
}

}  // namespace
}  // namespace qze::emu
