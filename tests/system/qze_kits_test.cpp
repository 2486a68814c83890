// Machines in the shape of the two kits, opened and driven only through the
// qze_ interface: one service of each device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "devices/Ds3231.h"
#include "system/qze.h"
#include "tests/support/temp_folder.h"

using namespace qze::emu;
using test::TempFolder;

namespace {

using Bytes = std::vector<unsigned char>;

// A ROM image of `size` bytes: NOPs, the program at `at`, and a reset vector
// pointing at it in the image's last bytes.
Bytes rom_image(size_t size, size_t at, u16 start, const Bytes& program) {
    Bytes rom(size, 0xEA);
    std::copy(program.begin(), program.end(), rom.begin() + static_cast<std::ptrdiff_t>(at));
    rom[size - 4] = static_cast<unsigned char>(start);
    rom[size - 3] = static_cast<unsigned char>(start >> 8);
    return rom;
}

// A 143,360-byte DOS-order disk whose sectors count up from their number.
Bytes dos_disk() {
    Bytes disk(143'360);
    for (size_t i = 0; i < disk.size(); ++i) disk[i] = static_cast<unsigned char>(i / 256 + i % 7);
    return disk;
}

Bytes sd_image() {
    Bytes card(64 * 1024);
    for (size_t i = 0; i < card.size(); ++i) card[i] = static_cast<unsigned char>(i * 13);
    return card;
}

constexpr u32 HID_A = 4;
constexpr u8 KEY_A = 0xC1;  // caps lock is on at power-up

struct Open {
    QzeHandle* h = qze_create();
    explicit Open(const std::string& description) {
        EXPECT_TRUE(qze_open(h, description.c_str(), nullptr, nullptr)) << qze_error(h);
    }
    ~Open() { qze_destroy(h); }
};

void insert_and_export_disk(QzeHandle* h) {
    Bytes disk = dos_disk();
    ASSERT_TRUE(qze_insert_disk(h, 1, disk.data(), disk.size(), "games.dsk")) << qze_error(h);
    EXPECT_EQ(qze_disk_info(h, 1), 1 << 4) << "DOS order, unchanged, writable";
    EXPECT_EQ(qze_disk_info(h, 0), -1);
    EXPECT_NE(qze_disk2_status(h), -1);
    size_t length = 0;
    const uint8_t* woz = qze_export_disk(h, 1, "woz", &length);
    ASSERT_NE(woz, nullptr) << qze_error(h);
    EXPECT_EQ(std::memcmp(woz, "WOZ2", 4), 0);
    const uint8_t* dsk = qze_export_disk(h, 3, "dsk", &length);
    ASSERT_NE(dsk, nullptr) << qze_error(h);
    ASSERT_EQ(length, disk.size());
    EXPECT_EQ(Bytes(dsk, dsk + length), disk) << "the sectors come back as they went in";
    // Only the exact text "po" asks for ProDOS order: "PO" is any other text.
    const uint8_t* upper = qze_export_disk(h, 1, "PO", &length);
    ASSERT_NE(upper, nullptr) << qze_error(h);
    EXPECT_EQ(Bytes(upper, upper + length), disk);
    const uint8_t* po_bytes = qze_export_disk(h, 1, "po", &length);
    ASSERT_NE(po_bytes, nullptr) << qze_error(h);
    const Bytes po(po_bytes, po_bytes + length);
    ASSERT_EQ(po.size(), disk.size());
    EXPECT_NE(po, disk);
    for (size_t track = 0; track < 35; ++track) {
        // The same sectors in each track, in another order (a sector's first byte names it).
        u32 found = 0;
        for (size_t s = 0; s < 16; ++s) {
            const auto sector = po.begin() + static_cast<std::ptrdiff_t>((track * 16 + s) * 256);
            for (size_t d = 0; d < 16; ++d) {
                const auto original = disk.begin() + static_cast<std::ptrdiff_t>((track * 16 + d) * 256);
                if (*original == *sector) found += std::equal(sector, sector + 256, original);
            }
        }
        EXPECT_EQ(found, 16u) << "track " << track;
    }
    ASSERT_TRUE(qze_insert_disk(h, 0, po.data(), po.size(), "back.po")) << qze_error(h);
    dsk = qze_export_disk(h, 0, "dsk", &length);
    ASSERT_NE(dsk, nullptr) << qze_error(h);
    EXPECT_EQ(Bytes(dsk, dsk + length), disk) << "the ProDOS-order image reads back as the same disk";
    qze_eject_disk(h, 0);
    qze_set_disk_write_protect(h, 1, true);
    EXPECT_EQ(qze_disk_info(h, 1), 1 << 4 | 2);
    qze_eject_disk(h, 1);
    EXPECT_EQ(qze_disk_info(h, 1), -1);
}

void read_a_frame(QzeHandle* h) {
    ASSERT_TRUE(qze_has_video(h));
    EXPECT_EQ(qze_vram_size(h), 0x200000u);
    for (int i = 0; i < 40 && qze_frame_count(h) == 0; ++i) qze_run(h, 20'000);
    EXPECT_GE(qze_frame_count(h), 1u);
    const uint8_t* frame = qze_frame_pixels(h);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(qze_frame_pixels(h), frame) << "the card's own buffer, no copy";
    // Every pixel is opaque: the fourth byte of each is alpha.
    EXPECT_EQ(frame[3], 0xFF);
    EXPECT_EQ(frame[640 * 480 * 4 - 1], 0xFF);
    qze_poke_vram(h, 0x123456, 0xA5);
    EXPECT_EQ(qze_peek_vram(h, 0x123456), 0xA5);
    EXPECT_EQ(qze_peek_vram(h, 0x200000), 255);
}

void type_a_key(QzeHandle* h, u32 stored_at) {
    ASSERT_TRUE(qze_has_usb(h));
    qze_usb_key(h, HID_A, true);
    qze_run(h, 20'000);
    qze_usb_key(h, HID_A, false);
    EXPECT_EQ(qze_peek_physical(h, stored_at), KEY_A) << "the program read the key from the card";
    qze_run(h, 100'000);
    EXPECT_EQ(qze_usb_pending_keys(h), 0u);
}

TEST(QzeKits, Qz1LikeMachine) {
    TempFolder dir;
    // lda $C080 (the USB card's key) / bpl / sta $0200 / inc $0201 (counted) / lda $C081 (strobe) / jmp
    const Bytes program = {0xAD, 0x80, 0xC0, 0x10, 0xFB, 0x8D, 0x00, 0x02, 0xEE, 0x01,
                           0x02, 0xAD, 0x81, 0xC0, 0x4C, 0x00, 0xE0};
    // ROM A's last 16 KB are the processor's $C000-$FFFF after a reset.
    dir.write("rom_a.bin", rom_image(0x80000, 0x7E000, 0xE000, program));
    const std::string description = dir.write(
        "qz1.machine",
        "# a QZ-1 shaped machine\n"
        "cpu w65c02s\n"
        "northbridge backplane\n"
        "ram 000000-0FFFFF\n"
        "rom F00000-F7FFFF rom_a.bin name=rom_a\n"
        "serial 000-07F space=io\n"
        "usb 080-0FF space=io\n"
        "video 100-17F space=io irq\n"
        "via6522 180-18F space=io name=panel\n"
        "hd44780 via=panel data=PB0-7 rs=PA0 rw=PA1 e=PA2 name=lcd\n"
        "via6522 200-20F space=io name=sticks\n"
        "joyports via=sticks\n"
        "disk2 600-67F space=io\n"
        "aperture E00000-E0FFFF\n");
    Open m(description);
    QzeHandle* h = m.h;
    ASSERT_TRUE(qze_is_open(h));
    EXPECT_STREQ(qze_cpu_type(h), "w65c02s");
    EXPECT_FALSE(qze_has_console_card(h));
    EXPECT_FALSE(qze_has_sd(h));
    EXPECT_TRUE(qze_has_sticks(h));
    EXPECT_EQ(qze_apple_switches(h), 0x834001) << "TEXT, BANK2, LCWRITE, IOUDIS and AN3 after a reset";
    EXPECT_FALSE(qze_is_apple_mode(h));

    type_a_key(h, 0x000200);
    EXPECT_FALSE(qze_usb_has_pads(h)) << "revision 1";
    EXPECT_EQ(qze_usb_leds(h), 0);
    uint8_t absolute = 9;
    uint16_t max_x = 0, max_y = 0;
    EXPECT_TRUE(qze_usb_mouse_box(h, &absolute, &max_x, &max_y));
    EXPECT_EQ(absolute, 0);
    EXPECT_EQ(max_x, 639);
    EXPECT_EQ(max_y, 479);

    // Sticks pull the VIA's port A lines low; the port reads them without side effects.
    qze_set_stick(h, 0, 0xFF);
    EXPECT_EQ(qze_get_stick(h, 0), 0x1F);
    EXPECT_EQ(qze_peek(h, 0xC201) & 0x1F, 0x00);
    qze_set_stick(h, 2, 0x08);  // port 0 again: right
    EXPECT_EQ(qze_peek(h, 0xC201) & 0x1F, 0x17);

    insert_and_export_disk(h);
    read_a_frame(h);
    // The aperture shows video memory at E00000 (page 0 of the card's four).
    qze_poke_vram(h, 0x10, 0x5A);
    EXPECT_EQ(qze_peek_physical(h, 0xE00010), 0x5A);

    // The real-time clock, set from the host's local time.
    const double ms = static_cast<double>(days_from_civil(2024, 5, 6) * 86'400 + 7 * 3600 + 8 * 60 + 9) * 1000 + 250;
    qze_set_rtc(h, ms);
    uint8_t status[35];
    ASSERT_EQ(qze_backplane_status(h, status), 35);
    const uint8_t clock[7] = {0x09, 0x08, 0x07, 0x02, 0x06, 0x05, 0x24};  // Monday 6 May 2024
    for (int i = 0; i < 7; ++i) EXPECT_EQ(status[16 + i], clock[i]) << i;
    // Times that are no times are ignored, by both entries.
    for (double t : {std::nan(""), std::numeric_limits<double>::infinity(), -1e300, 9e15}) {
        qze_set_rtc(h, t);
        qze_sync_rtc(h, t);
        qze_sync_rtc(h, t);
    }
    ASSERT_EQ(qze_backplane_status(h, status), 35);
    for (int i = 1; i < 7; ++i) EXPECT_EQ(status[16 + i], clock[i]) << i;
    // The host's clock is taken from any time on, under a second too: while
    // it stands still a held key is typed once, however long the machine runs.
    qze_set_host_time(h, 0.5);
    const uint8_t typed = qze_peek_physical(h, 0x000201);
    qze_usb_key(h, HID_A, true);
    qze_run(h, 8'181'818);
    qze_usb_key(h, HID_A, false);
    EXPECT_EQ(qze_peek_physical(h, 0x000201), typed + 1) << "no repeat by the machine's clock";
    uint8_t timebase[7], pool[2];
    EXPECT_EQ(qze_timebase_status(h, timebase), 7);
    EXPECT_EQ(qze_pool_status(h, pool), 2);
    EXPECT_GT(timebase[1] | timebase[2], 0) << "milliseconds have passed";

    // A rebuild keeps the settings and the media slots come back empty.
    ASSERT_TRUE(qze_power_on(h)) << qze_error(h);
    EXPECT_EQ(qze_get_stick(h, 0), 0x08);
    EXPECT_EQ(qze_disk_info(h, 1), -1);
}

TEST(QzeKits, Qz2LikeMachine) {
    TempFolder dir;
    // lda $F8B000 (the USB card's key) / bpl / sta $0200 / lda $F8B001 / jmp
    const Bytes program = {0xAF, 0x00, 0xB0, 0xF8, 0x10, 0xFA, 0x8D, 0x00, 0x02,
                           0xAF, 0x01, 0xB0, 0xF8, 0x4C, 0x00, 0xE0};
    // The boot overlay shows the CPU card's flash in bank 0.
    Bytes flash(0x80000, 0xFF);
    Bytes bank0 = rom_image(0x10000, 0xE000, 0xE000, program);
    std::copy(bank0.begin(), bank0.end(), flash.begin());
    dir.write("cpu_card.bin", flash);
    const std::string description = dir.write(
        "qz2.machine",
        "cpu w65c816s\n"
        "northbridge qz2\n"
        "ram 000000-0FFFFF\n"
        "rom 000000-07FFFF space=rom cpu_card.bin\n"
        "serial 1000-107F space=io\n"
        "video 2000-207F space=io\n"
        "dma 8000-807F space=io rev=4\n"
        "usb B000-B07F space=io rev=2 fw=1.1\n"
        "sd C000-C07F space=io\n"
        "console E000-E07F space=io rev=2\n"
        "aperture F00000-F7FFFF\n");
    Open m(description);
    QzeHandle* h = m.h;
    ASSERT_TRUE(qze_is_open(h));
    EXPECT_STREQ(qze_cpu_type(h), "w65c816s");
    EXPECT_FALSE(qze_has_sticks(h));
    EXPECT_EQ(qze_disk2_status(h), -1);

    type_a_key(h, 0x000200);
    EXPECT_EQ(qze_usb_leds(h), 2) << "firmware 1.1 shows its own Caps Lock";
    EXPECT_TRUE(qze_usb_has_pads(h));
    qze_usb_set_pad(h, 4, 0xF123);  // slot 0, twelve bits
    EXPECT_EQ(qze_usb_pad(h, 0), 0x123);
    qze_usb_remove_pad(h, 0);
    EXPECT_EQ(qze_usb_pad(h, 0), 0);

    // SD: insert, change nothing, export the same bytes.
    ASSERT_TRUE(qze_has_sd(h));
    Bytes card = sd_image();
    ASSERT_TRUE(qze_insert_sd(h, card.data(), card.size(), "card.img")) << qze_error(h);
    EXPECT_EQ(qze_sd_info(h), 0);
    EXPECT_EQ(qze_sd_sectors(h), 128u);
    EXPECT_NE(qze_sd_status(h), -1);
    qze_run(h, 1000);
    size_t length = 0;
    const uint8_t* exported = qze_export_sd(h, &length);
    ASSERT_NE(exported, nullptr);
    ASSERT_EQ(length, card.size());
    EXPECT_EQ(Bytes(exported, exported + length), card);
    qze_set_sd_write_protect(h, true);
    EXPECT_EQ(qze_sd_info(h), 2);
    // 100 bytes are refused and the card stays; 1,024 replace it.
    EXPECT_FALSE(qze_insert_sd(h, card.data(), 100, "tiny.img"));
    EXPECT_EQ(qze_sd_sectors(h), 128u);
    ASSERT_TRUE(qze_insert_sd(h, card.data(), 1024, "small.img"));
    EXPECT_EQ(qze_sd_sectors(h), 2u);
    qze_eject_sd(h);
    EXPECT_EQ(qze_sd_sectors(h), 0u);

    read_a_frame(h);

    // The front panel: lamps gathered while the processor runs.
    ASSERT_TRUE(qze_has_console_card(h));
    EXPECT_EQ(qze_peek_console_reg(h, 127), 0xE2) << "the 24-bit card";
    qze_set_lamp_sampling(h, true);
    float lamps[37] = {};
    qze_panel_lamps_wide(h, lamps);
    qze_run(h, 10'000);
    ASSERT_EQ(qze_panel_lamps_wide(h, lamps), 37);
    EXPECT_GT(lamps[28], 0.0f) << "SYNC";
    EXPECT_LT(lamps[28], 1.0f);
    EXPECT_GT(lamps[29], 0.0f) << "RWB";
    for (float v : lamps) {
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 1.0f);
    }
    // HALT holds the processor; the lamps then show the latched cycle.
    qze_set_panel_switches(h, true, false);
    EXPECT_EQ(qze_run(h, 10'000), 1);
    EXPECT_TRUE(qze_is_halted(h));
    qze_set_panel_switches(h, false, false);
    qze_press_panel_keys(h, 8);  // CONT
    EXPECT_EQ(qze_run(h, 1000), 0);

    // The clock, random pool and time base are the embedded backplane bridge's.
    uint8_t status[35];
    EXPECT_EQ(qze_backplane_status(h, status), 35);
    EXPECT_EQ(qze_apple_switches(h), 0x834001);
}

// The front panel's settings are the session's: a power cycle rebuilds the
// console card and hands them over again.
TEST(QzeKits, PanelSettingsOutliveARebuild) {
    TempFolder dir;
    Bytes flash(0x80000, 0xFF);
    Bytes bank0 = rom_image(0x10000, 0xE000, 0xE000, {0xEA, 0x4C, 0x00, 0xE0});  // nop / jmp $E000
    std::copy(bank0.begin(), bank0.end(), flash.begin());
    dir.write("cpu_card.bin", flash);
    const std::string description = dir.write("qz2.machine",
                                              "cpu w65c816s\n"
                                              "northbridge qz2\n"
                                              "ram 000000-0FFFFF\n"
                                              "rom 000000-07FFFF space=rom cpu_card.bin\n"
                                              "serial 1000-107F space=io\n"
                                              "console E000-E07F space=io rev=2\n");
    struct Case {
        bool halt, bus, lock, sampling;
    } cases[] = {{true, false, false, false}, {false, true, true, true}, {true, true, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.halt) + std::to_string(c.bus) + std::to_string(c.lock) + std::to_string(c.sampling));
        Open m(description);
        QzeHandle* h = m.h;
        qze_set_panel_switches(h, c.halt, c.bus);
        qze_set_panel_lock(h, c.lock);
        qze_set_lamp_sampling(h, c.sampling);
        qze_set_switch_register(h, 0x123456);
        ASSERT_TRUE(qze_power_on(h)) << qze_error(h);

        EXPECT_EQ(qze_peek_console_reg(h, 3), (c.halt ? 1 : 0) | (c.bus ? 2 : 0)) << "the HALT and S BUS toggles";
        EXPECT_EQ(qze_peek_console_reg(h, 0) | qze_peek_console_reg(h, 1) << 8 | qze_peek_console_reg(h, 2) << 16,
                  0x123456);
        EXPECT_EQ(qze_run(h, 10'000), c.halt ? 1 : 0);
        EXPECT_EQ(qze_is_halted(h), c.halt);
        // Keys reach the card only while the panel is unlocked.
        qze_press_panel_keys(h, 2);
        EXPECT_EQ(qze_peek_console_reg(h, 4), c.lock ? 0 : 2);
        if (!c.halt) {
            // Sampled, SYNC is lit for a part of the cycles (one in each nop and jmp).
            float lamps[37] = {};
            qze_panel_lamps_wide(h, lamps);
            qze_run(h, 10'000);
            ASSERT_EQ(qze_panel_lamps_wide(h, lamps), 37);
            EXPECT_EQ(lamps[28] > 0.0f && lamps[28] < 1.0f, c.sampling) << lamps[28];
        }
    }
}

}  // namespace
