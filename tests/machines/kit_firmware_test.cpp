// What both kits' firmware promises alike, tried on each kit as the user at
// the terminal and the screen meets it: a program's interrupt enables
// survive a wait for a key, a refused monitor command changes nothing, each
// start's banner starts a line of its own and leaves COM1 and the interrupt
// mask as power-on does, a listing scrolls between blank margins, a
// program's picture is all its own, and a cold start shows the splash
// before anything else.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "cards/Splash.h"
#include "system/qze.h"
#include "tests/support/kit_test.h"

namespace {

constexpr uint64_t CPU_HZ = 8'181'818;
constexpr uint64_t FRAME = CPU_HZ / 60;

struct Kit {
    const char* name;
    const char* description;  // under the build's machines/
    const char* labels;
    uint32_t switches;  // the monitor, quietly
    const char* title;  // the banner's start
    const char* high;   // what an address shows above its low 16 bits
    const char* ret;    // the return from a routine the monitor runs
    const char* page;   // a page of bank 0 free for programs
    // At the page's start: sets the USB card's interrupt enables to 06 and
    // COM1's to 08, waits for a key through the firmware, keeps both as read
    // back at bytes 20 and 21 of the page, clears them and returns.
    const char* keeps_enables;
    const char* com1_ier;  // COM1's interrupt enable register
    // At byte 60: sets COM1's divisor to 0101 (448 bit/s) and its interrupt
    // enables to 0F, and returns.
    const char* spoils_com1;
    const char* prints_30_then_cold;  // at byte 80: a line begun, then COLD
    // At the page's start, in two lines: polls CHECKKEY until a key comes,
    // prints a line feed, polls again, sets layer B's scroll to 16 both
    // ways, fills all 30 rows of the text's map with yellow blocks, polls
    // once more and returns.
    const char* fills_map;
    const char* map_address;  // the firmware's variable holding the map's address, or none
    uint32_t layer_b;         // layer B's registers: its mode, map, font, scrolls and bank
    const char* splash;       // the splash image's file under the build, or none: the video card's own
};

const Kit KITS[] = {
    {"Qz1", "1.0/backplane.machine", "1.0/bios.rom.lbl", 0x02, "QZ-1 BIOS", "", "60", "03",
     "300: 08 78 A9 06 8D B0 C0 A9 08 8D 01 C0 20 09 C8 "  // php sei, the enables, jsr GETKEY
     "AD B0 C0 8D 20 03 AD 01 C0 8D 21 03 9C B0 C0 9C 01 C0 28 60",
     "C001", "360: A9 80 8D 03 C0 A9 01 8D 01 C0 A9 03 8D 03 C0 A9 0F 8D 01 C0 60",
     "380: A9 33 20 0F C8 A9 30 20 0F C8 4C 00 C8",  // jsr PUTCHAR twice, jmp COLD
     // jsr CHECKKEY, bcc; lda #LF, jsr PUTCHAR; again CHECKKEY; lda #16, sta B_SCROLL_X and B_SCROLL_Y
     "300: 20 0C C8 90 FB A9 0A 20 0F C8 20 0C C8 90 FB A9 10 8D 25 C5 8D 27 C5\n"
     // the video card's pointer 0, step 1; 2,400 cells of glyph 17, colour 0E
     ": 9C 38 C5 9C 39 C5 9C 3A C5 A9 01 8D 3C C5 9C 3D C5 A0 14 A2 78 A9 17 8D 3B C5 A9 0E 8D 3B C5 "
     "CA D0 F3 88 D0 EE 20 0C C8 90 FB 60",
     nullptr, 0xC520, nullptr},
    {"Qz2", "0.12/qz-2.machine", "0.12/qz-2.lbl", 0x03, "QZ-2 firmware", "00", "6B", "10",
     "1000: 08 78 A9 06 8F 30 B0 F8 A9 08 8F 01 00 F8 22 08 00 FF "  // php sei, the enables, jsl FW_GETKEY
     "AF 30 B0 F8 8D 20 10 AF 01 00 F8 8D 21 10 A9 00 8F 30 B0 F8 8F 01 00 F8 28 6B",
     "F80001", "1060: A9 80 8F 03 00 F8 A9 01 8F 01 00 F8 A9 03 8F 03 00 F8 A9 0F 8F 01 00 F8 6B",
     "1080: A9 33 22 10 00 FF A9 30 22 10 00 FF 5C 00 00 FF",  // jsl FW_PUTCHAR twice, jml FW_COLD
     // jsl FW_CHECKKEY, bcc; lda #LF, jsl FW_PUTCHAR; again FW_CHECKKEY; rep #$20, lda #16, sta B_SCROLL_X
     // and B_SCROLL_Y, sep #$20
     "1000: 22 0C 00 FF 90 FA A9 0A 22 10 00 FF 22 0C 00 FF 90 FA C2 20 A9 10 00 8F 25 A0 F8 8F 27 A0 F8 E2 20\n"
     // rep #$20; 2,400 words 0E17 through the aperture at the map (MMMMMM)
     ": C2 20 A9 17 0E A2 00 00 9F MMMMMM E8 E8 E0 C0 12 D0 F5 E2 20 22 0C 00 FF 90 FA 6B", "map_addr", 0xF8A020,
     "/splash/splash.qzes"},
};

void PrintTo(const Kit& kit, std::ostream* os) { *os << kit.name; }

class KitFirmware : public qze::test::KitTest, public ::testing::WithParamInterface<Kit> {
protected:
    KitFirmware() : KitTest(CPU_HZ) {}
    void SetUp() override {
        const std::string dir = std::string(QZE_BUILD_DIR) + "/machines/";
        open(dir + GetParam().description, dir + GetParam().labels);
        power_on(GetParam().switches);
        run_until("\n*");
    }
    std::string command(const std::string& line) { return KitTest::command(line, "\n*"); }
    // `text` with each "@@" the kit's free page.
    std::string paged(std::string text) {
        for (size_t at = text.find("@@"); at != std::string::npos; at = text.find("@@", at))
            text.replace(at, 2, GetParam().page);
        return text;
    }
    // The monitor's "AAAA:" (or "AAAAAA:") for byte `low` of that page.
    std::string head(const std::string& low) { return paged(std::string(GetParam().high) + "@@" + low + ":"); }
};

TEST_P(KitFirmware, AWaitForAKeyKeepsTheInterruptEnablesAProgramSet) {
    command(GetParam().keeps_enables);
    const std::string run_it = paged("@@00R\r");
    qze_type_text(h, run_it.data(), run_it.size());
    run(CPU_HZ / 20);  // the program now waits in the firmware for its key
    size_t from = out.size();
    qze_type_text(h, "x", 1);
    run_until("*", from);  // the program's end: the prompt, on the line it left
    EXPECT_EQ(command(paged("@@20.@@21")), head("20") + " 06 08\r\n");
}

TEST_P(KitFirmware, ARefusedCommandLeavesTheNextAddressAndTheMarkAsTheyWere) {
    struct Case {
        std::vector<std::string> before;  // taken, then the refused line ("@@": the
                                          // free page, "RET": a return)
        std::string refused;
        std::vector<std::string> probe;
        std::string answer;  // how the last probe's answer starts: "LL: ...", LL a
                             // byte of the page
    };
    const Case cases[] = {
        {{"@@00.@@13"}, "@@10.@@00", {".@@1F"}, "14: "},  // an end below the start
        {{"@@00.@@13"}, "@@10.", {".@@1F"}, "14: "},      // no end
        {{"@@00: 11"}, "@@10.@@00", {": 22", "@@01"}, "01: 22\r\n"},
        // R runs at the mark: the routine at byte 10 would store 42 at byte 40.
        {{"@@10: A9 42 8D 40 @@ RET", "@@40: 00", "@@00: RET"}, "@@10.@@00", {"R", "@@40"}, "40: 00\r\n"},
    };
    auto line = [&](std::string text) {
        if (size_t at = text.find("RET"); at != std::string::npos) text.replace(at, 3, GetParam().ret);
        return paged(text);
    };
    for (const Case& c : cases) {
        for (const std::string& before : c.before) command(line(before));
        EXPECT_EQ(command(line(c.refused)), "?\r\n") << c.refused;
        const std::string answer = head(c.answer.substr(0, 2)) + c.answer.substr(3);
        std::string last;
        for (const std::string& probe : c.probe) last = command(line(probe));
        EXPECT_TRUE(last.starts_with(answer)) << c.refused << " then " << c.probe.front() << ":\n" << out;
    }
}

TEST_P(KitFirmware, ANumberWiderThanItsPlaceOrAByteDepositedPastTheTopIsRefused) {
    // A byte has two digits, an address four (six on the QZ-2), leading
    // zeros aside; the top of memory ends a deposit. What is refused stores
    // nothing, and the line stops there.
    const std::string high = GetParam().high, top = high.empty() ? "FFFF" : "FFFFFF";
    struct Case {
        std::string line;  // "@@": the free page
        std::string answer;
        std::string probe;  // then shows the page's first bytes
    };
    const std::string refused = "?\r\n";
    const Case cases[] = {
        {"@@00: FF", "", " FF"},
        {"@@00: 0011", "", " 11"},
        {"@@00: 100", refused, " 11"},
        {"@@00: 22 333 44", refused, " 22 00 00"},
        {"0" + high + "@@00", head("00") + " 22\r\n", ""},
        {"1" + high + "@@00", refused, ""},
        {top + ": 55 66", refused, ""},
        {"@@00: 77 " + top + ": 88", "", " 77 00 00"},
    };
    command("0: 12 34");
    command(paged("@@00: 00 00 00"));
    for (const Case& c : cases) {
        EXPECT_EQ(command(paged(c.line)), c.answer) << c.line;
        if (!c.probe.empty()) {
            const std::string through = c.probe.size() > 3 ? ".@@02" : "";
            EXPECT_EQ(command(paged("@@00" + through)), head("00") + c.probe + "\r\n") << c.line;
        }
    }
    EXPECT_EQ(command("0.1"), high + "0000: 12 34\r\n") << "no byte wrapped round";
}

TEST_P(KitFirmware, EachStartPutsTheBannerOnALineOfItsOwnAndCom1AndPAsAtPowerOn) {
    // START and a program's jump to COLD restart the firmware warm; power
    // and a new Apple IIe ROM set build the machine anew. Each start finds a
    // line begun, and COM1 as a program left it: at 448 bit/s, interrupts on.
    // A program run from the monitor then finds P, and COM1's interrupt
    // enables, as at power-on, and RAM where it was.
    auto state = [&] {
        command(paged("@@50: 08 68 8D 5F @@ ") + GetParam().ret);  // php pla sta @@5F
        command(paged("@@50R"));
        return command(paged("@@5F")) + command(GetParam().com1_ier);
    };
    const std::string at_power_on = state();
    const std::string title = GetParam().title;
    auto half_line = [&] {
        size_t from = out.size();
        qze_type_text(h, "30", 2);
        run_until("30", from);
    };
    struct Case {
        const char* name;
        std::function<bool()> start;
    };
    const Case cases[] = {
        {"START", [&] { half_line(); qze_reset(h); return true; }},
        {"COLD",
         [&] {
             const std::string run_it = paged("@@80R\r");
             qze_type_text(h, run_it.data(), run_it.size());
             return true;
         }},
        {"power on", [&] { half_line(); return qze_power_on(h); }},
        {"Apple IIe ROMs", [&] { half_line(); return qze_set_apple_roms(h, "", "", "", ""); }},
        {"power on, then Apple IIe ROMs",
         [&] { half_line(); return qze_power_on(h) && qze_set_apple_roms(h, "", "", "", ""); }},
    };
    for (const Case& c : cases) {
        command("0.1FF");  // the screen scrolled
        command(GetParam().prints_30_then_cold);
        command(GetParam().spoils_com1);
        command(paged("@@60R"));
        size_t from = out.size();
        ASSERT_TRUE(c.start()) << c.name << ": " << qze_error(h);
        run_until(title, from);
        const size_t at = out.find(title, from);
        ASSERT_NE(at, std::string::npos) << c.name;
        const uint64_t cycles = run_until("\n*", at);
        EXPECT_LT(cycles, CPU_HZ / 10) << c.name << ": the banner comes at 115,200 bit/s";
        EXPECT_EQ(out.substr(at - 4, 4 + title.size()), "30\r\n" + title) << c.name << ":\n" << out.substr(from);
        run(2 * FRAME);
        EXPECT_TRUE(screen()[0].starts_with(title)) << c.name << ": at the top of the screen";
        EXPECT_EQ(state(), at_power_on) << c.name;
        // RAM the QZ-1's start sized through window 1: what is written there
        // stands in RAM bank 1, not in bank 0 beside the zero page.
        const std::string high = GetParam().high;
        command("0: 11 22");
        command("4000: AA 55");
        EXPECT_EQ(command("0.1"), high + "0000: 11 22\r\n") << c.name;
        EXPECT_EQ(command("4000.4001"), high + "4000: AA 55\r\n") << c.name;
        EXPECT_EQ(qze_peek_physical(h, 0x4000) << 8 | qze_peek_physical(h, 0x4001), 0xAA55) << c.name;
    }
}

TEST_P(KitFirmware, AListingScrollsWholeLinesBetweenBlankMargins) {
    // A listing faster than one line a frame (COM1's pace: about three).
    // Every frame shows its margin rows black, and, once the listing fills
    // the screen, its lines whole and one after the other down to the row
    // above the last, where the next line is under way.
    const size_t digits = 4 + std::strlen(GetParam().high);
    auto address = [&](const std::string& row) {  // -1 unless a whole line of the listing
        char* end = nullptr;
        const long at = std::strtol(row.c_str(), &end, 16);
        return row.size() == digits + 49 && end == row.c_str() + digits && *end == ':' ? at : -1;
    };
    size_t from = out.size();
    qze_type_text(h, "0.7FF\r", 6);
    int full = 0, failed = 0;
    for (uint64_t seen = qze_frame_count(h), step = 0; out.find("\n*", from) == std::string::npos; ++step) {
        ASSERT_LT(step, 2'400u) << "the listing never ended";  // 4 s
        ASSERT_EQ(run(CPU_HZ / 600), 0);
        if (qze_frame_count(h) == seen) continue;
        seen = qze_frame_count(h);
        const uint8_t* frame = qze_frame_pixels(h);
        bool dark = true;
        for (int y : {0, 464})
            for (int at = y * 640 * 4; at < (y + 16) * 640 * 4; at += 4)
                dark = dark && (frame[at] | frame[at + 1] | frame[at + 2]) == 0;
        const std::vector<std::string> text = screen();
        if (address(text[0]) < 0 && full == 0 && dark) continue;  // the banner still shows
        ++full;
        bool whole = address(text[0]) >= 0;
        for (size_t row = 1; row + 1 < text.size(); ++row)
            whole = whole && address(text[row]) == address(text[row - 1]) + 16;
        if ((!dark || !whole) && failed++ == 0) {
            std::string shown;
            for (const std::string& row : text) shown += row + "\n";
            ADD_FAILURE() << (dark ? "" : "text in the margin rows; ") << "frame " << full << ":\n" << shown;
        }
    }
    EXPECT_EQ(failed, 0) << "of " << full << " frames";
    EXPECT_GT(full, 20);
}

TEST_P(KitFirmware, AProgramsPictureIsWholeAndTheMaskComesBackWithTheText) {
    // While a program runs the screen is as the text alone leaves it: the
    // text's rows where they were, the margin rows blank, also as the
    // program's own lines scroll, and layer B as a reset leaves it; what the
    // program puts in the map's margin rows shows. Back at the prompt the
    // margins are dark again, whatever the program left in layer B's
    // scroll.
    auto lines = [&](int first, int count, uint32_t rgb) {  // whole lines all of one colour
        const uint8_t* frame = qze_frame_pixels(h);
        for (int at = first * 640 * 4; at < (first + count) * 640 * 4; at += 4)
            if ((uint32_t{frame[at]} << 16 | frame[at + 1] << 8 | frame[at + 2]) != rgb) return false;
        return true;
    };
    constexpr uint32_t YELLOW = 0xFFFF55, BLACK = 0;
    std::string program = GetParam().fills_map;
    if (const char* name = GetParam().map_address) {
        const uint32_t at = label(name);
        char address[12];
        std::snprintf(address, sizeof address, "%02X %02X %02X", qze_peek_long(h, at), qze_peek_long(h, at + 1),
                      qze_peek_long(h, at + 2));
        program.replace(program.find("MMMMMM"), 6, address);
    }
    for (size_t at = 0, end; at < program.size(); at = end + 1) {
        end = std::min(program.find('\n', at), program.size());
        command(program.substr(at, end - at));
    }
    command("0.1FF");  // the text scrolled, the margins holding what went under the mask
    run(2 * FRAME);
    const std::vector<std::string> before = screen();
    const size_t from = out.size();
    const std::string run_it = paged("@@00R\r");
    qze_type_text(h, run_it.data(), run_it.size());
    run_until(run_it.substr(0, run_it.size() - 1), from);
    run(6 * FRAME);
    // screen() fails on text in the margins.
    EXPECT_EQ(screen()[0], before[1]) << "the first row as R's line left it";
    std::vector<int> layer_b;
    for (uint32_t at = GetParam().layer_b; at < GetParam().layer_b + 10; ++at)
        layer_b.push_back(*GetParam().high ? qze_peek_long(h, at) : qze_peek(h, static_cast<uint16_t>(at)));
    EXPECT_EQ(layer_b, std::vector<int>(10, 0)) << "layer B as a reset leaves it";
    qze_type_text(h, "x", 1);
    run(6 * FRAME);
    EXPECT_EQ(screen()[0], before[2]) << "a row on, the row that went into the margin blanked";
    qze_type_text(h, "x", 1);
    run(6 * FRAME);
    EXPECT_TRUE(lines(0, 480, YELLOW)) << "every line the program's";
    qze_type_text(h, "x", 1);
    run_until("\n*", from);
    run(3 * FRAME);
    EXPECT_TRUE(lines(0, 16, BLACK) && lines(464, 16, BLACK)) << "the margins masked at the prompt";
    EXPECT_TRUE(lines(240, 16, YELLOW)) << "the text rows as the program left them";
}

TEST_P(KitFirmware, AColdStartShowsTheSplashBeforeAnythingElse) {
    // Frame by frame from power-on: black, then the splash's first frames.
    std::vector<uint8_t> file;
    qze::emu::MemoryView image = qze::emu::splash_rom::view();
    if (const char* name = GetParam().splash) {
        std::FILE* in = std::fopen((std::string(QZE_BUILD_DIR) + name).c_str(), "rb");
        ASSERT_NE(in, nullptr) << name;
        for (int c; (c = std::fgetc(in)) != EOF;) file.push_back(static_cast<uint8_t>(c));
        std::fclose(in);
        image = {file.data(), static_cast<uint32_t>(file.size())};
    }
    ASSERT_TRUE(qze::emu::splash_valid(image));
    power_on(0);
    uint64_t seen = qze_frame_count(h);
    for (int step = 0; step < 4 * 60 * 8; ++step) {
        run(FRAME / 8);
        if (qze_frame_count(h) == seen) continue;
        seen = qze_frame_count(h);
        const auto* frame = reinterpret_cast<const uint32_t*>(qze_frame_pixels(h));
        if (std::all_of(frame, frame + 640 * 480, [](uint32_t p) { return (p & 0xFFFFFF) == 0; })) continue;
        bool splash = false;
        for (uint32_t n = 0; n < 4 && !splash; ++n) {
            splash = true;
            std::vector<qze::emu::Pixel> row(640);
            for (uint32_t y = 0; y < 480 && splash; ++y) {
                qze::emu::draw_splash_line(image, n, y, row.data());
                splash = std::equal(row.begin(), row.end(), frame + y * 640);
            }
        }
        EXPECT_TRUE(splash) << "the first frame that is not black is the splash's";
        return;
    }
    ADD_FAILURE() << "no splash";
}

INSTANTIATE_TEST_SUITE_P(Kits, KitFirmware, ::testing::ValuesIn(KITS),
                         [](const ::testing::TestParamInfo<Kit>& info) { return std::string(info.param.name); });

}  // namespace
