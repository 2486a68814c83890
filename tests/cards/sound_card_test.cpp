/*
 * Drives a whole SoundCard from the host's side and checks its registers, bus, timers, clock,
 * sound output and tune playback. Most tests poke small 6510 programs into card RAM through the
 * data port, start the card, let master time pass and then look at RAM, registers or samples. Time
 * moves only when a test syncs the card to a later master tick, so each result belongs to an exact
 * cycle count. The sound tests skip the processor and write SID registers directly, which the card
 * accepts only while it is stopped.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <memory>
#include <tuple>
#include <vector>

#include "cards/SidTune.h"
#include "cards/SoundCard.h"
#include "sid_files.h"

namespace qze::emu {
namespace {

constexpr u32 PAL_FRAME = SoundCard::PAL_FRAME;

// Holds one card and the master time it has been synced to. The tick only grows, and each sync
// passes the absolute time, not the step.
struct Card {
    std::unique_ptr<SoundCard> card = std::make_unique<SoundCard>();
    // Bound to *card, so it has to be declared after it: members are initialised in the order they
    // are declared.
    SoundCard& c = *card;
    u64 tick = 0;

    // Converts with the card's present clock, so the same number of cycles is a different stretch
    // of master time once the card is switched to NTSC.
    void run(u64 cycles) {
        tick += c.clock_domain().to_master(cycles);
        c.sync(tick);
    }
    // The card moves its pointer on after each data write, so the address is set once per block.
    // The pointer is left just past the last byte.
    void load(u16 at, std::vector<u8> bytes) {
        c.write(SoundCard::REG_POINTER_LO, static_cast<u8>(at));
        c.write(SoundCard::REG_POINTER_HI, static_cast<u8>(at >> 8));
        for (u8 b : bytes) c.write(SoundCard::REG_DATA, b);
    }
    // A program at $1000 (reset vector) and an interrupt handler at $2000.
    void program(std::vector<u8> code, std::vector<u8> irq = {0x40}) {
        load(0x1000, std::move(code));
        load(0x2000, std::move(irq));
        // Low bytes come first: $FFFC gets $1000 for reset and $FFFE gets $2000 for interrupts.
        // The default handler is a lone RTI.
        load(0xFFFC, {0x00, 0x10, 0x00, 0x20});
    }
    // 0x04 is the start strobe, which does not read back. Call this after the program, its vectors
    // and any SID registers are in place, since the card begins at the reset vector and then shuts
    // out host SID writes.
    void start(u8 control = 0) { c.write(SoundCard::REG_CONTROL, control | 0x06); }
    // Looks at the RAM itself, past the card's bus: at $DE00 it gives the byte underneath, not the
    // mailbox.
    u8 ram(u16 address) const { return c.ram()[address]; }
};

TEST(SoundCardHost, RegistersPointerAndOffsets) {
    Card t;
    t.load(0x1234, {0xAA, 0xBB, 0xCC});
    // Loading left the pointer at $1237, so it is set back before reading. Peeks do not move it;
    // the two reads below take it from $1234 to $1236.
    t.c.write(SoundCard::REG_POINTER_LO, 0x34);
    t.c.write(SoundCard::REG_POINTER_HI, 0x12);
    EXPECT_EQ(t.c.peek(69), 0xAA);
    EXPECT_EQ(t.c.peek(69), 0xAA);  // peeking leaves the pointer
    EXPECT_EQ(t.c.read(69), 0xAA);
    EXPECT_EQ(t.c.read(69 + 128), 0xBB);  // offsets repeat every 128
    EXPECT_EQ(t.c.peek(67), 0x36);
    EXPECT_EQ(t.c.peek(68), 0x12);
    t.load(0xFFFF, {0x11, 0x22});  // the pointer wraps
    EXPECT_EQ(t.ram(0xFFFF), 0x11);
    EXPECT_EQ(t.ram(0x0000), 0x22);
    // Only bit 2 of this register is kept, so 0xFF reads back as 0x04.
    t.c.write(66, 0xFF);
    EXPECT_EQ(t.c.peek(66), 0x04);
    for (u32 reg : {29u, 31u, 61u, 72u, 127u}) EXPECT_EQ(t.c.peek(reg), 0xFF) << reg;
    t.c.write(24, 0x1F);
    t.c.write(32 + 24, 0x0F);
    EXPECT_EQ(t.c.peek(24), 0x1F);
    EXPECT_EQ(t.c.peek(56), 0x0F);
    t.c.write(SoundCard::REG_CONTROL, 0x1D);  // the start strobe is not kept
    EXPECT_EQ(t.c.peek(64), 0x19);
}

TEST(SoundCardHost, MailboxesInterruptAndHostSidWritesWhileRunning) {
    Card t;
    t.program({
        0xA9, 0x5A, 0x8D, 0x00, 0xDE,  // LDA #$5A; STA $DE00
        0xAD, 0x01, 0xDE, 0x29, 0x01,  // wait: LDA $DE01; AND #1
        0xF0, 0xF9,                    // BEQ wait
        0xAD, 0x00, 0xDE,              // LDA $DE00
        0x8D, 0x00, 0x02,              // STA $0200
        0x8D, 0x02, 0xDE,              // STA $DE02: stop
        0x4C, 0x15, 0x10,              // JMP *
    });
    // Lets the card's outgoing mailbox raise the host interrupt. Bit 2 here matches the mailbox
    // bit in status register 65.
    t.c.write(66, 4);
    t.start();
    EXPECT_EQ(t.c.starts(), 1u);
    t.run(100);
    EXPECT_TRUE(t.c.irq());
    // 0x04 says a byte from the card is waiting and 0x80 that it interrupts. Reading register 71
    // takes the byte and clears both.
    EXPECT_EQ(t.c.peek(65), 0x84);
    t.c.write(0, 0x11);  // ignored while the card runs
    EXPECT_EQ(t.c.peek(0), 0x00);
    EXPECT_EQ(t.c.read(71), 0x5A);
    EXPECT_FALSE(t.c.irq());
    EXPECT_EQ(t.c.peek(65), 0x00);

    // Status 0x02 stays up until the card reads $DE00. The program has been polling $DE01 since
    // its own byte went out, so this write is what lets it go on to store the value and stop
    // itself.
    t.c.write(70, 0x3C);
    EXPECT_EQ(t.c.peek(65), 0x02);
    t.run(100);
    EXPECT_EQ(t.ram(0x0200), 0x3C);
    EXPECT_EQ(t.c.peek(65), 0x00);
    EXPECT_EQ(t.c.control() & SoundCard::CONTROL_RUN, 0);
    t.c.write(0, 0x11);  // stopped by the card: taken again
    EXPECT_EQ(t.c.peek(0), 0x11);
    EXPECT_EQ(t.c.shadow(0)[0], 0x11);
    // Stopped, the card's time keeps running with the master clock.
    const u64 before = t.c.card_time();
    t.run(1000);
    EXPECT_NEAR(double(t.c.card_time() - before), 1000.0, 1.0);
}

TEST(SoundCardBus, SecondSidWindowSingleSidAndMirror) {
    struct Case {
        const char* what;
        u8 control;
        bool single;
        u8 seen_d420;  // what the card read back at $D420
        u8 sid0;
        u8 sid1;
    };
    // With a single SID the card's write to $D420 still lands in the second chip's register, but
    // reading it back gives the first chip's 0x77. With the second SID at $D500, $D420 is the
    // first chip again, so 0x33 replaces 0x77 and the second chip stays at 0.
    const Case cases[] = {
        {"two SIDs", 0x00, false, 0x33, 0x77, 0x33},
        {"single SID", 0x00, true, 0x77, 0x77, 0x33},
        {"second at $D500", 0x08, false, 0x33, 0x33, 0x00},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Card t;
        t.program({
            0xA9, 0x33, 0x8D, 0x20, 0xD4,  // STA $D420
            0xAD, 0x20, 0xD4, 0x8D, 0x00, 0x03,  // LDA $D420; STA $0300
            0x8D, 0x02, 0xDE, 0x4C, 0x0E, 0x10,  // stop; JMP *
        });
        // Must come before the start: a running card ignores host writes to the SIDs.
        t.c.write(0, 0x77);
        t.c.set_single_sid(k.single);
        t.start(k.control);
        t.run(100);
        EXPECT_EQ(t.ram(0x0300), k.seen_d420);
        EXPECT_EQ(t.c.peek(0), k.sid0);
        EXPECT_EQ(t.c.peek(32), k.sid1);
    }
    // With mirroring on, a host write to register 1 of the first SID also reaches register 33, the
    // same one on the second.
    Card t;
    t.c.write(SoundCard::REG_CONTROL, SoundCard::CONTROL_MIRROR);
    t.c.write(1, 0x44);
    EXPECT_EQ(t.c.peek(33), 0x44);
    EXPECT_EQ(t.c.shadow(1)[1], 0x44);
}

TEST(SoundCardBus, ProcessorPortHidesTheIoArea) {
    Card t;
    t.program({
        0xA9, 0x2F, 0x85, 0x00, 0xA9, 0x30, 0x85, 0x01,  // direction $2F, data $30: all RAM
        0xA9, 0x99, 0x8D, 0x00, 0xDE,                    // STA $DE00 lands in RAM
        0xA5, 0x01, 0x8D, 0x00, 0x03,                    // LDA $01; STA $0300
        0xA9, 0x35, 0x85, 0x01,                          // I/O back
        0xAD, 0x12, 0xD0, 0x8D, 0x01, 0x03,              // raster registers off: $FF
        0x4C, 0x1C, 0x10,
    });
    t.start();
    t.run(100);
    EXPECT_EQ(t.ram(0xDE00), 0x99);
    // The mailbox bit stays clear, so the STA $DE00 went to RAM alone and not to the register as
    // well.
    EXPECT_FALSE(t.c.peek(65) & 0x04);
    // Direction $2F makes bits 4, 6 and 7 inputs.
    EXPECT_EQ(t.ram(0x0300), 0x30);  // input bit 4 reads as set, bits 6-7 as 0
    EXPECT_EQ(t.ram(0x0301), 0xFF);
}

TEST(SoundCardTimers, CiaTimerAndFrameInterrupts) {
    Card t;
    t.program(
        {
            0xA9, 0xE7, 0x8D, 0x04, 0xDC, 0xA9, 0x03, 0x8D, 0x05, 0xDC,  // latch 999
            0xA9, 0x81, 0x8D, 0x0D, 0xDC,                                // timer A interrupt on
            0xA9, 0x11, 0x8D, 0x0E, 0xDC,                                // start, force load
            0x58, 0x4C, 0x15, 0x10,                                      // CLI; JMP *
        },
        {0xEE, 0x00, 0x04, 0xAD, 0x0D, 0xDC, 0x40});  // INC $0400; LDA $DC0D; RTI
    t.start();
    // Latch 999 counts 1,000 cycles per underflow, so ten take 10,000; the 50 more leave room for
    // the setup code and for the tenth handler to reach its INC. The handler has to read $DC0D, or
    // the interrupt would stay up and be taken again straight after RTI.
    t.run(10'050);
    EXPECT_EQ(t.ram(0x0400), 10);  // one underflow every 1,000 cycles
    EXPECT_TRUE(t.c.timer_running());

    Card f;
    f.program({0xA9, 0x03, 0x8D, 0x04, 0xDE, 0x58, 0x4C, 0x06, 0x10},
              {0xEE, 0x00, 0x04, 0xA9, 0x01, 0x8D, 0x03, 0xDE, 0x40});  // INC; ack the frame
    f.start();
    f.run(5 * PAL_FRAME + 10 * 63 + 5);
    EXPECT_EQ(f.ram(0x0400), 5);
    EXPECT_EQ(f.c.raster_line(), 10u);
}

TEST(SoundCardTime, SwitchingToNtscContinuesTheCycleCount) {
    Card t;
    t.run(100'000);
    const u64 before = t.c.card_time();
    EXPECT_NEAR(double(before), 100'000.0, 1.0);
    t.c.write(SoundCard::REG_CONTROL, SoundCard::CONTROL_NTSC);
    // Switching the clock must not move the count itself; only the cycles after it run at the new
    // rate.
    EXPECT_EQ(t.c.card_time(), before);
    EXPECT_EQ(t.c.sid(0).clock_hz(), SidChip::NTSC_CLOCK);
    const u64 ticks = 50'000'000;
    // Moves the tick by hand instead of through run(), whose conversion would use the very clock
    // being checked. The master clock is 6.3e9 / 22, about 286.4 MHz, so 50,000,000 ticks are some
    // 0.175 seconds of NTSC cycles.
    t.tick += ticks;
    t.c.sync(t.tick);
    const double ntsc_cycles = double(ticks) * 22 * SidChip::NTSC_CLOCK / 6.3e9;
    EXPECT_NEAR(double(t.c.card_time() - before), ntsc_cycles, 1.0);
}

TEST(SoundCardSound, ToneOnTheLeftSilenceOnTheRight) {
    Card t;
    t.c.set_output_rate(48'000);
    // Register 4 comes last, so the gate opens with the pitch, envelope and volume already set.
    // 0x21 is sawtooth with the gate on.
    for (auto [reg, v] : std::vector<std::pair<u32, u8>>{
             {0, 0x00}, {1, 0x20}, {5, 0x00}, {6, 0xF0}, {24, 0x0F}, {4, 0x21}})
        t.c.write(reg, v);
    t.run(SidChip::PAL_CLOCK / 10);
    std::vector<float> out(2 * 10'000);
    const u32 frames = t.c.take_samples(out.data(), 10'000);
    // A tenth of a second at 48,000 Hz is 4,800 frames. Frames are left and right in turn, so even
    // indexes hold the first SID and odd ones the second, which must be exactly zero.
    EXPECT_NEAR(double(frames), 4'800.0, 1.0);
    float loudest = 0;
    for (u32 i = 0; i < frames; ++i) {
        loudest = std::max(loudest, std::fabs(out[2 * i]));
        ASSERT_EQ(out[2 * i + 1], 0.0f);
        ASSERT_LE(std::fabs(out[2 * i]), 1.0f);
    }
    EXPECT_GT(loudest, 0.01f);
    // Taking samples empties the queue.
    EXPECT_EQ(t.c.take_samples(out.data(), 10'000), 0u);
}

TEST(SoundCardSound, LongAbsenceRendersOnlyTheLastSecond) {
    Card t;
    t.c.set_output_rate(48'000);
    t.c.set_record(true);
    t.run(3ull * SidChip::PAL_CLOCK);
    t.c.catch_up();
    // Three seconds pass in one step, but one second is recorded: 48,000 frames of two values
    // each.
    EXPECT_EQ(t.c.recorded().size(), 2u * 48'000);
    EXPECT_EQ(t.c.queued_frames(), 24'000u);  // the queue keeps half a second
}

TEST(SoundCardSound, RateAboveTheCardClockRepeatsSamples) {
    Card t;
    t.c.set_output_rate(2'000'000);
    t.c.write(24, 0x0F);
    t.run(10'000);
    std::vector<float> out(2 * 40'000);
    const u32 frames = t.c.take_samples(out.data(), 40'000);
    // At this rate there are about two output samples to each card cycle, so some 20,300 frames
    // are due, well within the buffer.
    EXPECT_NEAR(double(frames), 10'000.0 * 2'000'000 / SidChip::PAL_CLOCK, 2.0);
    for (u32 i = 0; i < 2 * frames; ++i) ASSERT_TRUE(std::isfinite(out[i])) << i;
}

// Silent chips take a cheap path; the same card forced through the full path
// must hand on the same samples, bit for bit, and leave the chips alike.
TEST(SoundCardSound, SilenceHandsOnWhatTheFullPathWould) {
    using Writes = std::vector<std::pair<u32, u8>>;
    struct Step {
        u64 cycles;
        Writes writes;  // after the cycles; offsets 0-24 SID 0, 32-56 SID 1
    };
    constexpr u64 SECOND = SidChip::PAL_CLOCK;
    const Writes saw_release = {{0, 0x34}, {1, 0x12}, {5, 0x00}, {6, 0x04}, {24, 0x0F}, {4, 0x21}};
    // Voice 1 noise and voice 2 pulse synced and ringed to it, all gated off: silent, but running.
    const Writes running_silent = {{0, 0x21}, {1, 0x43}, {4, 0x80},  {7, 0x77}, {8, 0x05}, {9, 0x00},
                                   {10, 0x08}, {11, 0x46}, {14, 0x11}, {15, 0x31}, {18, 0x14}, {24, 0x0F}};
    // Routes voice 1 through the low-pass filter at the highest resonance, so after the gate
    // closes the filter has state of its own to settle, besides the envelope.
    const Writes filtered = {{0, 0x00}, {1, 0x30}, {5, 0x00}, {6, 0x00}, {21, 0x03}, {22, 0x20},
                             {23, 0xF1}, {24, 0x1F}, {4, 0x41}, {2, 0x00}, {3, 0x08}};
    struct Case {
        const char* name;
        u32 rate;
        std::vector<Step> steps;
    };
    // Synced a millisecond at a time, as a busy machine does, from the volume's drop on.
    auto in_short_runs = [](std::vector<Step> steps) {
        // Adds half a second in all, with the samples compared after each of the 500 steps.
        for (int i = 0; i < 500; ++i) steps.push_back({SECOND / 1000, {}});
        return steps;
    };
    // At rest, then runs of these lengths over and over.
    auto runs = [](std::initializer_list<u64> lengths, int times) {
        // The run lengths end in different places within a sample. At 24 cycles a sample, one
        // round of the second list is 215 cycles, eight samples and 23 cycles over, so each round
        // begins one cycle earlier within its sample than the last.
        std::vector<Step> steps = {{SECOND, {}}};
        for (int i = 0; i < times; ++i)
            for (u64 n : lengths) steps.push_back({n, {}});
        return steps;
    };
    // Because writes follow their step's cycles, a change is heard from the next step on. That is
    // why a case that ends in a change is followed by a step with no writes.
    const std::vector<Case> cases = {
        {"at rest from power-on", 48'000, {{SECOND / 3 + 7, {}}, {2 * SECOND + 13, {}}, {12'345, {}}}},
        // Samples of 20 or 21 cycles; at the second rate each takes 24.
        {"at rest in runs that end near a sample's end", 48'000, runs({19, 20, 21, 22, 40, 41, 42, 1}, 300)},
        {"at rest in runs of one below, at and one above whole samples", SidChip::PAL_CLOCK / 24,
         runs({23, 1, 47, 1, 24, 25, 23, 71}, 20)},
        {"a release decays to zero", 48'000,
         {{100, saw_release}, {SECOND / 20, {{4, 0x20}}}, {SECOND + 3, {}}, {2 * SECOND, {}}, {777, {}}}},
        {"a note after a long silence", 48'000,
         {{100, running_silent}, {2 * SECOND + 11, {{5, 0x00}, {6, 0xF0}, {4, 0x81}, {19, 0x0F}, {20, 0xF0}, {18, 0x15}}},
          {SECOND / 10, {}}}},
        {"filter settling", 48'000,
         {{100, filtered}, {SECOND / 50, {{4, 0x40}}}, {SECOND / 2 + 1, {}}, {2 * SECOND, {}}, {SECOND / 3, {}}}},
        {"volume and mode changed in silence", 48'000,
         {{SECOND, {{24, 0x0F}}}, {SECOND / 2, {{56, 0x48}}}, {SECOND / 2, {{24, 0x00}, {56, 0x00}}},
          {SECOND, {{23, 0x07}, {24, 0x8F}}}, {SECOND / 4, {}}}},
        {"the blocker settles after the volume drops", 48'000,
         {{SECOND / 2, {{24, 0x0F}, {56, 0x0F}}}, {SECOND / 2, {{24, 0x00}, {56, 0x00}}}, {2 * SECOND, {}}, {SECOND, {}}}},
        {"the blocker decays at volume 0 in short runs", 48'000,
         in_short_runs({{SECOND / 2, {{24, 0x0F}, {56, 0x0F}}}, {SECOND / 2, {{24, 0x00}, {56, 0x00}}}})},
        {"a rate above the card clock", 2'000'000,
         {{SECOND / 5, {{24, 0x0F}}}, {SECOND / 5, {{24, 0x00}}}, {SECOND / 5, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // `recorded` keeps no queue, as a host that takes only the record.
        Card cheap, full, recorded;
        full.c.set_full_path(true);
        recorded.c.set_queue(false);
        // All three cards get the same rate, runs and writes, so any difference comes from the
        // path taken or from the missing queue.
        for (Card* t : {&cheap, &full, &recorded}) {
            t->c.set_output_rate(c.rate);
            t->c.set_record(true);
        }
        // Room for 200,000 stereo frames, which is also the most one call takes. In the 2 MHz case
        // a step makes about 400,000, more than a single call can compare; the record check below
        // has no such cap.
        std::vector<float> a(2 * 200'000), b(2 * 200'000);
        for (size_t s = 0; s < c.steps.size(); ++s) {
            SCOPED_TRACE(s);
            for (Card* t : {&cheap, &full, &recorded}) {
                t->run(c.steps[s].cycles);
                for (auto [reg, v] : c.steps[s].writes) t->c.write(reg, v);
            }
            const u32 n = cheap.c.take_samples(a.data(), 200'000);
            ASSERT_EQ(n, full.c.take_samples(b.data(), 200'000));
            // Compares bit patterns because == on floats would let 0.0 pass for -0.0. The index
            // counts single values, two to a frame.
            for (u32 i = 0; i < 2 * n; ++i)
                ASSERT_EQ(std::bit_cast<u32>(a[i]), std::bit_cast<u32>(b[i])) << "value " << i << " of " << 2 * n;
            // With no queue to take from, the card has to be told to render up to the present
            // before its record is read.
            recorded.c.catch_up();
            std::vector<float>& mine = recorded.c.recorded();
            std::vector<float>& theirs = full.c.recorded();
            ASSERT_EQ(mine.size(), theirs.size());
            for (size_t i = 0; i < mine.size(); ++i)
                ASSERT_EQ(std::bit_cast<u32>(mine[i]), std::bit_cast<u32>(theirs[i])) << "recorded " << i << " of " << mine.size();
            EXPECT_EQ(recorded.c.queued_frames(), 0u);
            // These are references into the cards, so clearing them empties the records, and the
            // next step's samples again start at index 0 on both sides.
            mine.clear();
            theirs.clear();
        }
        // Equal samples are not enough: a silent voice still has a running oscillator, noise
        // register and envelope counters. If the cheap path left one behind, a later note would
        // start from a different place.
        for (u32 chip = 0; chip < 2; ++chip) {
            const SidChip& x = cheap.c.sid(chip);
            const SidChip& y = full.c.sid(chip);
            EXPECT_EQ(std::bit_cast<u32>(x.last_output()), std::bit_cast<u32>(y.last_output())) << chip;
            for (u32 v = 0; v < 3; ++v) {
                const SidChip::Voice &p = x.voice(v), &q = y.voice(v);
                EXPECT_EQ(std::tuple(p.acc, p.noise, p.level, p.state, p.rate_counter, p.exp_counter, p.exp_period, p.hold_zero),
                          std::tuple(q.acc, q.noise, q.level, q.state, q.rate_counter, q.exp_counter, q.exp_period, q.hold_zero))
                    << "SID " << chip << " voice " << v;
            }
        }
    }
}

TEST(SoundCardReset, KeepingTheSecondSid) {
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep);
        Card t;
        t.c.write(0, 0x12);
        t.c.write(32, 0x34);
        t.c.reset_keeping_second(keep);
        EXPECT_EQ(t.c.peek(0), 0);
        // The kept value must survive both in the chip's register and in the shadow copy, and
        // without keep both must go back to 0.
        EXPECT_EQ(t.c.peek(32), keep ? 0x34 : 0);
        EXPECT_EQ(t.c.shadow(1)[0], keep ? 0x34 : 0);
    }
}

TEST(SoundCardQueries, IoAreaNames) {
    struct Case {
        u16 address;
        bool write;
        u8 value;
        std::string_view name;
    };
    // An empty name is given for the SID, CIA timer A and the card's own registers as well as
    // plain RAM. The value counts for a write to $D011: 0 is passed over and 1 is named. Reading
    // $DE02 is named, though the card programs above write there to stop.
    const Case cases[] = {
        {0xD020, false, 0, "VIC-II"},       {0xD011, true, 0, ""},
        {0xD011, true, 1, "VIC-II"},        {0xD012, false, 0, "VIC-II"},
        {0xD400, false, 0, ""},             {0xD800, true, 5, "colour RAM"},
        {0xDC00, false, 0, "CIA 1 ports/TOD"}, {0xDC0C, false, 0, "CIA 1 ports/TOD"},
        {0xDC06, false, 0, "CIA 1 timer B"}, {0xDC0F, false, 0, "CIA 1 timer B"},
        {0xDC04, false, 0, ""},             {0xDD00, false, 0, "CIA 2"},
        {0xDE00, false, 0, ""},             {0xDE03, false, 0, ""},
        {0xDE02, false, 0, "expansion I/O"}, {0xDF00, false, 0, "expansion I/O"},
        {0x1000, false, 0, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SoundCard::c64_io_name(c.address, c.write, c.value), c.name) << std::hex << c.address;
}

TEST(SoundCardTune, StubPlaysTheTuneByFrameOrByTimer) {
    struct Case {
        const char* what;
        u32 speed;
        u16 flags;
        u32 period;
    };
    // The song played is number 2, so its speed bit is bit 1, value 2. Flag 0x08 selects NTSC.
    // Periods are in card cycles.
    const Case cases[] = {
        {"PAL frame", 0, 0, PAL_FRAME},
        {"NTSC frame", 0, 0x08, SoundCard::NTSC_FRAME},
        {"PAL timer", 2, 0, 16'422},
        {"NTSC timer", 2, 0x08, 17'046},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        test::SidFile f;
        f.songs = 3;
        f.speed = k.speed;
        f.flags = k.flags;
        std::string error;
        auto tune = parse_sid(f.bytes(), error);
        ASSERT_TRUE(tune) << error;
        SidPlacement p = prepare_sid_tune(*tune, 2, error);
        ASSERT_TRUE(p.valid) << error;
        Card t;
        t.c.write(66, 4);
        t.c.upload_and_start(p);
        // Time for ten plays; the 2,000 cycles on top cover the stub's start and the tune's init
        // but fall well short of an eleventh play.
        t.run(10 * k.period + 2'000);
        EXPECT_EQ(t.ram(0xC000), 1);  // init got the song index
        EXPECT_EQ(t.ram(0xC001), 10);
        EXPECT_EQ(t.ram(p.counter), 10);
        EXPECT_TRUE(t.c.irq());
        // The host has not read the mailbox until now, so it holds the latest play count, not the
        // first.
        EXPECT_EQ(t.c.read(71), 10);
        // Each interrupt pushes a return address, the status and three registers. Had one exit
        // pulled too few or too many bytes, ten rounds would have shifted the stack pointer.
        EXPECT_EQ(t.c.cpu().S, 0xFF);  // every interrupt returned
    }
}

}  // namespace
}  // namespace qze::emu
