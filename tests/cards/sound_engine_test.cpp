// The sound engine (the SID card, the wave chip and the firmware on the
// master time line) and the sound card's registers around it.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <tuple>
#include <vector>

#include "cards/SidTune.h"
#include "cards/SoundCard3.h"
#include "cards/SoundEngine.h"
#include "core/decoder.h"
#include "tests/cards/sid_files.h"
#include "tests/cards/sound_fw_fakes.h"

namespace qze::emu {
namespace {

using test::le_bytes;
using test::operator+;
using test::SidFile;

using Bytes = std::vector<u8>;

// Eleven samples take 65,625 master ticks, so most sample boundaries fall between two ticks. A
// rounded length per sample would drift; converting the whole count does not.
u64 tick_of(u64 samples) { return SoundEngine::CODEC.to_master(samples); }

// samples is the total asked for so far, and run converts that total, not the increment, so
// rounding in one call does not add to the next. Calls straight to engine->run_to leave samples
// behind.
struct EngineRig {
    std::unique_ptr<SoundEngine> engine = std::make_unique<SoundEngine>(32);
    u64 samples = 0;
    void run(u64 n) {
        samples += n;
        engine->run_to(tick_of(samples));
    }
    void run_ms(u64 ms) { run(ms * SoundFw::SAMPLES_PER_MS); }
    SoundFw& fw() { return engine->firmware(); }
    std::vector<float> read(u32 frames) {
        std::vector<float> out(2 * frames);
        out.resize(2 * engine->read_samples(out.data(), frames));
        return out;
    }
};

TEST(SoundEngine, RunsTheFirmwareOnTheCodecClock) {
    EngineRig r;
    EXPECT_TRUE(r.engine->run_to(tick_of(10)));
    EXPECT_EQ(r.fw().clock(), 10u);
    EXPECT_FALSE(r.engine->run_to(tick_of(10) + 1)) << "not yet the next sample";
    // The phase is how far the current sample has got, in millionths. Ticks x 11 / 65,625 is the
    // time in samples, and 10 x 65,625 takes off the ten whole ones. At tick 59,661, for example,
    // 656,271 - 656,250 leaves 21, which is 320 millionths.
    EXPECT_EQ(r.engine->sample_phase(), ((tick_of(10) + 1) * 11 - 10 * 65'625) * 1'000'000 / 65'625);
    EXPECT_FALSE(r.engine->run_to(tick_of(10))) << "time never goes back";
    EXPECT_TRUE(r.engine->run_to(tick_of(1000) + 5));
    EXPECT_EQ(r.fw().clock(), 1000u);
    EXPECT_EQ(r.engine->samples(), 1000u);
    EXPECT_EQ(r.engine->next_post_tick(), tick_of(1000 + r.fw().samples_to_next_post()));
}

TEST(SoundEngine, OutputAtTheHostRate) {
    EngineRig r;
    r.run(100);
    EXPECT_EQ(r.read(10).size(), 0u) << "no host rate";
    r.engine->set_output_rate(48'000);
    EXPECT_EQ(r.read(10).size(), 0u) << "what came before the rate is gone";

    r.fw().set_capture(true, 6);
    r.run(20);
    r.fw().start_tone(1000, 100, 255);
    r.run(200);
    // At 48,000 Hz the host rate equals the codec's, and capture began at the same sample as the
    // host output, so index i means the same value in both. A 16-bit sample over 32,768 is exact
    // in float, so equality can be asked for.
    const std::vector<std::int16_t> made = r.fw().capture();
    const std::vector<float> out = r.read(1000);
    ASSERT_EQ(out.size(), made.size() - 2) << "the last frame waits for the one after it";
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], made[i] / 32'768.0f) << i;

    EngineRig one;
    one.engine->set_output_rate(48'000);
    one.run(1);
    EXPECT_EQ(one.read(10).size(), 0u) << "never past the buffered data";

    // Ten milliseconds are 480 codec samples but 441 host frames, so the position between two
    // samples has to carry over from read to read. Over 100 reads a lost fraction would add up to
    // more than the margin of 2.
    EngineRig cd;
    cd.engine->set_output_rate(44'100);
    u64 frames = 0;
    for (int i = 0; i < 100; ++i) {
        cd.run_ms(10);
        frames += cd.read(2000).size() / 2;
    }
    EXPECT_NEAR(static_cast<double>(frames), 44'100, 2);

    // A host that reads too little hears the newest second.
    EngineRig slow;
    slow.engine->set_output_rate(48'000);
    for (int i = 0; i < 5; ++i) {
        slow.run_ms(1000);
        slow.read(10);
    }
    // Without a limit the five seconds would leave 240,000 - 50 frames waiting. The bound is the
    // one second kept plus the 24,000 frames of this half second, and the request for 200,000 is
    // far above it, so the request cannot hide a backlog.
    slow.run_ms(500);
    EXPECT_LE(slow.read(200'000).size() / 2, 48'000u + 24'000);
}

TEST(SoundEngine, TheWaveChipStepsAtItsOwnRate) {
    EngineRig r;
    SoundEngine& e = *r.engine;
    // 0x80 is the centre value and so silent, but it is not zero, which would halt the oscillator
    // before the second is over.
    const Bytes ram(0x8000, 0x80);
    e.wave_ram_write(0, ram.data(), static_cast<u32>(ram.size()));
    // The register holds twice the count less one: (32 - 1) x 2 = 62, and in the same way 14 for 8
    // oscillators and 6 for 4.
    e.wave_write(WaveChip::REG_ENABLE, 62);  // 32 oscillators
    e.wave_write(WaveChip::REG_FREQ_LO, 1);
    e.wave_write(WaveChip::REG_SIZE, 0x3F);
    e.wave_write(WaveChip::REG_CONTROL, 0);
    std::array<std::int16_t, 4> groups{};
    // These calls are one second of codec samples. With a frequency of 1 the accumulator counts
    // steps, and 7,159,090 / 272 is 26,320.2.
    for (int i = 0; i < 48'000; ++i) e.wave_sample(groups);
    EXPECT_EQ(e.wave().oscillator(0).acc, 26'320u) << "7,159,090 / 272 steps a second";

    // Wave RAM writes stop at its end.
    const Bytes two = {1, 2};
    // The first byte fits at the last address and the second is dropped. Were the address wrapped,
    // byte 0 would become 2.
    e.wave_ram_write(0x1FFFF, two.data(), 2);
    EXPECT_EQ(e.wave().wave_ram()[0x1FFFF], 1);
    EXPECT_EQ(e.wave().wave_ram()[0], 0x80);
    e.wave_ram_write(0x20000, two.data(), 2);
}

TEST(SoundEngine, WaveGroupsAreScaledAndRounded) {
    EngineRig r;
    SoundEngine& e = *r.engine;
    const Bytes ram(0x8000, 0xFF);
    e.wave_ram_write(0, ram.data(), static_cast<u32>(ram.size()));
    // Oscillator 0 on channel 0 (group 0), 1 on channel 1 (group 1), 2 on 2, 3 on 3, at full volume.
    for (u8 o = 0; o < 4; ++o) {
        e.wave_write(WaveChip::REG_FREQ_LO + o, 1);
        e.wave_write(WaveChip::REG_SIZE + o, 0x3F);
        e.wave_write(WaveChip::REG_VOLUME + o, 255);
        // The channel sits in the upper four bits; the lower four, left at 0, let the oscillator
        // run. Oscillator 3 gets 0x30.
        e.wave_write(WaveChip::REG_CONTROL + o, static_cast<u8>(o << 4));
    }
    e.wave_write(WaveChip::REG_ENABLE, 6);  // 4 oscillators
    std::array<std::int16_t, 4> groups{};
    for (int i = 0; i < 10; ++i) e.wave_sample(groups);
    // (255 - 128) x 255 per step: x 32,768 / 261,120 is 4,063.5, away from zero.
    EXPECT_EQ(groups, (std::array<std::int16_t, 4>{4064, 4064, 4064, 4064}));
}

TEST(SoundEngine, ATuneTakesTheCardAndThePlayWatchFollowsIt) {
    EngineRig r;
    // The card tests below find the firmware ready at sample 960, or 20 ms; this gets past that
    // before the tune is loaded.
    r.run_ms(30);
    SidFile file;  // INIT: STA $C000; RTS. PLAY: INC $C001; RTS.
    std::string error;
    ASSERT_EQ(r.fw().load_tune(file.bytes(), 0, error), 0) << error;
    EXPECT_EQ(r.engine->tunes_started(), 1u);
    EXPECT_EQ(r.engine->card().control(), SoundCard::CONTROL_RUN);
    r.run_ms(200);
    EXPECT_NEAR(r.engine->play_calls(), 10, 1) << "50 play calls a second";
    EXPECT_GT(r.engine->play_latency(), 6u);
    EXPECT_LT(r.engine->play_latency(), 200u);
    EXPECT_EQ(r.fw().tune_player().state, SoundFw::TUNE_PLAYING);
    EXPECT_FALSE(r.engine->card().irq()) << "the stub's reports never hold the line";
    u16 pc = 0;
    EXPECT_FALSE(r.engine->card_stopped(pc));

    // Paused, the SIDs are muted by their volume bits alone.
    r.engine->sid_write(0, 24, 0x5F);
    // Register 24 has the volume in its low four bits and the filter mode above, so muting 0x5F
    // leaves 0x50. The test tune writes nothing but $C000 and $C001, so the value just set is
    // still there when the pause comes.
    r.engine->pause_sid(true);
    EXPECT_EQ(r.engine->card().shadow(0)[24], 0x50);
    EXPECT_EQ(r.engine->card().control(), 0);
    const u32 calls = r.engine->play_calls();
    r.run_ms(100);
    EXPECT_EQ(r.engine->play_calls(), calls) << "the card processor stops";
    r.engine->pause_sid(false);
    // The muted register has lost its volume bits, so the 0x0F must come from a value the engine
    // kept apart.
    EXPECT_EQ(r.engine->card().shadow(0)[24], 0x5F);
    EXPECT_EQ(r.engine->card().control(), SoundCard::CONTROL_RUN);

    r.engine->stop_sid_tune();
    for (u32 reg = 0; reg < SoundFwPort::SID_REGISTERS; ++reg) ASSERT_EQ(r.engine->card().shadow(0)[reg], 0);
}

TEST(SoundEngine, AOneSidTuneLeavesTheSecondSidToTheNotes) {
    EngineRig r;
    r.run_ms(30);
    for (u8 reg = 0; reg < 7; ++reg) r.engine->sid_write(1, reg, static_cast<u8>(0x10 + reg));
    r.engine->sid_write(1, 24, 0x0F);
    // Taken before the load: had the tune's start reset both SIDs, the comparison below would
    // fail.
    const auto before = r.engine->card().shadow(1);
    std::string error;
    ASSERT_EQ(r.fw().load_tune(SidFile{}.bytes(), 0, error), 0);
    r.run_ms(50);
    EXPECT_EQ(r.engine->card().shadow(1), before);
    EXPECT_EQ(r.fw().tune_player().chips, 1);

    // A two-SID tune takes both and mutes both when paused.
    SidFile stereo;
    stereo.version = 3;
    stereo.second_sid = 0x50;
    ASSERT_EQ(r.fw().load_tune(stereo.bytes(), 0, error), 0) << error;
    r.run_ms(50);
    // Volume 12 rather than 15, so that a resume which simply set full volume would show as 0x3F.
    for (u32 chip = 0; chip < 2; ++chip) r.engine->sid_write(chip, 24, 0x3C);
    r.engine->pause_sid(true);
    EXPECT_EQ(r.engine->card().shadow(0)[24], 0x30);
    EXPECT_EQ(r.engine->card().shadow(1)[24], 0x30);
    r.engine->pause_sid(false);
    EXPECT_EQ(r.engine->card().shadow(1)[24], 0x3C);
}

TEST(SoundEngine, SidOutputReachesTheFirmware) {
    EngineRig r;
    r.engine->set_output_rate(48'000);
    r.run_ms(30);
    // Empties the host buffer of the first 30 ms, so the peak below belongs to the note.
    r.read(100'000);
    // A note on SID 0: a pulse at full volume.
    const u8 step[15] = {1, 255, 0xF4, 0x01, 0x41, 0x00, 0x40, 0x00, 0x00, 0x08, 0x00, 0xF0, 0, 0, 0};
    ASSERT_TRUE(r.fw().define_instrument(1, SoundFw::INSTRUMENT_SID, step));
    u8 handle = 0;
    const u8 note[7] = {1, 255, 128, 0, 0, 0, 1};
    ASSERT_EQ(r.fw().play_note(note, handle), 0);
    r.run_ms(100);
    float peak = 0;
    for (float v : r.read(100'000)) peak = std::max(peak, std::abs(v));
    EXPECT_GT(peak, 0.02f);
}

// At rest the firmware repeats its mix and the wave chip and the SIDs are not
// stepped; the same engine forced through the full path must hand the host
// and the mixer the same samples, bit for bit, and end in the same state.
TEST(SoundEngine, SilenceHandsOnWhatTheFullPathWould) {
    using Action = std::function<void(SoundEngine&)>;
    // The action comes after the run, so what it sets going is heard in the step that follows.
    // That is why the cases end with a step of none: it gives the last action time to play out.
    struct Step {
        double ms;  // run this long (not a whole number of samples), then act
        Action act;
    };
    const Action none = [](SoundEngine&) {};
    // A square wave, 16 bytes of 200 and 16 of 56, each 72 from the centre 128. No byte is zero,
    // so the table does not stop an oscillator.
    const Bytes table = [] {
        Bytes t(256);
        for (u32 i = 0; i < t.size(); ++i) t[i] = static_cast<u8>(i % 32 < 16 ? 200 : 56);
        return t;
    }();
    // Plays the table on oscillator 3 at frequency 0x0240; pointer 0x10 stands for address 0x1000.
    // The control register goes last because it sets the oscillator off, and the other registers
    // have to be in place by then.
    auto wave_start = [&](SoundEngine& e, u8 control) {
        e.wave_ram_write(0x1000, table.data(), static_cast<u32>(table.size()));
        e.wave_write(WaveChip::REG_FREQ_LO + 3, 0x40);
        e.wave_write(WaveChip::REG_FREQ_HI + 3, 0x02);
        e.wave_write(WaveChip::REG_VOLUME + 3, 200);
        e.wave_write(WaveChip::REG_POINTER + 3, 0x10);
        e.wave_write(WaveChip::REG_ENABLE, 14);  // 8 oscillators
        e.wave_write(WaveChip::REG_CONTROL + 3, control);
    };
    auto wave_on = [&](SoundEngine& e) { wave_start(e, 0x10); };
    auto wave_halt = [](SoundEngine& e) { e.wave_write(WaveChip::REG_CONTROL + 3, 0x11); };
    // Register 4 comes last, with envelope and volume already set: 0x21 is sawtooth plus gate.
    // sid_release writes 0x20, which drops the gate and keeps the waveform, so the note fades
    // instead of being cut.
    auto sid_note = [](SoundEngine& e) {
        // A sawtooth with a quick release, on SID 1 at full volume.
        for (auto [reg, v] : std::vector<std::pair<u8, u8>>{{0, 0x00}, {1, 0x18}, {5, 0x00}, {6, 0xF3}, {24, 0x0F}, {4, 0x21}})
            e.sid_write(1, reg, v);
    };
    auto sid_release = [](SoundEngine& e) { e.sid_write(1, 4, 0x20); };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"at rest from power-on", {{333.3, none}, {1500.7, none}, {16.1, none}}},
        {"a tone after silence",
         {{1000.3, [](SoundEngine& e) { e.firmware().start_tone(440, 30, 200); }}, {50.5, none}, {700.2, none}}},
        // The output's second-long ring comes round at rest over the tone's samples.
        {"rest after a tone of more than a second",
         {{100.1, [](SoundEngine& e) { e.firmware().start_tone(440, 1300, 200); }}, {1400.4, none}, {1300.3, none}}},
        {"the wave chip toggled after silence",
         {{1200.4, wave_on}, {20.3, wave_halt}, {900.9, wave_on}, {7.7, wave_halt}, {400.1, none}}},
        {"a one-shot wave ends by itself",
         {{500.5, [&](SoundEngine& e) { wave_start(e, 0x10 | WaveChip::CONTROL_ONE_SHOT); }}, {300.3, none}}},
        {"a swap pair hands over, then both stop",
         {{400.4,
           [&](SoundEngine& e) {
               // Oscillator 3, one-shot and halted, takes over when 2 ends its table.
               wave_start(e, 0x10 | WaveChip::HALT | WaveChip::CONTROL_ONE_SHOT);
               e.wave_write(WaveChip::REG_FREQ_LO + 2, 0x80);
               e.wave_write(WaveChip::REG_FREQ_HI + 2, 0x03);
               e.wave_write(WaveChip::REG_VOLUME + 2, 150);
               e.wave_write(WaveChip::REG_POINTER + 2, 0x10);
               e.wave_write(WaveChip::REG_CONTROL + 2, 0x06);
           }},
          {600.6, none}}},
        {"a swap pair hands over from the odd oscillator, 32 enabled",
         {{400.4,
           [&](SoundEngine& e) {
               // Oscillator 31 stops at a zero sample, so its last step sums
               // nothing; 30, one-shot and halted, takes over.
               Bytes stopping = table;
               // Four zeros in a row, so that an oscillator moving by more than one byte a step
               // still lands on one.
               std::fill_n(stopping.begin() + 200, 4, 0);
               e.wave_ram_write(0x1000, table.data(), static_cast<u32>(table.size()));
               e.wave_ram_write(0x1100, stopping.data(), static_cast<u32>(stopping.size()));
               for (u8 o : {30, 31}) {
                   e.wave_write(WaveChip::REG_FREQ_LO + o, 0x80);
                   e.wave_write(WaveChip::REG_FREQ_HI + o, 0x03);
                   e.wave_write(WaveChip::REG_VOLUME + o, 150);
                   e.wave_write(WaveChip::REG_POINTER + o, o == 30 ? 0x10 : 0x11);
               }
               e.wave_write(WaveChip::REG_ENABLE, 62);
               // The waiting partner is set up before 31 starts, so the hand-over finds it ready.
               e.wave_write(WaveChip::REG_CONTROL + 30, 0x10 | WaveChip::HALT | WaveChip::CONTROL_ONE_SHOT);
               e.wave_write(WaveChip::REG_CONTROL + 31, 0x06);
           }},
          {600.6, none}}},
        {"the wave chip's oscillator count changed in silence",
         {{300.3, [](SoundEngine& e) { e.wave_write(WaveChip::REG_ENABLE, 62); }}, {611.1, wave_on}, {13.3, wave_halt},
          {500.5, none}}},
        {"a SID note released to silence, then another",
         {{200.2, sid_note}, {40.4, sid_release}, {1500.5, sid_note}, {30.3, sid_release}, {1200.6, none}}},
        {"volumes, gains and the equaliser changed in silence",
         {{400.4, sid_note},
          {20.2, sid_release},
          {800.8, [](SoundEngine& e) { e.firmware().set_volume(2, 90); e.firmware().set_gains(200, 30); }},
          {300.3,
           [](SoundEngine& e) {
               std::array<std::int8_t, 11> gains{};
               gains[0] = 4;
               gains[3] = -12;
               e.firmware().equaliser().design(gains, true, SoundFw::RATE);
           }},
          {100.1, sid_note},
          {25.5, sid_release},
          {1400.4, none}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig cheap, full;
        full.engine->set_full_path(true);
        // Both engines get the same calls at the same ticks; the path flag, set before anything
        // runs, is the one difference.
        for (EngineRig* r : {&cheap, &full}) {
            r->engine->set_output_rate(44'100);
            r->fw().set_capture(true, 6);
        }
        double ms = 0;
        for (size_t s = 0; s < c.steps.size(); ++s) {
            SCOPED_TRACE(s);
            // Lengths are summed before they become ticks, so fractions do not pile up. The first
            // case ends its steps at 333.3, 1,834.0 and 1,850.1 ms.
            ms += c.steps[s].ms;
            for (EngineRig* r : {&cheap, &full}) {
                // Synced at odd times, as a machine does, a few at a time.
                const u64 end = static_cast<u64>(ms * 1000) * timebase::MASTER_NUM / (u64{timebase::MASTER_DEN} * 1'000'000);
                // A jump is at least 7,777,777 ticks, about 1,303.7 samples or 27 ms, and longer
                // when the firmware's next post lies beyond that. The rest up to end is run
                // separately, so the action falls on the same tick in both engines.
                for (u64 t = r->engine->next_post_tick(); t < end; t = std::max(t + 7'777'777, r->engine->next_post_tick()))
                    r->engine->run_to(t);
                r->engine->run_to(end);
                c.steps[s].act(*r->engine);
            }
            const std::vector<float> a = cheap.read(100'000), b = full.read(100'000);
            ASSERT_EQ(a.size(), b.size());
            // Compared as bits because == takes 0.0 and -0.0 as equal, and in silence a stray sign
            // is just what could differ.
            for (size_t i = 0; i < a.size(); ++i)
                ASSERT_EQ(std::bit_cast<u32>(a[i]), std::bit_cast<u32>(b[i])) << "host value " << i << " of " << a.size();
            ASSERT_EQ(cheap.fw().capture(), full.fw().capture());
            cheap.fw().capture().clear();
            full.fw().capture().clear();
        }
        // Equal samples are not enough: a counter that fell behind in silence would be heard once
        // the next sound starts from it. So the clock, the analyser and the chips' inner state
        // have to agree too.
        EXPECT_EQ(cheap.fw().clock(), full.fw().clock());
        EXPECT_EQ(cheap.fw().analyser().analyse(), full.fw().analyser().analyse());
        for (u32 o = 0; o < WaveChip::OSCILLATORS; ++o) {
            const WaveChip::Oscillator &p = cheap.engine->wave().oscillator(o), &q = full.engine->wave().oscillator(o);
            EXPECT_EQ(std::tuple(p.acc, p.data, p.control, p.irq_pending), std::tuple(q.acc, q.data, q.control, q.irq_pending))
                << "oscillator " << o;
        }
        for (u32 chip = 0; chip < 2; ++chip)
            for (u32 v = 0; v < 3; ++v) {
                const SidChip::Voice &p = cheap.engine->card().sid(chip).voice(v), &q = full.engine->card().sid(chip).voice(v);
                EXPECT_EQ(std::tuple(p.acc, p.noise, p.level, p.rate_counter, p.exp_counter),
                          std::tuple(q.acc, q.noise, q.level, q.rate_counter, q.exp_counter))
                    << "SID " << chip << " voice " << v;
            }
    }
}

TEST(SoundEngine, ASoundRightAfterSilenceReadsAsTheFullPath) {
    // The host's first read ends one frame before the sound's first (past 0),
    // at it (1) or one after (2); then it reads the rest.
    for (u32 rate : {22'050u, 44'100u, 48'000u, 96'000u})
        for (u32 past : {0u, 1u, 2u}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, " << past);
            EngineRig cheap, full;
            full.engine->set_full_path(true);
            for (EngineRig* r : {&cheap, &full}) {
                r->engine->set_output_rate(rate);
                r->run_ms(300);
                r->fw().start_tone(440, 30, 200);
                r->run_ms(60);
            }
            const std::vector<float> want = full.read(100'000);
            // Counts the leading frames with both channels at zero. Were it 100, reads of 100, 101
            // and 102 frames would end on frame 99, the last silent one, on 100, the first that
            // sounds, and on 101.
            size_t first = 0;
            while (2 * first < want.size() && want[2 * first] == 0 && want[2 * first + 1] == 0) ++first;
            // The method needs a sound to find and a silent frame before it; otherwise the read
            // with past 0 would ask for nothing.
            ASSERT_LT(2 * first, want.size());
            ASSERT_GT(first, 0u);
            std::vector<float> got = cheap.read(static_cast<u32>(first + past));
            const std::vector<float> rest = cheap.read(100'000);
            got.insert(got.end(), rest.begin(), rest.end());
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < got.size(); ++i)
                ASSERT_EQ(std::bit_cast<u32>(got[i]), std::bit_cast<u32>(want[i])) << "host value " << i;
        }
}

TEST(SoundCard3, Registers) {
    SoundCard3 card(64);
    EXPECT_EQ(card.peek(127), 163);
    EXPECT_EQ(card.read(127 + 128), 163) << "mirrored every 128 bytes";
    EXPECT_EQ(card.peek(14), 64);
    EXPECT_EQ(card.peek(15), 255);
    EXPECT_EQ(card.peek(16), 1);
    EXPECT_EQ(card.peek(17), 1);
    EXPECT_EQ(card.peek(4), 255);
    EXPECT_EQ(card.peek(1) & 0x01, 0) << "not ready before the boot delay";
    card.sync(tick_of(960));
    EXPECT_EQ(card.peek(1) & 0x03, 0x03) << "ready, room for commands";
    EXPECT_EQ(card.sticky_flags(), 8) << "ready became sticky";

    // A command and its reply through the byte ports.
    card.write(3, 7);
    card.write(3, 1);
    card.write(3, 0x21);
    card.write(3, 0x13);
    EXPECT_EQ(card.peek(4), 255);
    // The four bytes were opcode 7, a payload length of 1, the tag 0x21 and the payload 0x13. The
    // firmware runs on the card's clock, so five samples pass before the reply is looked for.
    card.sync(tick_of(965));
    EXPECT_EQ(card.peek(6), 6);
    EXPECT_EQ(card.peek(1) & 0x04, 0x04) << "events waiting";
    EXPECT_EQ(card.peek(5), 0) << "a peek takes nothing";
    EXPECT_EQ(card.peek(6), 6);
    Bytes reply;
    for (int i = 0; i < 6; ++i) reply.push_back(card.read(5));
    EXPECT_EQ(reply, (Bytes{1, 4, 0x21, 0, 3, 0}));
    EXPECT_EQ(card.read(5), 0) << "empty";

    // A frame of bad length is refused with status 2 and shows in the status.
    card.write(3, 4);
    card.write(3, 0);
    card.write(3, 0x22);
    // With a length of 0 the tag is the frame's last byte, so the refusal can be read at once,
    // without a sync.
    EXPECT_EQ(card.peek(2), 2);
    EXPECT_EQ(card.peek(1) & 0x40, 0x40);
    EXPECT_EQ(card.rejected_bytes(), 0u);
    card.write(7, 0);
    EXPECT_EQ(card.rejected_bytes(), 1u) << "no upload takes it";
}

TEST(SoundCard3, InterruptsAndResets) {
    SoundCard3 card(32);
    card.sync(tick_of(960));
    EXPECT_FALSE(card.irq()) << "masked";
    card.write(12, 0xFF);
    EXPECT_EQ(card.peek(12), 15);
    EXPECT_TRUE(card.irq()) << "ready";
    EXPECT_EQ(card.peek(13), 8);
    // Writing a one clears that flag. The firmware is still ready, so the flag marks the change to
    // ready, not the state; otherwise the line would rise again.
    card.write(13, 8);
    EXPECT_FALSE(card.irq());
    for (u8 b : {97, 0, 1}) card.write(3, b);  // beep
    card.sync(tick_of(970));
    EXPECT_TRUE(card.irq()) << "events waiting";
    EXPECT_EQ(card.peek(13), 1);
    EXPECT_TRUE(card.peek(1) & 0x80);

    // Bit 7 is the soft reset and bit 0 turns DMA on. Register 0 reads 0 afterwards, so the DMA
    // bit sent along is lost, whereas the whole reset with bit 6 below keeps it.
    card.write(0, 0x81);
    EXPECT_EQ(card.peek(6), 0) << "a soft reset empties the events";
    EXPECT_EQ(card.peek(12), 0);
    EXPECT_EQ(card.peek(0), 0);
    EXPECT_EQ(card.peek(1) & 0x01, 1) << "and keeps the firmware ready";
    card.write(0, 64 | 1);
    EXPECT_EQ(card.peek(0), 1);
    EXPECT_EQ(card.peek(1) & 0x01, 0) << "a whole reset waits out the boot delay again";
}

TEST(SoundCard3, UploadsByteByByteAndByDma) {
    SoundCard3 card(32);
    card.sync(tick_of(960));
    card.write(0, 1);  // DMA on
    EXPECT_FALSE(card.dma_request());
    for (u8 b : Bytes{32, 4, 0x31, 1} + le_bytes(300, 3)) card.write(3, b);
    card.sync(tick_of(965));
    EXPECT_TRUE(card.dma_request());
    EXPECT_EQ(card.peek(1) & 0x18, 0x18) << "an upload in progress";
    EXPECT_EQ(card.peek(11), 0x31);
    // 300 is 0x12C, so the low byte of the count still to come is 0x2C. Reading it latches the
    // higher bytes, so a count that falls between two reads is not pieced together from two
    // values. Three bytes later the count is 297 and register 8 shows 0x29.
    EXPECT_EQ(card.read(8), 300 & 0xFF);
    card.write(7, 0xAA);
    card.dma_write16(0x4241, false);
    EXPECT_EQ(card.peek(8), (300 - 3) & 0xFF) << "live";
    EXPECT_EQ(card.read(9), 300 >> 8) << "latched";
    const SoundFw::Span& span = card.firmware().transfer().target[0];
    const u8* store = card.engine().firmware().store() + span.offset;
    EXPECT_EQ(Bytes(store, store + 3), (Bytes{0xAA, 0x41, 0x42})) << "a word goes low byte first";
    // Three bytes are in, so 296 more make 299. The request has to hold until the 300th, the one
    // sent with true.
    for (int i = 0; i < 296; ++i) card.dma_write8(0, false);
    EXPECT_TRUE(card.dma_request());
    card.dma_write8(0, true);
    EXPECT_FALSE(card.dma_request());
    card.sync(tick_of(970));
    EXPECT_EQ(card.sticky_flags() & 2, 2) << "upload done";
    EXPECT_EQ(card.peek(8), 0);
    card.reset();
    EXPECT_EQ(card.sticky_flags(), 0);
    EXPECT_EQ(card.peek(0), 0);
}

// Scheduled, the card is synced only at its next event; its interrupt line
// must rise at the cycle it would rise at were it synced after every cycle.
TEST(SoundCard3, ItsInterruptRisesAsWhenSyncedEveryCycle) {
    // Runs the scenario on a new bus and card and returns the cycle counts at which the interrupt
    // was seen. With every set, constant syncing gives the reference for the scheduled run.
    auto rises = [](bool every) {
        Decoder bus;
        SoundCard3 card(32);
        bus.map(Decoder::MapLine{.first = 0xC000, .last = 0xC07F, .device = &card, .irq = true});
        if (every) bus.sync_every_instruction(card);
        auto idle = [&](u64 cycles) {
            for (u64 i = 0; i < cycles; ++i) bus.idle();
        };
        idle(8'181'818 / 40);  // past the boot delay, a few samples into a millisecond
        bus.write(0xC000 + SoundCard3::REG_IRQ_MASK, 0x0F);
        // 0x0E clears bits 1 to 3, the ready flag among them, so the line is low before the
        // command. Bit 0 stands for waiting events and goes when they are read, so the loop
        // empties the queue before it writes 0x0E again.
        bus.write(0xC000 + SoundCard3::REG_IRQ, 0x0E);
        // A 7 ms tone: its end comes inside a millisecond, not at one.
        for (u8 b : {96, 5, 0x44, 0xE8, 0x03, 7, 0, 100}) bus.write(0xC000 + SoundCard3::REG_COMMAND, b);
        std::vector<u64> out;
        while (bus.counter() < 8'181'818 / 20) {
            bus.idle();
            if (!bus.service()) continue;
            out.push_back(bus.counter());
            while (bus.read(0xC000 + SoundCard3::REG_EVENTS)) bus.read(0xC000 + SoundCard3::REG_EVENT);
            bus.write(0xC000 + SoundCard3::REG_IRQ, 0x0E);
        }
        return out;
    };
    // The count is checked on the reference, since two empty lists would also be equal.
    const std::vector<u64> every = rises(true);
    EXPECT_EQ(every.size(), 2u) << "the reply and the tone's end";
    EXPECT_EQ(rises(false), every);
}

}  // namespace
}  // namespace qze::emu
