// A machine with the sound card, heard and inspected only through the flat
// interface: the boot sound and a beep its program asks for, a SID tune
// loaded from outside, and the records of the card and its firmware.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "cards/SoundEngine.h"
#include "cards/SoundFw.h"
#include "system/qze.h"
#include "system/qze_handle.h"
#include "tests/cards/sid_files.h"
#include "tests/cards/song_files.h"
#include "tests/support/temp_folder.h"
#include "tests/system/loudest.h"
#include "tests/system/session_machine.h"

using namespace qze::emu;
using test::SidFile;
using test::TempFolder;

namespace {

constexpr uint64_t CPU_HZ = 8'181'818;  // the default 35-tick clock

// A program that waits for the card at $C100 to be ready, then sends one
// command of no payload and loops.
std::vector<unsigned char> send_command(unsigned char type) {
    return {
        0xAD, 0x01, 0xC1,        // F000 lda $C101
        0x29, 0x01,              //      and #1
        0xF0, 0xF9,              //      beq F000
        0xA9, type,              //      lda #type
        0x8D, 0x03, 0xC1,        //      sta $C103
        0xA9, 0x00,              //      lda #0
        0x8D, 0x03, 0xC1,        //      sta $C103 (length)
        0x8D, 0x03, 0xC1,        //      sta $C103 (tag)
        0x4C, 0x14, 0xF0,        // F014 jmp F014
    };
}

struct SoundMachine {
    TempFolder dir;
    QzeHandle* h = qze_create();
    explicit SoundMachine(const std::vector<unsigned char>& program, const std::string& extra = "") {
        const std::string description =
            test::write_rom_machine(dir, "w65c02s", program, "sound C100-C17F memsize=2\n" + extra);
        EXPECT_TRUE(qze_open(h, description.c_str(), nullptr, nullptr)) << qze_error(h);
        qze_set_sample_rate(h, 48'000);
    }
    ~SoundMachine() { qze_destroy(h); }

    // The loudest sample of the next stretch of machine time.
    float loudest(double seconds) { return test::loudest(h, CPU_HZ / 20, static_cast<int>(std::lround(seconds * 20))); }
};

TEST(QzeSound, TheProgramsBootSoundAndBeepAreHeard) {
    SoundMachine idle(send_command(0));
    EXPECT_EQ(idle.loudest(0.3), 0.0f) << "a card with nothing to play is silent";

    SoundMachine boot(send_command(9));
    EXPECT_GT(boot.loudest(0.5), 0.05f);
    EXPECT_EQ(qze_sound_status(boot.h).state16, 1) << "the boot sound plays";

    SoundMachine beep(send_command(97));
    EXPECT_GT(beep.loudest(0.2), 0.05f);
    EXPECT_EQ(beep.loudest(0.2), 0.0f) << "a beep lasts 120 ms";
}

TEST(QzeSound, SamplesTrackTheMachineAndStopWithoutARate) {
    SoundMachine m(send_command(0));
    std::vector<float> out(2 * 48'000);
    qze_run(m.h, CPU_HZ / 10);
    const size_t n = qze_take_samples(m.h, out.data(), 48'000);
    EXPECT_NEAR(static_cast<double>(n), 4800, 2) << "a tenth of a second";
    EXPECT_EQ(qze_take_samples(m.h, out.data(), 48'000), 0u);
    qze_run(m.h, CPU_HZ / 10);
    EXPECT_EQ(qze_take_samples(m.h, out.data(), 100), 100u) << "no more than asked";
    qze_set_sample_rate(m.h, 0);
    qze_run(m.h, CPU_HZ / 10);
    EXPECT_EQ(qze_take_samples(m.h, out.data(), 48'000), 0u);
    // Both sources: the frames that both have.
    SoundMachine both(send_command(0), "usb C200-C27F\n");
    qze_run(both.h, CPU_HZ / 10);
    EXPECT_NEAR(static_cast<double>(qze_take_samples(both.h, out.data(), 48'000)), 4800, 2);
}

TEST(QzeSound, ATuneLoadedFromOutside) {
    SoundMachine m(send_command(0));
    QzeHandle* h = m.h;
    EXPECT_FALSE(qze_select_song(h, 1));
    EXPECT_STREQ(qze_error(h), "no tune");
    const std::vector<u8> junk(200, 0x41);
    EXPECT_FALSE(qze_load_tune(h, junk.data(), junk.size(), 0));
    EXPECT_STRNE(qze_error(h), "");
    EXPECT_FALSE(qze_tune_running(h));

    SidFile file = test::pulse_tune();
    file.songs = 2;
    const std::vector<u8> tune = file.bytes();
    qze_run(h, CPU_HZ / 20);
    ASSERT_TRUE(qze_load_tune(h, tune.data(), tune.size(), 0)) << qze_error(h);
    EXPECT_STREQ(qze_error(h), "");
    EXPECT_TRUE(qze_tune_running(h));
    EXPECT_GT(m.loudest(0.3), 0.05f);

    qze_tune_record info = qze_tune_info(h);
    EXPECT_EQ(info.valid, 1);
    EXPECT_STREQ(info.name, "Pulse");
    EXPECT_EQ(info.songs, 2u);
    EXPECT_EQ(info.current_song, 1u) << "song 0 is the start song";
    EXPECT_EQ(info.rsid, 0);

    uint8_t regs[50] = {};
    EXPECT_EQ(qze_sid_registers(h, regs), 50);
    EXPECT_EQ(regs[24], 0x0F);
    EXPECT_EQ(regs[4], 0x41);
    EXPECT_EQ(qze_sid_registers(h, nullptr), 0);
    const int voice = qze_sid_voice(h, 0, 3);  // voice 3 is voice 0
    EXPECT_EQ((voice >> 8) & 3, 1) << "sustaining, after the attack";
    EXPECT_EQ(voice & 0xFF, 0xFF);
    const qze_sid_card_record card = qze_sid_card_status(h);
    EXPECT_EQ(card.valid, 1);
    EXPECT_GT(card.cycles, 0u);
    const qze_sound_status_record status = qze_sound_status(h);
    EXPECT_EQ(status.valid, 1);
    EXPECT_EQ(status.player_state, 2) << "playing";
    EXPECT_EQ(std::string(status.voice_map), std::string(22, '.'));
    EXPECT_EQ(status.store_free, 2u * 1024 * 1024 - tune.size());

    // A failed load brings the tune that played back.
    EXPECT_FALSE(qze_load_tune(h, tune.data(), tune.size(), 3));
    EXPECT_STREQ(qze_error(h), "it has 2 songs");
    EXPECT_TRUE(qze_tune_running(h));
    EXPECT_STREQ(qze_tune_info(h).name, "Pulse");
    EXPECT_FALSE(qze_select_song(h, 3));
    EXPECT_STREQ(qze_error(h), "it has 2 songs");
    ASSERT_TRUE(qze_select_song(h, 2));
    EXPECT_EQ(qze_tune_info(h).current_song, 2u);

    qze_stop_tune(h);
    EXPECT_FALSE(qze_tune_running(h));
    EXPECT_EQ(qze_tune_info(h).valid, 0);
    m.loudest(0.1);  // the card's output settles
    EXPECT_LT(m.loudest(0.2), 0.001f);

    // A rebuild forgets the tune.
    ASSERT_TRUE(qze_load_tune(h, tune.data(), tune.size(), 0));
    ASSERT_TRUE(qze_power_on(h));
    EXPECT_EQ(qze_tune_info(h).valid, 0);
    EXPECT_FALSE(qze_tune_running(h));
}

TEST(QzeSound, TheRecordsShowTheCardProcessorAndTheSongQueue) {
    SoundMachine m(send_command(0));
    QzeHandle* h = m.h;
    // A tune whose init sets the processor port and starts the timer, sets
    // the flags from a known byte and jams the card's processor: lda #$C3,
    // pha, plp, then an opcode that stops an NMOS 6502.
    SidFile jam;
    jam.code = {
        0xA9, 0x2F, 0x85, 0x00,        // the port's direction
        0xA9, 0x35, 0x85, 0x01,        // its data: the I/O seen
        0xA9, 0x34, 0x8D, 0x04, 0xDC,  // the timer's latch, $1234
        0xA9, 0x12, 0x8D, 0x05, 0xDC,  //
        0xA9, 0x11, 0x8D, 0x0E, 0xDC,  // loaded and started, continuous
        0xA9, 0xC3, 0x48, 0x28, 0x02,
    };
    jam.play = 0;
    const std::vector<u8> tune = jam.bytes();
    qze_run(h, CPU_HZ / 20);
    ASSERT_TRUE(qze_load_tune(h, tune.data(), tune.size(), 0)) << qze_error(h);
    qze_run(h, CPU_HZ / 50);
    const qze_sid_card_record card = qze_sid_card_status(h);
    ASSERT_EQ(card.valid, 1);
    EXPECT_EQ(card.a, 0xC3);
    EXPECT_EQ(card.p, 0xE3) << "B clear, bit 5 set";
    EXPECT_EQ(card.run_state, 2) << "stopped";
    EXPECT_EQ(card.pc, 0x101C);
    EXPECT_EQ(card.port_direction, 0x2F);
    EXPECT_EQ(card.port_data, 0x35);
    EXPECT_EQ(card.timer_latch, 0x1234);
    EXPECT_EQ(card.timer_running, 1);
    EXPECT_LE(card.timer_counter, 0x1234);
    EXPECT_NE(card.timer_counter, 0x1234) << "it counts";

    // Two songs: one playing with tracks of 5 and 7 notes, one of 4 queued behind it.
    SoundFw& fw = h->session->sound_now()->firmware();
    auto notes = [](u8 track, int n) {
        std::vector<std::vector<u8>> out;
        for (int i = 0; i < n; ++i) out.push_back(test::note(track, 60, 100'000, 50'000));
        return out;
    };
    std::vector<std::vector<u8>> both = notes(0, 5);
    for (auto& n : notes(1, 7)) both.push_back(n);
    const std::vector<std::vector<u8>> songs[2] = {both, notes(0, 4)};
    for (u8 slot = 0; slot < 2; ++slot) {
        const std::vector<u8> file = test::song({test::sid_track(), test::sid_track()}, songs[slot]);
        ASSERT_EQ(fw.begin_upload(SoundFw::KIND_SONG, 0, slot, static_cast<u32>(file.size()), *fw.span_of(SoundFw::KIND_SONG, slot)), 0);
        for (u8 b : file) fw.write_data_byte(b);
        qze_run(h, 1000);
        h->session->sound_now();  // caught up: the upload has finished
        ASSERT_TRUE(fw.song(slot).parsed);
    }
    fw.execute(std::vector<u8>{65, 2, 0, 0, 0});
    fw.execute(std::vector<u8>{65, 2, 0, 1, 1});
    ASSERT_EQ(fw.song_player().queue.size(), 1u);
    EXPECT_EQ(qze_sound_status(h).queued_total, 16u);
    qze_run(h, CPU_HZ / 10);  // a note a tenth of a second
    EXPECT_LE(qze_sound_status(h).queued_total, 15u);
    EXPECT_EQ(qze_sound_status(h).queued_total, fw.queued_total());
    EXPECT_EQ(qze_sound_status(h).state2, SoundFw::SONG_PLAYING);
}

// The sound card's firmware plays both streams at full scale, 50 ms positive
// then 50 ms negative, loud enough that the speaker's clicks push the sum
// past full scale either way.
void play_full_scale_streams(QzeHandle* h) {
    SoundFw& fw = h->session->sound_now()->firmware();
    std::vector<u8> data;
    for (int i = 0; i < 4800; ++i) {
        const std::int16_t v = i < 2400 ? 32767 : -32768;
        for (int c = 0; c < 2; ++c) {
            data.push_back(static_cast<u8>(v));
            data.push_back(static_cast<u8>(static_cast<u16>(v) >> 8));
        }
    }
    for (u8 n = 0; n < 2; ++n) {
        fw.execute(std::vector<u8>{80, 10, 0, n, SoundFw::FORMAT_PCM, 0x80, 0xBB, SoundFw::PCM_STEREO | SoundFw::PCM_16BIT,
                                   0, 0, 0, 1, 0});
        const u32 size = static_cast<u32>(data.size());
        fw.execute(std::vector<u8>{81, 4, 0, n, static_cast<u8>(size), static_cast<u8>(size >> 8), static_cast<u8>(size >> 16)});
        ASSERT_EQ(fw.transfer().kind, SoundFw::KIND_STREAM);
        for (u8 b : data) fw.write_data_byte(b);
        qze_run(h, 1000);
        h->session->sound_now();  // a sample later the upload has finished
        ASSERT_EQ(fw.stream(n).write, size);
    }
}

TEST(QzeSound, TheEngineAndTheSpeakerAreSummedAndClamped) {
    // A program that clicks the USB card's speaker every 1,000 cycles or so, and one that does nothing.
    const std::vector<unsigned char> clicks = {0xAD, 0x26, 0xC2, 0xA2, 0xC8, 0xCA, 0xD0, 0xFD, 0x4C, 0x00, 0xF0};
    const std::vector<unsigned char> idle = {0x4C, 0x00, 0xF0};
    struct Run {
        const std::vector<unsigned char>& program;
        bool streams;
        std::vector<float> out;
    } runs[] = {{clicks, false, {}}, {idle, true, {}}, {clicks, true, {}}};
    for (Run& r : runs) {
        SoundMachine m(r.program, "usb C200-C27F\n");
        qze_run(m.h, CPU_HZ / 20);  // past the firmware's start
        if (r.streams) play_full_scale_streams(m.h);
        qze_run(m.h, CPU_HZ / 10);
        r.out.resize(2 * 48'000);
        r.out.resize(2 * qze_take_samples(m.h, r.out.data(), 48'000));
    }
    const std::vector<float>& speaker = runs[0].out;
    const std::vector<float>& engine = runs[1].out;
    const std::vector<float>& both = runs[2].out;
    // The runs differ by a few cycles at their ends: the samples they share.
    const size_t n = std::min({both.size(), speaker.size(), engine.size()});
    ASSERT_GT(n, 2u * 4700);
    u32 over = 0, under = 0;
    for (size_t i = 0; i < n; ++i) {
        const float sum = engine[i] + speaker[i];
        over += sum > 1.0f;
        under += sum < -1.0f;
        ASSERT_EQ(both[i], std::clamp(sum, -1.0f, 1.0f)) << "sample " << i / 2 << ", engine " << engine[i]
                                                         << ", speaker " << speaker[i];
    }
    // Each source alone at its own level: a click steps the speaker's input
    // from -0.2 to +0.2; the two streams fill the scale.
    float speaker_peak = 0, engine_peak = 0;
    for (size_t i = 0; i < n; ++i) {
        speaker_peak = std::max(speaker_peak, std::abs(speaker[i]));
        engine_peak = std::max(engine_peak, std::abs(engine[i]));
    }
    EXPECT_NEAR(speaker_peak, 0.4f, 0.01f);
    EXPECT_NEAR(engine_peak, 1.0f, 0.001f);
    EXPECT_GT(over, 100u) << "the sum went past full scale";
    EXPECT_GT(under, 100u);
}

TEST(QzeSound, AHeldSoundKeepsEachChannelsValue) {
    // The streams hold full scale for 50 ms, and the right channel's gain
    // makes it another value than the left's: a held stretch, not silence.
    const std::vector<unsigned char> idle = {0x4C, 0x00, 0xF0};
    SoundMachine cheap(idle), full(idle);
    full.h->session->set_full_path(true);
    for (SoundMachine* m : {&cheap, &full}) {
        qze_run(m->h, CPU_HZ / 20);
        play_full_scale_streams(m->h);
        m->h->session->sound_now()->firmware().set_gains(255, 96);
    }
    // A host's frames: a frame's run, then a take.
    size_t unequal = 0;
    for (int take = 0; take < 8; ++take) {
        for (SoundMachine* m : {&cheap, &full}) qze_run(m->h, CPU_HZ / 60);
        std::vector<float> a(2 * 800), b(2 * 800);
        a.resize(2 * qze_take_samples(cheap.h, a.data(), 800));
        b.resize(2 * qze_take_samples(full.h, b.data(), 800));
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i)
            ASSERT_EQ(std::bit_cast<uint32_t>(a[i]), std::bit_cast<uint32_t>(b[i])) << "take " << take << ", value " << i;
        for (size_t i = 0; i + 1 < a.size(); i += 2) unequal += a[i] != a[i + 1] && a[i] != 0;
    }
    EXPECT_GT(unequal, 2000u);
}

TEST(QzeSound, ASoundRightAfterSilenceIsTakenAsTheFullPath) {
    // Silence for some 40 ms, then the USB card's speaker clicks every 1,000 cycles or so.
    const std::vector<unsigned char> clicks = {
        0xA0, 0x00,              // F000 ldy #0
        0xA2, 0x00,              // F002 ldx #0
        0xCA, 0xD0, 0xFD,        // F004 dex, bne F004
        0x88, 0xD0, 0xF8,        //      dey, bne F002
        0xAD, 0x26, 0xC2,        // F00A lda $C226
        0xA2, 0xC8, 0xCA, 0xD0, 0xFD,
        0x4C, 0x0A, 0xF0,        //      jmp F00A
    };
    // Mono from the speaker, and stereo from the sound engine: a beep once
    // its firmware is up.
    struct Source {
        const char* what;
        std::vector<unsigned char> program;
        std::string extra;
    };
    const Source sources[] = {{"speaker", clicks, "usb C200-C27F\n"}, {"beep", send_command(97), ""}};
    // The host's first take ends two frames before the sound's first (past
    // -1: the next take holds one frame before it), one before (0), at it (1)
    // or one after (2); then it takes the rest.
    for (const Source& source : sources)
        for (int past : {-1, 0, 1, 2}) {
            SCOPED_TRACE(std::string(source.what) + ", past " + std::to_string(past));
            SoundMachine cheap(source.program, source.extra), full(source.program, source.extra);
            full.h->session->set_full_path(true);
            std::vector<float> want(2 * 48'000), got(2 * 48'000);
            for (SoundMachine* m : {&cheap, &full}) qze_run(m->h, CPU_HZ / 10);
            want.resize(2 * qze_take_samples(full.h, want.data(), 48'000));
            size_t first = 0;
            while (2 * first < want.size() && want[2 * first] == 0 && want[2 * first + 1] == 0) ++first;
            ASSERT_LT(2 * first, want.size());
            ASSERT_GT(first, 500u);
            size_t n = qze_take_samples(cheap.h, got.data(), first + past);
            n += qze_take_samples(cheap.h, got.data() + 2 * n, 48'000 - n);
            got.resize(2 * n);
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < got.size(); ++i)
                ASSERT_EQ(std::bit_cast<uint32_t>(got[i]), std::bit_cast<uint32_t>(want[i])) << "value " << i;
        }
}

}  // namespace
