// The QZ-1 kit as the application opens it: the staged description with its
// BIOS and label file, booted and driven only through the qze_ interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "system/qze.h"
#include "tests/support/kit_test.h"
#include "tests/support/temp_folder.h"

namespace {

const std::string KIT = std::string(QZE_BUILD_DIR) + "/machines/1.0/";
const std::string TEST_ROMS = std::string(QZE_ASM_DIR) + "/tests/machines/asm/";

constexpr uint32_t SW0 = 0x01;  // start the Apple IIe at power-on
constexpr uint32_t SW1 = 0x02;  // quiet start
constexpr uint64_t CPU_HZ = 8'181'818;
constexpr uint64_t FRAME = CPU_HZ / 60;
constexpr uint16_t SPLASH = 0xC509;  // the video card's splash register

// HID usages.
constexpr uint32_t KEY_A = 4, KEY_C = 6, KEY_6 = 35, KEY_8 = 37, KEY_0 = 39, KEY_RETURN = 40, KEY_PAUSE = 72,
                   KEY_DELETE = 76, KEY_LEFT_CONTROL = 224;

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string trim_right(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

class Qz1 : public qze::test::KitTest {
protected:
    Qz1() : KitTest(CPU_HZ) {}
    void SetUp() override { open(KIT + "backplane.machine", KIT + "bios.rom.lbl"); }

    // A cold start with these switches; the clock and the ROM set are kept.
    void power_on(uint32_t switches = SW1) { KitTest::power_on(switches); }

    // Types a line for the monitor and returns what it answered, up to its
    // next prompt.
    std::string command(const std::string& line) { return KitTest::command(line, "\n*"); }

    // The Apple IIe's 40-column text as the frame shows it, read back through
    // the test character ROM: row 0 of a glyph lights the dots of the code's
    // bits 0-6, row 1 dot 0 for bit 7. Each dot is two pixels wide and two
    // lines high; the picture starts at x 40, line 48.
    std::vector<std::string> apple_screen() {
        const uint8_t* frame = qze_frame_pixels(h);
        auto lit = [&](int x, int y) { return frame[(y * 640 + x) * 4] == 0xFF; };
        std::vector<std::string> rows;
        for (int r = 0; r < 24; ++r) {
            std::string row;
            for (int c = 0; c < 40; ++c) {
                int x = 40 + c * 14, y = 48 + r * 16;
                int code = 0;
                for (int dot = 0; dot < 7; ++dot)
                    if (lit(x + dot * 2, y)) code |= 1 << dot;
                if (lit(x, y + 2)) code |= 0x80;
                row += static_cast<char>(code & 0x7F);
            }
            rows.push_back(trim_right(row));
        }
        return rows;
    }
};

TEST_F(Qz1, BootsToItsBannerAndPromptOnTerminalAndScreen) {
    qze_set_rtc(h, qze::test::local_ms(2024, 5, 6, 7, 8, 9) + 250);
    power_on(SW1);
    uint64_t cycles = run_until("\n*");
    EXPECT_LT(cycles, CPU_HZ / 4) << "the prompt comes well within a second";
    EXPECT_NE(out.find("QZ-1 BIOS 1.0   2024-05-06 07:08:09\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("RAM 1024K  COM1  USB  VIDEO  PANEL  SOUND  SD  DMA  DISK II\r\n"), std::string::npos) << out;

    run(2 * FRAME);
    std::vector<std::string> rows = screen();
    EXPECT_EQ(rows[0], "QZ-1 BIOS 1.0   2024-05-06 07:08:09");
    EXPECT_EQ(rows[1], "RAM 1024K  COM1  USB  VIDEO  PANEL  SOUND  SD  DMA  DISK II");
    EXPECT_EQ(rows[2], "");
    EXPECT_EQ(rows[3], "*") << "the prompt, with the cursor after it";

    // The self-test is over: the data lamps show the bus again, and neither
    // STOP nor the panel's disable is set, so START still works.
    EXPECT_EQ(qze_peek_console_reg(h, 6), 0);
    EXPECT_EQ(qze_peek(h, SPLASH), 0) << "SW1: no splash";
}

TEST_F(Qz1, ScreenScrollsWithTheOutput) {
    power_on();
    run_until("\n*");
    command("0.1FF");  // 32 lines, below the banner and the command
    run(2 * FRAME);
    std::vector<std::string> rows = screen();  // the margins stay blank as it scrolls
    EXPECT_EQ(rows[0].substr(0, 6), "0050: ");
    EXPECT_EQ(rows[26].substr(0, 6), "01F0: ");
    EXPECT_EQ(rows[27], "*");
}

TEST_F(Qz1, ColdStartShowsTheSplashUnlessSw1IsSet) {
    // The BIOS's page as a cold start leaves it, but for the date and time
    // read and the random seed.
    auto page_2 = [&] {
        std::vector<int> page;
        for (uint32_t at = 0x200; at < 0x300; ++at) {
            const bool read = (at >= label("clock") && at < label("clock") + 7) || at == label("seed");
            page.push_back(read ? -1 : qze_peek(h, static_cast<uint16_t>(at)));
        }
        return page;
    };
    power_on(0);
    run_until("\n*");
    EXPECT_EQ(qze_peek(h, SPLASH), 1) << "the card plays its splash while the BIOS goes on";
    const std::vector<int> cold = page_2();

    out.clear();
    qze_reset(h);  // START: a warm start
    run_until("\n*");
    EXPECT_EQ(qze_peek(h, SPLASH), 0);

    power_on(0);
    run_until("\n*");
    out.clear();
    qze_usb_key(h, KEY_LEFT_CONTROL, true);  // Ctrl+Delete resets the processor: warm too
    key(KEY_DELETE);
    qze_usb_key(h, KEY_LEFT_CONTROL, false);
    run_until("QZ-1 BIOS");
    run_until("\n*");
    EXPECT_EQ(qze_peek(h, SPLASH), 0);

    // A program writes over the BIOS's page, its warm-start mark with the
    // rest (sei, page 2 filled with E5, bra *): Ctrl+Delete starts cold.
    command("300: 78 A2 00 A9 E5 9D 00 02 E8 D0 FA 80 FE");
    qze_type_text(h, "300R\r", 5);
    run(FRAME);
    out.clear();
    qze_usb_key(h, KEY_LEFT_CONTROL, true);
    key(KEY_DELETE);
    qze_usb_key(h, KEY_LEFT_CONTROL, false);
    run_until("QZ-1 BIOS");
    run_until("\n*");
    EXPECT_EQ(qze_peek(h, SPLASH), 1);
    const std::vector<int> page = page_2();
    EXPECT_EQ(page, cold) << "all of it cleared first, from " << std::hex
                          << 0x200 + (std::mismatch(page.begin(), page.end(), cold.begin()).first - page.begin());

    power_on(SW1);
    run_until("\n*");
    EXPECT_EQ(qze_peek(h, SPLASH), 0);
}

TEST_F(Qz1, ColdStartPlaysTheBootSoundUnlessSw1IsSet) {
    EXPECT_LT(first_sound(0, CPU_HZ / 4), CPU_HZ / 4) << "the BIOS asks for it early";
    EXPECT_EQ(first_sound(SW1, CPU_HZ / 4), CPU_HZ / 4) << "a quiet start";
}

TEST_F(Qz1, AProgramsBitmapIsWholeWhereverItsMapLies) {
    // A program started with R shows a one-bit bitmap (layer A in mode 5)
    // of 4-dot stripes from its map, polls CHECKKEY and returns: every line
    // shows it, at the video memory the BIOS's text leaves free, before and
    // after the program returns.
    auto striped = [&] {
        const uint8_t* frame = qze_frame_pixels(h);
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x) {
                const uint8_t* p = frame + (y * 640 + x) * 4;
                const uint32_t rgb = uint32_t{p[0]} << 16 | p[1] << 8 | p[2];
                if (rgb != (x % 8 < 4 ? 0x0000AAu : 0u)) return testing::AssertionFailure() << "line " << y << " x " << x;
            }
        return testing::AssertionSuccess();
    };
    for (const char* page : {"40", "80"}) {
        SCOPED_TRACE(page);
        power_on();
        run_until("\n*");
        command("0.1FF");  // the text scrolled under the mask
        // layer A: mode 5, map at page PP; 38,400 bytes F0 through the data port
        command(std::string("300: A9 05 8D 10 C5 A9 ") + page + " 8D 11 C5 9C 12 C5 9C 38 C5 A9 " + page +
                " 8D 39 C5 9C 3A C5");
        command(": A9 01 8D 3C C5 9C 3D C5 A0 96 A2 00 A9 F0 8D 3B C5 CA D0 F8 88 D0 F3 20 0C C8 90 FB 60");
        const size_t from = out.size();
        qze_type_text(h, "300R\r", 5);
        run_until("300R\r\n", from);
        run(6 * FRAME);
        EXPECT_TRUE(striped()) << "while it runs";
        qze_type_text(h, "x", 1);
        run_until("\n*", from);
        run(3 * FRAME);
        EXPECT_TRUE(striped()) << "back at the prompt";
    }
}

TEST_F(Qz1, MonitorExaminesDepositsAndRuns) {
    power_on();
    run_until("\n*");
    struct Case {
        const char* line;
        const char* answer;
    };
    const Case cases[] = {
        {"C806", "C806: 4C\r\n"},                   // the jump table's Apple IIe entry
        {"c806", "C806: 4C\r\n"},                   // either case
        {"300: A9 42 8D 10 03 60", ""},             // lda #$42 / sta $0310 / rts
        {"300.305", "0300: A9 42 8D 10 03 60\r\n"},
        {"310", "0310: 00\r\n"},
        {"300R", ""},                               // runs and comes back
        {"310", "0310: 42\r\n"},
        {": 43 44", ""},                            // on from after the byte shown
        {"30E.311", "030E: 00 00\r\n0310: 42 43\r\n"},
        {".313", "0312: 44 00\r\n"},                // on from after the range
        {"311.30E", "?\r\n"},                       // an end below its start
        {"300: A9 07 8D 20 03 60 300R 320", "0320: 07\r\n"},  // several on a line
        {"320G", "0320: 07\r\n?\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(command(c.line), c.answer) << c.line;
}

TEST_F(Qz1, AProgramHasTheWholeStackPageWhileKeysAreTypedAhead) {
    power_on();
    run_until("\n*");
    // Pushes 0 to 199, asks STOPKEY for a stop key for a second, pulls the
    // 200 bytes back into $0800-$08C7 and returns: ldx #0 / txa / pha / inx /
    // cpx #200 / bne / ldy #250 / jsr STOPKEY / lda #4 / jsr DELAY / dey /
    // bne / ldx #199 / pla / sta $0800,x / dex / cpx #$FF / bne / rts. It is
    // deposited while a listing runs, so the keys kept then have moved the
    // BIOS's next place for a key well into the ring.
    const std::string deposit =
        "300: A2 00 8A 48 E8 E0 C8 D0 F9 A0 FA 20 27 C8 A9 04 20 24 C8 88 D0 F5 A2 C7 68 9D 00 08 CA E0 FF D0 F7 60";
    const std::string paste = "0.FF\r" + deposit + "\r";
    size_t from = out.size();
    qze_type_text(h, paste.data(), paste.size());
    run_until(deposit + "\r\n*", from);
    from = out.size();
    qze_type_text(h, "300R\r", 5);
    run_until("300R\r\n", from);
    qze_type_text(h, "hello\r", 6);  // kept by STOPKEY while the program's bytes are on the stack
    run_until("*hello\r\n", from, 3);
    std::vector<int> changed;
    for (int i = 0; i < 200; ++i)
        if (qze_peek(h, static_cast<uint16_t>(0x0800 + i)) != i) changed.push_back(i);
    EXPECT_TRUE(changed.empty()) << changed.size() << " of the program's bytes changed, the first at depth "
                                 << (changed.empty() ? 0 : changed.front());
}

TEST_F(Qz1, CommandsPastedAtOnceAreEachAnswered) {
    power_on();
    run_until("\n*");
    // A range looks for a stop key after every line: the lines pasted
    // behind it must wait for their turn, whole.
    const std::string paste = "300: A9 42 8D 10 03 60\r300.33F\r300R\r310\rC806\r";
    size_t from = out.size();
    qze_type_text(h, paste.data(), paste.size());
    run_until("C806: 4C\r\n*", from);
    EXPECT_TRUE(qze::test::in_order(out, from,
                         {"300: A9 42 8D 10 03 60\r\n*300.33F\r\n0300: A9 42 8D 10 03 60 ", "\r\n0330: ",
                          "\r\n*300R\r\n*310\r\n0310: 42\r\n*C806\r\nC806: 4C\r\n*"}));
}

TEST_F(Qz1, EscapeStopsARangeAndTheKeysTypedBeforeItWait) {
    power_on();
    run_until("\n*");
    size_t from = out.size();
    qze_type_text(h, "0.FFFF\rC806\x1b", 12);
    run_until("\r\n*C806", from);
    EXPECT_EQ(out.find("0100: ", from), std::string::npos) << "stopped at once: " << out.substr(from);
    EXPECT_EQ(command(""), "C806: 4C\r\n") << "the keys before the Escape make the next line";
}

TEST_F(Qz1, EscapeGivesTheLineUpAndPromptsAgain) {
    power_on();
    run_until("\n*");
    size_t from = out.size();
    qze_type_text(h, "C80\x1b", 4);
    run_until("C80\\\r\n*", from);
    EXPECT_EQ(command("C806"), "C806: 4C\r\n");
}

TEST_F(Qz1, LongLinesAreTakenWholeOrRefused) {
    power_on();
    run_until("\n*");
    const std::string too_long = "Line too long: at most 159 characters\r\n";
    struct Case {
        std::string line;
        std::string answer;
    };
    const Case cases[] = {
        {"300:" + qze::test::byte_run(0, 51) + "  ", ""},  // 159 characters: 51 bytes
        {"300.332", "0300:" + qze::test::byte_run(0, 16) + "\r\n0310:" + qze::test::byte_run(0x10, 16) +
                        "\r\n0320:" + qze::test::byte_run(0x20, 16) + "\r\n0330: 30 31 32\r\n"},
        {"310:" + qze::test::byte_run(0x55, 52), too_long},  // 160: none of it is done
        {"310", "0310: 10\r\n"},
        {"310: 77" + std::string(200, 'x') + std::string(200, '\b'), ""},  // past the end and back
        {"310", "0310: 77\r\n"},
        {"310: 66" + std::string(300, 'x') + std::string(300, '\b'), too_long},  // past counting
        {"310", "0310: 77\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(command(c.line), c.answer) << c.line.substr(0, 12);

    // Wrapped after its 76th character, and taken back across the row it
    // wrapped onto, on the screen too.
    const std::string typed = "C806" + std::string(100, 'x');
    qze_type_text(h, typed.data(), typed.size());
    run(10 * FRAME);
    std::vector<std::string> rows = screen();
    const auto wrapped = std::find(rows.begin(), rows.end(), "*C806" + std::string(76 - 5, 'x'));
    ASSERT_TRUE(wrapped != rows.end() && wrapped + 1 != rows.end());
    EXPECT_EQ(*(wrapped + 1), std::string(100 - (76 - 5), 'x'));
    qze_type_text(h, std::string(100, '\b').data(), 100);
    run(10 * FRAME);
    rows = screen();
    auto last = std::find_if(rows.rbegin(), rows.rend(), [](const std::string& row) { return !row.empty(); });
    ASSERT_NE(last, rows.rend());
    EXPECT_EQ(*last, "*C806") << "nothing left on the row it wrapped from, nor on the one it wrapped onto";
    EXPECT_EQ(command(""), "C806: 4C\r\n");
}

TEST_F(Qz1, TheCursorBlinksAfterThePromptAndNothingIsLeftBehind) {
    power_on();
    run_until("\n*");
    command("C806");
    run(2 * FRAME);  // a whole frame drawn since
    std::set<std::set<uint32_t>> cursor;  // the colours of the cell after the prompt, frame by frame
    for (int frame = 0; frame < 40; ++frame) {
        run(FRAME);
        std::vector<std::string> rows = screen();
        EXPECT_EQ(rows[3], "*C806");
        EXPECT_EQ(rows[4], "C806: 4C");
        EXPECT_EQ(rows[5], "*");
        cursor.insert(cell_colours(5, 1));
    }
    EXPECT_EQ(cursor, (std::set<std::set<uint32_t>>{{qze::test::LIGHT_GREY}, {0}})) << "a whole block, blinking";
}

TEST_F(Qz1, UsbKeysReachTheMonitor) {
    power_on();
    run_until("\n*");
    size_t from = out.size();
    for (uint32_t usage : {KEY_C, KEY_8, KEY_0, KEY_6, KEY_RETURN}) key(usage);
    run_until("C806: 4C\r\n", from);
}

TEST_F(Qz1, TextTypedRightAfterStartIsKept) {
    power_on();
    run_until("\n*");
    // As the application's Start Apple IIe does: START, then type at once.
    out.clear();
    qze_reset(h);
    qze_type_text(h, "C806\r", 5);
    run_until("C806: 4C\r\n");
}

TEST_F(Qz1, BrkAndNmiShowTheRegistersAndReturnToTheMonitor) {
    power_on();
    run_until("\n*");
    // lda #$42 / ldx #$07 / ldy #$09 / brk
    std::string answer = command("300: A9 42 A2 07 A0 09 00 00 300R");
    EXPECT_EQ(answer, "BRK at 0306 A=42 X=07 Y=09 P=35 S=FA\r\n") << "the status as pushed, the stack as the routine had it";

    size_t from = out.size();
    qze_type_text(h, "300: 4C 00 03 300R\r", 19);  // jmp $0300
    run(FRAME);
    key(KEY_PAUSE);
    run_until("NMI at 0300 A=", from);
    run_until("\n*", out.find("NMI at", from));
    EXPECT_EQ(command("300"), "0300: 4C\r\n") << "the monitor goes on";

    // A break while the monitor waits for a key: its cursor goes on to the
    // new prompt and leaves no block after the line given up.
    qze_type_text(h, "C8", 2);
    run(FRAME);
    from = out.size();
    key(KEY_PAUSE);
    run_until("NMI at", from);
    run_until("\n*", out.find("NMI at", from));
    run(2 * FRAME);
    const std::vector<std::string> rows = screen();
    const auto line = std::find(rows.begin(), rows.end(), "*C8");
    ASSERT_NE(line, rows.end());
    std::set<uint32_t> colours;
    for (int frame = 0; frame < 40; ++frame, run(FRAME)) {
        const std::set<uint32_t> cell = cell_colours(static_cast<int>(line - rows.begin()), 3);
        colours.insert(cell.begin(), cell.end());
    }
    EXPECT_EQ(colours, std::set<uint32_t>{0});
}

TEST_F(Qz1, LabelsNameTheBiosEntriesAndTheRegisters) {
    EXPECT_STREQ(qze_label_at(h, 0xC806), "APPLE_IIE");
    EXPECT_STREQ(qze_label_at(h, 0xC800), "COLD");
    EXPECT_STREQ(qze_label_at(h, 0xC000), "COM1_DATA");
    EXPECT_STREQ(qze_label_at(h, 0xC685), "BRIDGE_MODE");
    EXPECT_STREQ(qze_label_at(h, 0x0200), "line");
    EXPECT_EQ(label("reset"), qze_peek(h, 0xFFFC) | qze_peek(h, 0xFFFD) << 8);
    EXPECT_EQ(label("nmi_entry"), qze_peek(h, 0xFFFA) | qze_peek(h, 0xFFFB) << 8);
    EXPECT_EQ(label("irq_entry"), qze_peek(h, 0xFFFE) | qze_peek(h, 0xFFFF) << 8);
}

TEST_F(Qz1, RandomBytesComeFromTheBridgesPool) {
    power_on();
    run_until("\n*");
    uint8_t pool[2];
    ASSERT_EQ(qze_pool_status(h, pool), 2);
    EXPECT_EQ(pool[0] & 0x60, 0x60) << "a locked RNG chip";
    EXPECT_EQ(pool[1], 31) << "the BIOS seeds its spare generator from the pool";
    command("300: 20 21 C8 8D 10 03 60 300R");  // jsr RANDOM / sta $0310 / rts
    ASSERT_EQ(qze_pool_status(h, pool), 2);
    EXPECT_EQ(pool[1], 30);
}

TEST_F(Qz1, AppleIIeEntryWithoutARomSetStaysInTheMonitor) {
    power_on();
    run_until("\n*");
    EXPECT_EQ(command("C806R"), "No Apple IIe ROM in ROM A: load a ROM set first.\r\n");
    EXPECT_FALSE(qze_is_apple_mode(h));
    EXPECT_EQ(qze_forced_cpu_hz(h), 0u);
}

TEST(Qz1Kit, AppleIIeEntryWantsRamUpToTheIIeRom) {
    // The kit with half its RAM, the staged BIOS and a ROM set.
    std::vector<uint8_t> kit = read_file(KIT + "backplane.machine");
    std::string description(kit.begin(), kit.end());
    for (auto [from, to] : {std::pair<std::string, std::string>{"000000-0FFFFF", "000000-07FFFF"},
                            {" bios.rom ", " " + KIT + "bios.rom "}}) {
        ASSERT_NE(description.find(from), std::string::npos);
        description.replace(description.find(from), from.size(), to);
    }
    qze::emu::test::TempFolder dir;
    const std::string path = dir.write("qz1_half_ram.machine", description);
    QzeHandle* h = qze_create();
    ASSERT_TRUE(qze_open(h, path.c_str(), nullptr, nullptr)) << qze_error(h);
    ASSERT_TRUE(qze_set_apple_roms(h, (TEST_ROMS + "iie_test_rom.bin").c_str(), nullptr, nullptr, nullptr))
        << qze_error(h);
    std::string out;
    qze_type_text(h, "C806R\r", 6);
    for (int i = 0; i < 100 && out.find("0EFFFF.\r\n") == std::string::npos; ++i) {
        qze_run(h, 20'000);
        size_t n = 0;
        const char* text = qze_take_output(h, &n);
        out.append(text, n);
    }
    EXPECT_NE(out.find("RAM 512K"), std::string::npos) << out;
    EXPECT_NE(out.find("The Apple IIe needs RAM up to 0EFFFF.\r\n"), std::string::npos) << out;
    EXPECT_FALSE(qze_is_apple_mode(h));
    qze_destroy(h);
}

TEST_F(Qz1, AppleIIeEntryStartsTheRomSetAndStartLeavesIt) {
    qze_set_switch_register(h, SW1);
    ASSERT_TRUE(qze_set_apple_roms(h, (TEST_ROMS + "iie_test_rom.bin").c_str(),
                                   (TEST_ROMS + "iie_test_chars.bin").c_str(), nullptr, nullptr))
        << qze_error(h);
    out.clear();
    run_until("\n*");

    // As the application's Start Apple IIe does: START, then type the entry.
    qze_reset(h);
    qze_type_text(h, "C806R\r", 6);
    for (int i = 0; i < 100 && !qze_is_apple_mode(h); ++i) run(20'000);
    ASSERT_TRUE(qze_is_apple_mode(h));
    EXPECT_EQ(qze_forced_cpu_hz(h), 1'020'484u);
    run(1'020'484 / 10);
    EXPECT_EQ(apple_screen()[0], "QZE IIE OK");
    key(KEY_A);
    run(1'020'484 / 10);
    EXPECT_EQ(apple_screen()[2], "A") << "the IIe reads the USB keyboard";

    out.clear();
    qze_reset(h);
    run_until("QZ-1 BIOS");
    EXPECT_FALSE(qze_is_apple_mode(h)) << "START leaves Apple IIe mode";
    EXPECT_EQ(qze_forced_cpu_hz(h), 0u);
    run_until("\n*");

    // SW0: a cold start goes straight on into the Apple IIe.
    power_on(SW0 | SW1);
    for (int i = 0; i < 100 && !qze_is_apple_mode(h); ++i) run(20'000);
    EXPECT_TRUE(qze_is_apple_mode(h));
}

// The same IIe ROM with another character ROM: the new glyphs are drawn.
TEST_F(Qz1, AnotherCharacterRomRedrawsTheIIeText) {
    // Ours: each code draws the dots of the next code, bit 7 kept.
    std::string next(0x1000, '\xFF');
    for (int code = 0; code < 256; ++code) {
        int shown = (code & 0x80) | ((code + 1) & 0x7F);
        next[code * 8] = static_cast<char>((~shown & 0x7F) | 0x80);
        next[code * 8 + 1] = static_cast<char>(~(shown >> 7));
    }
    qze::emu::test::TempFolder dir;
    const std::string next_path = dir.write("iie_next_chars.bin", next);
    struct Case { std::string chars; const char* row; };
    const Case cases[] = {
        {TEST_ROMS + "iie_test_chars.bin", "QZE IIE OK"},
        {next_path, "R[F!JJF!PL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chars);
        ASSERT_TRUE(qze_set_apple_roms(h, (TEST_ROMS + "iie_test_rom.bin").c_str(), c.chars.c_str(), nullptr,
                                       nullptr))
            << qze_error(h);
        power_on(SW0 | SW1);
        for (int i = 0; i < 100 && !qze_is_apple_mode(h); ++i) run(20'000);
        ASSERT_TRUE(qze_is_apple_mode(h));
        run(1'020'484 / 10);
        EXPECT_EQ(apple_screen()[0].substr(0, 10), c.row);
    }
}

TEST_F(Qz1, PostCodesShowOnTheLampsWhenTheBootStops) {
    struct Case {
        const char* step;
        int code;
    };
    const Case cases[] = {
        {"size_ram", 0x03}, {"serial_init", 0x04}, {"screen_init", 0x05}, {"usb_init", 0x06}, {"read_clock", 0x07},
    };
    for (const Case& c : cases) {
        power_on();
        uint16_t at = label(c.step);
        // A fetch breakpoint on the step's physical address (the panel's
        // 20 bits of it): the processor halts before the step runs.
        stop_before(qze_physical_address(h, at));
        EXPECT_EQ(run(CPU_HZ), 1) << c.step;
        EXPECT_EQ(qze_get_regs(h) & 0xFFFF, at) << c.step;
        EXPECT_EQ(data_lamps(), c.code) << c.step;
    }
}

}  // namespace
