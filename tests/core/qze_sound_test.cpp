// A machine with the sound card, heard and inspected only through the flat
// interface: the boot sound and a beep its program asks for, a SID tune
// loaded from outside, and the records of the card and its firmware.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/qze.h"
#include "tests/cards/sid_files.h"
#include "tests/core/loudest.h"
#include "tests/core/session_machine.h"
#include "tests/support/temp_folder.h"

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

}  // namespace
