/*
 * Drives the sound card's firmware one 48 kHz sample at a time through a fake rig and checks its
 * timing, queues, mixer and uploads to the exact sample or byte. A test sends command frames or
 * calls the firmware directly, advances it with run or tick, then takes replies and events back
 * through records, which empties the event queue. Sound is judged from take_output or the capture
 * buffer, both holding left and right values in turn. Queued commands are carried out only after
 * the boot delay, so a test either boots the rig first or leaves it unready to keep them queued.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "tests/cards/sid_files.h"
#include "tests/cards/song_files.h"
#include "tests/cards/sound_fw_fakes.h"

namespace qze::emu {
namespace {

using test::FwRecord;
using test::FwRig;

// 20 ms at 48 samples a millisecond.
constexpr u32 BOOT_SAMPLES = 960;

TEST(SoundFw, CommandsWaitForTheBootDelayAfterEveryReset) {
    FwRig r;
    // The second round starts from the reset that ends the first, so it fails if a reset leaves
    // the firmware ready. Times are measured from start, so the test holds whether or not a reset
    // turns the clock back.
    for (int round = 0; round < 2; ++round) {
        const u64 start = r.fw.clock();
        r.send({0, 0, 7});
        r.fw.run(BOOT_SAMPLES - 1);
        EXPECT_FALSE(r.fw.ready());
        EXPECT_EQ(r.fw.events_waiting(), 0u);
        // This is sample 960: the delay ends and the waiting command is answered within the same
        // tick.
        r.fw.tick();
        EXPECT_TRUE(r.fw.ready());
        EXPECT_TRUE(r.fw.ready_status());
        auto records = r.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].type, 1);
        EXPECT_EQ(records[0].tag, 7);
        EXPECT_EQ(records[0].status, 0);
        EXPECT_EQ(r.fw.clock() - start, BOOT_SAMPLES);

        r.fw.store()[1234] = 0xAA;
        r.fw.clear_signals();
        r.fw.reset();
        EXPECT_EQ(r.fw.store()[1234], 0) << "a reset clears the card's own store";
    }
}

TEST(SoundFw, FramingIsCheckedWhenTheFrameCompletes) {
    struct Case {
        u8 type;
        u8 length;
        u8 framing;
    } cases[] = {
        {200, 0, 1}, {120, 0, 1}, {10, 0, 1},    // no such command
        {4, 2, 2},   {4, 0, 2},   {49, 254, 2},  // wrong length
        {0, 0, 0},   {4, 1, 0},   {49, 253, 0}, {49, 0, 0},
    };
    for (const Case& c : cases) {
        FwRig r;
        r.boot();
        // A frame is type, length and tag, then as many payload bytes as the length claims. A
        // wrong length is still sent in full, because framing is judged on the last byte: {4, 2}
        // takes 5 bytes.
        std::vector<u8> frame{c.type, c.length, 0x33};
        frame.resize(frame.size() + c.length, 0);
        r.send(frame);
        EXPECT_EQ(r.fw.last_framing(), c.framing) << int(c.type) << "/" << int(c.length);
        r.fw.tick();
        auto records = r.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].tag, 0x33);
        // Framing 0 says only that the frame was well formed. The command may still refuse its
        // all-zero payload, so its status is left open.
        if (c.framing) {
            EXPECT_EQ(records[0].status, c.framing);
        }
        EXPECT_TRUE(records[0].payload.empty());
    }
}

TEST(SoundFw, ACommandIsDueTwentyMicrosecondsAfterItsLastByte) {
    // 20 us is 0.96 of a sample; the phase says how far into the sample the byte came.
    struct Case {
        // The phase counts millionths of a sample. 40'000 + 960'000 is exactly one sample, so the
        // command is due at the next one; a single millionth more rounds up to two.
        u32 phase;
        u64 after;
    } cases[] = {{0, 1}, {40'000, 1}, {40'001, 2}, {999'999, 2}};
    // Five samples leave the firmware unready, so the commands stay queued and back() is the one
    // just sent.
    FwRig r;
    r.fw.run(5);
    for (const Case& c : cases) {
        r.send({0, 0, 0}, c.phase);
        EXPECT_EQ(r.fw.commands().back().due - r.fw.clock(), c.after) << c.phase;
    }
}

TEST(SoundFw, CommandBytesStopAt1024UntilACommandLeaves) {
    FwRig r;  // not ready yet, so nothing leaves the queue
    // 341 frames of 3 bytes make 1023, so one more byte, the start of a new frame, is the last
    // that fits.
    for (int i = 0; i < 341; ++i) r.send({0, 0, 0});
    EXPECT_EQ(r.fw.bytes_held(), 1023u);
    EXPECT_FALSE(r.fw.queue_full());
    EXPECT_TRUE(r.fw.write_command_byte(0, 0));
    EXPECT_TRUE(r.fw.queue_full());
    EXPECT_FALSE(r.fw.write_command_byte(0, 0));
    EXPECT_EQ(r.fw.bytes_held(), 1024u);

    r.boot();
    EXPECT_FALSE(r.fw.queue_full());
    EXPECT_TRUE(r.fw.queue_room());
    EXPECT_EQ(r.fw.bytes_held(), 1u) << "the lone byte of an unfinished frame";
    EXPECT_EQ(r.records().size(), 341u);
}

// Fills the event queue with events until fewer than `free` bytes are left.
void fill_events(SoundFw& fw, u32 free) {
    // An event takes 7 bytes besides its payload, so each of these takes 207. The loop goes on
    // while the free space stays at or above the target afterwards; one event cut to size then
    // takes up the remainder.
    const std::vector<u8> big(200, 0);
    while (SoundFw::EVENT_QUEUE - fw.events_waiting() >= free + 207) fw.post_event(16, 0, big);
    // The remainder is below 207 here. It has to be at least 7, the size of an event without
    // payload, because rest - 7 is unsigned.
    const u32 rest = SoundFw::EVENT_QUEUE - fw.events_waiting() - free;
    fw.post_event(16, 0, std::vector<u8>(rest - 7, 0));
    ASSERT_EQ(SoundFw::EVENT_QUEUE - fw.events_waiting(), free);
}

TEST(SoundFw, ACommandWaitsUntilItsReplyFits) {
    FwRig r;
    r.boot();
    fill_events(r.fw, 35);
    r.send({1, 0, 9});  // identify may reply with 36 bytes
    r.fw.run(10);
    EXPECT_EQ(r.fw.commands().size(), 1u);
    // One byte read turns 35 free bytes into 36, enough for the longest reply, so the next tick
    // lets the command go.
    r.fw.read_event_byte();
    r.fw.tick();
    EXPECT_TRUE(r.fw.commands().empty());
    EXPECT_EQ(r.fw.dropped_events(), 0u);
}

TEST(SoundFw, EventsLeaveRoomForQueuedRepliesAndFollowTheMask) {
    FwRig r;  // not ready, so the identify command stays queued
    fill_events(r.fw, 40);
    r.send({1, 0, 0});
    r.fw.post_event(33, 0, {});  // 7 bytes would fit, but 36 are kept for the reply
    EXPECT_EQ(r.fw.dropped_events(), 1u);
    EXPECT_EQ(r.fw.events_waiting(), SoundFw::EVENT_QUEUE - 40);

    FwRig m;
    // A mask bit covers sixteen types, found as type / 16. 0xF7 has bit 3 clear, which blocks 48
    // to 63, while 47 falls under bit 2, 64 under bit 4 and 96 under bit 6.
    m.fw.set_event_mask(0xF7);
    for (u8 type : {47, 48, 55, 63, 64, 96}) m.fw.post_event(type, type, {});
    std::vector<u8> seen;
    for (const FwRecord& e : m.records()) seen.push_back(e.type);
    EXPECT_EQ(seen, (std::vector<u8>{47, 64, 96}));
    EXPECT_EQ(m.fw.dropped_events(), 0u) << "masked events are not counted";
}

TEST(SoundFw, ACapturedReplyStaysOutOfTheEventQueue) {
    FwRig r;
    r.fw.set_reply_capture(true);
    const u8 payload[3] = {7, 8, 9};
    r.fw.reply(0x44, 5, payload);
    EXPECT_EQ(r.fw.captured_status(), 5);
    EXPECT_EQ(r.fw.captured_reply(), (std::vector<u8>{7, 8, 9}));
    EXPECT_EQ(r.fw.events_waiting(), 0u);
    r.fw.set_reply_capture(false);
    r.fw.reply(0x44, 0, {});
    // A reply takes 4 bytes besides its payload, against 7 for an event.
    EXPECT_EQ(r.fw.events_waiting(), 4u);
}

TEST(SoundFw, OutputKeepsTheMostRecentSecond) {
    // A tone throughout, or one that ends and leaves the mixer at rest, its
    // samples repeated many at a time, as the ring comes round.
    for (u32 tone_ms : {3000u, 1500u}) {
        SCOPED_TRACE(tone_ms);
        FwRig r;
        r.port.resting = true;
        // Taken at an odd sample, so that the ring comes round inside a run
        // of repeats, over a tone's sample that is not a zero crossing.
        std::vector<std::int16_t> out;
        r.fw.run(7);
        r.fw.take_output(out);
        out.clear();
        r.fw.set_capture(true, 6);
        r.fw.run(5);
        r.fw.start_tone(440, tone_ms, 200);
        // 130'000 samples are about 2.7 s, so the ring comes round twice. The 1500 ms tone ends
        // after 72'000 of them, which leaves 58'000 at rest, more than the second that is kept.
        r.fw.run(130'000);
        r.fw.take_output(out);
        ASSERT_EQ(out.size(), SoundFw::OUTPUT_VALUES);
        // Capture 6 records the final mix and is not cut to one second, so its tail is the
        // reference for what the ring kept.
        const auto& all = r.fw.capture();
        EXPECT_TRUE(std::equal(out.begin(), out.end(), all.end() - SoundFw::OUTPUT_VALUES));
        out.clear();
        r.fw.take_output(out);
        EXPECT_TRUE(out.empty());
    }
}

TEST(SoundFw, MixerBusesVolumesAndGains) {
    struct Case {
        u8 note_volume;
        u8 left_gain;
        u8 right_gain;
        std::int16_t left;
        std::int16_t right;
    } cases[] = {
        {255, 255, 255, 12288, -8192},  // bus 2 at +-0.25, bus 1 at 0.125 left
        {0, 255, 255, 4096, 0},
        {255, 128, 100, 6168, -3213},  // gains round halves away from zero
    };
    for (const Case& c : cases) {
        FwRig r;
        // Groups 0 and 1 are the left and right of bus 2, groups 2 and 3 those of bus 1, and each
        // is halved in the mix. On the left 8192 + 4096 = 12288. The last case scales that by 128
        // / 255 to 6168.1, and the right by 100 / 255 to -3212.5.
        r.port.groups = {16384, -16384, 8192, 0};
        r.fw.set_volume(2, c.note_volume);
        r.fw.set_gains(c.left_gain, c.right_gain);
        r.fw.set_capture(true, 6);
        r.fw.tick();
        std::vector<std::int16_t> out;
        r.fw.take_output(out);
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[0], c.left);
        EXPECT_EQ(out[1], c.right);
        EXPECT_EQ(r.fw.capture(), out);
    }
    FwRig r;
    r.port.groups = {32767, 32767, 32767, 32767};
    // Two groups at half scale already reach nearly full scale on each side. The tone adds up to a
    // quarter more, and 10 samples stay inside its first, positive half period of 24.
    r.fw.start_tone(1000, 10, 255);
    r.fw.set_capture(true, 6);
    r.fw.run(10);
    std::vector<std::int16_t> out;
    r.fw.take_output(out);
    EXPECT_EQ(out.back(), 32767) << "the sum is clamped";
}

TEST(SoundFw, ToneIsABandLimitedSquareThatEndsWithEvent96) {
    FwRig r;
    r.fw.set_capture(true, 4);
    r.fw.start_tone(1000, 2, 100);
    // 2 ms are 96 samples, so the tone is one sample short of its end here.
    r.fw.run(95);
    EXPECT_EQ(r.fw.events_waiting(), 0u);
    r.fw.tick();
    auto events = r.records();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, 96);
    EXPECT_EQ(events[0].tag, 0);
    EXPECT_TRUE(events[0].payload.empty());

    // 1 kHz at 48 kHz: 48 samples a period, levels near +-(100 / 255 x 0.25).
    const auto& c = r.fw.capture();
    const double level = 100.0 / 255 * 0.25 * 32767;
    int crossings = 0;
    // Left and right alternate, so a step of 2 stays on the left side.
    for (size_t i = 2; i < c.size(); i += 2) {
        EXPECT_LE(std::abs(c[i]), level * 1.02);
        crossings += (c[i] < 0) != (c[i - 2] < 0);
    }
    // 96 samples hold two periods, that is four half periods with three sign changes between them.
    EXPECT_EQ(crossings, 3);
    // Indexes 24 and 72 are the left values of samples 12 and 36, the middles of the first high
    // and first low half, away from the edges where a band-limited square ripples most.
    EXPECT_NEAR(c[24], level, level * 0.01);
    EXPECT_NEAR(c[72], -level, level * 0.01);

    r.fw.start_tone(500, 0, 0);
    EXPECT_EQ(r.records().size(), 1u) << "0 ms ends at once";
    r.fw.start_tone(500, 100, 0);
    r.fw.start_tone(600, 100, 0);
    EXPECT_EQ(r.records().size(), 1u) << "a running tone ends when another starts";
}

TEST(SoundFw, SidInputIsResampledAndHighPassed) {
    FwRig r;
    // With input at the output's own rate, one frame goes in for each sample out, so delay and
    // decay can be counted in samples.
    r.port.rate = 48'000;
    r.fw.set_capture(true, 2);
    // A step on SID 0 only: without a tune both chips go to the notes bus, on both sides.
    for (int i = 0; i < 20; ++i) {
        r.port.sid_frame(0.8f, 0.0f);
        r.fw.tick();
    }
    const auto& c = r.fw.capture();
    size_t first = 0;
    while (first < c.size() && c[first] == 0) ++first;
    ASSERT_LT(first, c.size());
    EXPECT_EQ(first / 2, 3u) << "two frames stay in hand";
    EXPECT_EQ(c[first], c[first + 1]);
    EXPECT_NEAR(c[first], 0.8 * 0.125 * 32767, 1.0);
    // Ten values on is five stereo samples later. The blocker multiplies a steady level by
    // 0.997908 at each, which leaves about 0.9896 of it.
    const double ratio = double(c[first + 10]) / c[first];
    EXPECT_NEAR(ratio, std::pow(0.997908, 5), 1e-3) << "the DC blocker lets the step decay";
}

TEST(SoundFw, EachSidIsHeardOnTheBusOfWhatHoldsIt) {
    // SID 0 steps to 0.8 and SID 1 to 0.4; the first sample after the step
    // shows each bus's left and right, in eighths of a chip's full output.
    constexpr double C0 = 0.8, C1 = 0.4;
    struct Case {
        const char* what;
        int holder;  // 0 nothing, 1 a one-SID tune, 2 a two-SID tune, 3 a song on SID 0
        // Bus 0 is the tune's, bus 1 the song's and bus 2 the notes'; each pair is left, then
        // right.
        double bus[3][2];
    } cases[] = {
        {"nothing: both on the notes bus", 0, {{0, 0}, {0, 0}, {C0 + C1, C0 + C1}}},
        {"a one-SID tune: SID 0 on the tune bus", 1, {{C0, C0}, {0, 0}, {C1, C1}}},
        {"a two-SID tune: SID 0 left, SID 1 right", 2, {{C0, C1}, {0, 0}, {0, 0}}},
        {"a song: SID 0 on the song bus", 3, {{0, 0}, {C0, C0}, {C1, C1}}},
    };
    for (const Case& c : cases) {
        // The capture follows one bus at a time, so each bus gets a fresh rig and the same step
        // again.
        for (u8 bus = 0; bus < 3; ++bus) {
            SCOPED_TRACE(std::string(c.what) + ", bus " + std::to_string(bus));
            FwRig r;
            r.boot();
            if (c.holder == 1 || c.holder == 2) {
                test::SidFile file;
                file.version = 3;  // the first with a second SID
                file.second_sid = c.holder == 2 ? 0x42 : 0;
                ASSERT_EQ(r.upload(SoundFw::KIND_TUNE, 0, file.bytes()), 0);
                ASSERT_EQ(r.command(33, {0, 0, 0, 0, 0, 0, 0, 0, 0}).status, 0);
                // chips holds one bit for each SID: 1 is SID 0 alone, 3 is both.
                ASSERT_EQ(r.fw.tune_player().chips, c.holder == 2 ? 3 : 1);
            } else if (c.holder == 3) {
                ASSERT_EQ(r.upload(SoundFw::KIND_SONG, 0, test::song({test::sid_track()}, {test::rest(0, 100'000)})), 0);
                ASSERT_EQ(r.command(65, {0, 0}).status, 0);
                // The song's track has nothing but a long rest, yet holding voice 0 is enough to
                // claim SID 0 for the song bus.
                ASSERT_EQ(r.fw.voice(0).state, SoundFw::VOICE_HELD);
            }
            r.port.rate = 48'000;
            r.fw.set_capture(true, bus);
            for (int i = 0; i < 8; ++i) {
                r.port.sid_frame(static_cast<float>(C0), static_cast<float>(C1));
                r.fw.tick();
            }
            const auto& got = r.fw.capture();
            ASSERT_EQ(got.size(), 16u);
            // Two frames stay in hand: the step is heard in the fourth sample.
            EXPECT_EQ(got[4], 0);
            EXPECT_NEAR(got[6], c.bus[bus][0] * 0.125 * 32767, 1.0);
            EXPECT_NEAR(got[7], c.bus[bus][1] * 0.125 * 32767, 1.0);
        }
    }
}

TEST(SoundFw, ACommandWaitsForItsUploadButAnAbortPassesIt) {
    FwRig r;
    r.boot();
    const u8 wave[11] = {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Byte 0 of the definition names sample 5, whose upload starts next. That link is what makes
    // the note wait.
    ASSERT_TRUE(r.fw.define_instrument(3, SoundFw::INSTRUMENT_WAVE, wave));
    ASSERT_EQ(r.fw.begin_upload(SoundFw::KIND_SAMPLE, 1, 5, 10, r.fw.sample_span(5)), 0);
    r.send({51, 7, 0x51, 3, 200, 128, 0, 0, 0, 0});  // a note on the sample being uploaded
    r.send({8, 2, 0x08, SoundFw::KIND_SAMPLE, 5});   // a query of its span
    r.send({15, 0, 0x15});                           // abort
    r.fw.run(5);
    for (int i = 0; i < 10; ++i) r.fw.write_data_byte(0x80);
    r.fw.run(2);
    std::vector<u8> replied;
    // Events can stand among the replies, so type 1 picks the replies out.
    for (const FwRecord& e : r.records())
        if (e.type == 1) replied.push_back(e.tag);
    // The abort was sent last and is answered first; the two commands it passed keep their own
    // order.
    EXPECT_EQ(replied, (std::vector<u8>{0x15, 0x51, 0x08}));
}

TEST(SoundFw, TheEngineMayRunUpToTheNextEvent) {
    FwRig r;
    EXPECT_EQ(r.fw.samples_to_next_event(), 48u) << "housekeeping every millisecond";
    r.fw.run(950);
    EXPECT_EQ(r.fw.samples_to_next_event(), 10u) << "until the boot delay ends";
    // The clock is now at 965 and the next whole millisecond falls at 1008, which is 43 samples
    // on.
    r.fw.run(15);
    EXPECT_EQ(r.fw.samples_to_next_event(), 43u);
    // Half a sample plus the 0.96 of the command delay is 1.46, rounded up to 2.
    r.send({0, 0, 0}, 500'000);
    EXPECT_EQ(r.fw.samples_to_next_event(), 2u) << "until the command is due";
    r.fw.run(2);
    ASSERT_EQ(r.fw.begin_upload(SoundFw::KIND_TUNE, 0, 0, 1, r.fw.tune_span(0)), 0);
    r.fw.write_data_byte(0);
    EXPECT_EQ(r.fw.samples_to_next_event(), 1u) << "an upload to finish";
}

TEST(SoundFw, SoftResetEmptiesTheQueuesAndStopsEverything) {
    FwRig r;
    r.boot();
    const u8 sid[15] = {1, 255, 100, 0, 0x41, 0, 16, 0, 0, 8, 0x09, 0xA0, 0, 0, 0};
    ASSERT_TRUE(r.fw.define_instrument(1, SoundFw::INSTRUMENT_SID, sid));
    u8 handle = 0;
    const u8 note[7] = {1, 200, 128, 0, 0, 0, 0};
    ASSERT_EQ(r.fw.play_note(note, handle), 0);
    // Posted before the mask becomes 0, which would keep it out of the queue and leave the reset
    // nothing to empty.
    r.fw.post_event(64, 0, {});
    r.fw.set_volume(2, 10);
    r.fw.set_event_mask(0);
    r.fw.start_tone(440, 100, 0);
    // Two bytes leave a frame unfinished, so the reset has a partial command to drop as well.
    r.send({0, 0});
    const u32 silences = r.port.silences;
    r.fw.soft_reset();
    EXPECT_EQ(r.fw.events_waiting(), 0u);
    EXPECT_EQ(r.fw.bytes_held(), 0u);
    EXPECT_EQ(r.fw.event_mask(), 255);
    EXPECT_EQ(r.fw.volume(2), 255);
    EXPECT_EQ(r.fw.voice(0).state, SoundFw::VOICE_FREE);
    EXPECT_EQ(r.port.silences, silences + 1);
    EXPECT_TRUE(r.fw.ready()) << "a soft reset keeps the firmware running";
    EXPECT_EQ(r.fw.instrument(1).type, SoundFw::INSTRUMENT_SID) << "and its slots";
    // 200 ms outlast the 100 ms tone, and the mask is back at 255, so the end event of a surviving
    // tone would show up here.
    r.fw.run(200 * 48);
    EXPECT_EQ(r.fw.events_waiting(), 0u) << "no tone left to end";
}

}  // namespace
}  // namespace qze::emu
