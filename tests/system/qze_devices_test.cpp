// The device entries of the flat interface on a machine that lacks the
// devices, and the rule that only entries that can fail touch the error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "system/qze.h"
#include "tests/support/temp_folder.h"
#include "tests/system/session_machine.h"

using namespace qze::emu;
using test::TempFolder;

namespace {

// A W65C02S machine of RAM, ROM and the terminal PIA; the program stops.
struct Plain {
    TempFolder dir;
    std::string description = test::write_rom_machine(dir, "w65c02s", {0xDB}, "");
    QzeHandle* h = qze_create();
    Plain() { EXPECT_TRUE(qze_open(h, description.c_str(), nullptr, nullptr)) << qze_error(h); }
    ~Plain() { qze_destroy(h); }
};

TEST(QzeDevices, AMachineWithoutTheDevicesAnswersNeutrally) {
    Plain m;
    QzeHandle* h = m.h;
    EXPECT_FALSE(qze_has_console_card(h));
    EXPECT_EQ(qze_peek_console_reg(h, 12), 255) << "255 without a card, 0 only without a machine";
    float lamps[37];
    std::fill(std::begin(lamps), std::end(lamps), 7.0f);
    EXPECT_EQ(qze_panel_lamps(h, lamps), 32);
    EXPECT_EQ(qze_panel_lamps_wide(h, lamps), 37);
    for (float v : lamps) EXPECT_EQ(v, 0.0f);
    EXPECT_FALSE(qze_has_video(h));
    EXPECT_EQ(qze_frame_pixels(h), nullptr);
    EXPECT_EQ(qze_frame_now(h), nullptr);
    EXPECT_EQ(qze_vram_size(h), 0u);
    EXPECT_EQ(qze_peek_vram(h, 0x10), 255);
    EXPECT_FALSE(qze_has_usb(h));
    EXPECT_EQ(qze_usb_leds(h), -1);
    uint8_t absolute = 7;
    uint16_t max_x = 7, max_y = 7;
    EXPECT_FALSE(qze_usb_mouse_box(h, &absolute, &max_x, &max_y));
    EXPECT_EQ(absolute + max_x + max_y, 0);
    EXPECT_FALSE(qze_has_sticks(h));
    qze_set_stick(h, 0, 0xFF);
    EXPECT_EQ(qze_get_stick(h, 0), 0);
    EXPECT_FALSE(qze_has_sd(h));
    EXPECT_EQ(qze_sd_status(h), -1);
    EXPECT_EQ(qze_disk2_status(h), -1);
    EXPECT_FALSE(qze_is_apple_mode(h));
    EXPECT_EQ(qze_apple_switches(h), -1);
    EXPECT_EQ(qze_apple_rom_room(h), 0);
    uint8_t status[35] = {};
    EXPECT_EQ(qze_backplane_status(h, status), 0);
    EXPECT_EQ(qze_timebase_status(h, status), 0);
    EXPECT_EQ(qze_pool_status(h, status), 0);
    qze_set_sample_rate(h, 48000);
    float samples[8];
    EXPECT_EQ(qze_take_samples(h, samples, 4), 0u) << "no sound source";
    EXPECT_EQ(qze_take_samples(h, nullptr, 4), 0u);

    std::vector<uint8_t> image(1024, 0);
    EXPECT_FALSE(qze_insert_sd(h, image.data(), image.size(), "card.img"));
    EXPECT_EQ(qze_error(h), "card.img: " + m.description + " has no SD card slot (an sd line)");
    EXPECT_FALSE(qze_insert_sd(h, image.data(), 100, "card.img"));
    EXPECT_STREQ(qze_error(h), "card.img: not an SD card image (less than one 512-byte sector)");
    EXPECT_FALSE(qze_insert_sd(h, nullptr, 4096, nullptr));
    EXPECT_STREQ(qze_error(h), ": not an SD card image (less than one 512-byte sector)") << "null bytes are none";
    EXPECT_FALSE(qze_insert_disk(h, 0, image.data(), image.size(), "d.dsk"));
    EXPECT_STREQ(qze_error(h), "this machine has no Disk II card");
    size_t length = 9;
    EXPECT_EQ(qze_export_disk(h, 1, "woz", &length), nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_STREQ(qze_error(h), "no disk in drive 2");
    EXPECT_EQ(qze_export_disk(h, 0xFFFFFFFE, nullptr, nullptr), nullptr);
    EXPECT_STREQ(qze_error(h), "no disk in drive 1") << "the drive's low bit";
    EXPECT_FALSE(qze_load_tune(h, image.data(), image.size(), 0));
    EXPECT_STREQ(qze_error(h), "this machine has no sound card");
    EXPECT_FALSE(qze_select_song(h, 1));
    EXPECT_STREQ(qze_error(h), "this machine has no sound card");
    EXPECT_FALSE(qze_tune_running(h));
    EXPECT_EQ(qze_tune_info(h).valid, 0);
    EXPECT_EQ(qze_sid_voice(h, 1, 2), -1);

    // Clock entries refuse times that are no times; the machine has no clock anyway.
    for (double t : {std::nan(""), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity(), 1e300, -1e300, 1.0e12}) {
        qze_set_rtc(h, t);
        qze_sync_rtc(h, t);
    }
    EXPECT_EQ(qze_run(h, 10), 2);
}

TEST(QzeDevices, InspectionLeavesTheErrorOfAFailedRebuildAlone) {
    Plain m;
    QzeHandle* h = m.h;
    std::string good;
    {
        std::ifstream in(m.description);
        good.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::ofstream(m.description) << "cpu w65c02s\nbogus line\n";
    ASSERT_FALSE(qze_power_on(h));
    const std::string message = qze_error(h);
    ASSERT_NE(message.find("unknown type 'bogus'"), std::string::npos) << message;

    // Neither inspection nor device entries that cannot fail touch it.
    char text[32];
    float lamps[37];
    uint8_t bytes[35];
    size_t n = 0;
    qze_peek(h, 0xF000);
    qze_peek_long(h, 0xF000);
    qze_cycles(h);
    qze_is_halted(h);
    qze_is_stopped(h);
    qze_get_regs(h);
    qze_cpu_type(h);
    qze_disassemble(h, 0xF000, text, sizeof text);
    qze_parse_address(h, "$F000");
    qze_run(h, 10);
    qze_reset(h);
    qze_take_output(h, &n);
    qze_poll_irq(h);
    qze_speeds(h, nullptr, 0);
    qze_has_console_card(h);
    qze_peek_console_reg(h, 1);
    qze_panel_lamps_wide(h, lamps);
    qze_frame_count(h);
    qze_frame_pixels(h);
    qze_usb_leds(h);
    qze_usb_key(h, 4, true);
    qze_set_stick(h, 0, 1);
    qze_sd_info(h);
    qze_export_sd(h, &n);
    qze_disk_info(h, 0);
    qze_disk2_status(h);
    qze_set_sample_rate(h, 44100);
    qze_sync_rtc(h, 1.0e12);
    qze_backplane_status(h, bytes);
    qze_apple_switches(h);
    qze_apple_rom_room(h);
    qze_tune_running(h);
    qze_stop_tune(h);
    EXPECT_EQ(qze_error(h), message);

    // An entry that can fail clears it and leaves its own reason.
    EXPECT_FALSE(qze_insert_disk(h, 0, bytes, sizeof bytes, "d.dsk"));
    EXPECT_STREQ(qze_error(h), "this machine has no Disk II card");
    std::ofstream(m.description) << good;
    EXPECT_TRUE(qze_power_on(h));
    EXPECT_STREQ(qze_error(h), "");
}

// The room a board has for an Apple IIe ROM set is what its rebuild with
// the set lets in: the ROM where a flash holds it and four character sets,
// the Disk II PROMs where a disk2 line is.
TEST(QzeDevices, TheRoomForAnAppleIIeSetIsWhatItsRebuildTakes) {
    TempFolder dir;
    const std::string rom = dir.write("iie.rom", std::string(0x4000, '\x60'));
    const std::string boot = dir.write("boot.rom", std::string(256, '\0'));
    const std::string qz1 = "cpu w65c02s\nnorthbridge backplane\nram 000000-0FFFFF\nserial 000-07F space=io\n";
    const std::string qz2 = "cpu w65c816s\nnorthbridge qz2\nram 000000-0FFFFF\nserial 000-07F space=io\n";
    struct Case {
        std::string description;
        int room;
    };
    const Case cases[] = {
        {qz1, 0},
        {qz1 + "flash F00000-F7FFFF - name=rom_a\n", 1},
        {qz1 + "flash F00000-F17FFF - name=rom_a\n", 1},
        {qz1 + "flash F00000-F17FFD - name=rom_a\n", 0},
        {qz1 + "flash F00000-F7FFFF - name=rom_b\n", 0},
        {qz1 + "disk2 600-67F space=io\n", 2},
        {qz1 + "flash F00000-F7FFFF - name=rom_a\ndisk2 600-67F space=io\n", 3},
        {qz2 + "flash 000000-1FFFFF space=rom -\n", 1},
        {qz2 + "rom 000000-04FFFF space=rom -\n", 0},
        {"cpu w65c02s\nram 0000-7FFF\npia6821 D010-D013 name=terminal\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        const std::string description = dir.write("board.machine", c.description);
        QzeHandle* h = qze_create();
        ASSERT_TRUE(qze_open(h, description.c_str(), nullptr, nullptr)) << qze_error(h);
        EXPECT_EQ(qze_apple_rom_room(h), c.room);
        EXPECT_EQ(qze_set_apple_roms(h, rom.c_str(), nullptr, nullptr, nullptr), (c.room & 1) != 0) << qze_error(h);
        EXPECT_EQ(qze_set_apple_roms(h, nullptr, nullptr, boot.c_str(), nullptr), (c.room & 2) != 0) << qze_error(h);
        qze_destroy(h);
    }
}

// Sets up the video card at $C100 (palette page $10, background 9, display
// on), waits for two vertical blanks, turns the background to 5 in the
// second, and stops halfway down the next frame.
const std::vector<unsigned char> half_frame_program = {
    0xA9, 0x10, 0x8D, 0x0A, 0xC1,  // lda #$10 / sta PALETTE
    0xA9, 0x09, 0x8D, 0x01, 0xC1,  // lda #9 / sta BACKGROUND
    0xA9, 0x01, 0x8D, 0x00, 0xC1,  // lda #DISPLAY / sta MODE
    0xA2, 0x02,                    // ldx #2
    0x2C, 0x08, 0xC1, 0x10, 0xFB,  // blank: bit STATUS / bpl blank
    0xCA, 0xF0, 0x08,              // dex / beq change
    0x2C, 0x08, 0xC1, 0x30, 0xFB,  // drawn: bit STATUS / bmi drawn
    0x4C, 0x11, 0xF0,              // jmp blank
    0xA9, 0x05, 0x8D, 0x01, 0xC1,  // change: lda #5 / sta BACKGROUND
    0x2C, 0x08, 0xC1, 0x30, 0xFB,  // bit STATUS / bmi (the blank ends)
    0xA2, 0x06, 0xA0, 0x00,        // ldx #6 / outer: ldy #0
    0x88, 0xD0, 0xFD,              // inner: dey / bne inner
    0xCA, 0xD0, 0xF8,              // dex / bne outer
    0xDB,                          // stp
};

TEST(QzeDevices, FrameNowShowsTheLinesDrawnOverTheFrameBefore) {
    TempFolder dir;
    const std::string description =
        test::write_rom_machine(dir, "w65c02s", half_frame_program, "clock cpu hz=1020484\nvideo C100-C17F\n");
    QzeHandle* h = qze_create();
    ASSERT_TRUE(qze_open(h, description.c_str(), nullptr, nullptr)) << qze_error(h);
    for (uint32_t i = 0; i < 256; ++i) qze_poke_vram(h, 0x1000 + 2 * i, static_cast<uint8_t>(i));
    ASSERT_EQ(qze_run(h, 1'000'000), 2) << "stopped";
    ASSERT_EQ(qze_frame_count(h), 2u);
    // Four bytes a pixel; column 0 of each row.
    auto column = [](const uint8_t* pixels) {
        std::vector<uint32_t> rows(480);
        for (size_t y = 0; y < rows.size(); ++y) std::memcpy(&rows[y], pixels + y * 2560, 4);
        return rows;
    };
    const std::vector<uint32_t> frame = column(qze_frame_pixels(h));
    const std::vector<uint32_t> now = column(qze_frame_now(h));
    const uint32_t nine = frame[0];
    EXPECT_TRUE(std::all_of(frame.begin(), frame.end(), [&](uint32_t p) { return p == nine; }))
        << "the last completed frame is all background 9";
    const auto split = std::find(now.begin(), now.end(), nine) - now.begin();
    EXPECT_GT(split, 200);
    EXPECT_LT(split, 300);
    EXPECT_NE(now[0], nine);
    EXPECT_TRUE(std::all_of(now.begin(), now.begin() + split, [&](uint32_t p) { return p == now[0]; }));
    EXPECT_TRUE(std::all_of(now.begin() + split, now.end(), [&](uint32_t p) { return p == nine; }));
    qze_destroy(h);
}

}  // namespace
