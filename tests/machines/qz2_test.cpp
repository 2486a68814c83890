// The QZ-2 kit as the application opens it: the staged description with its
// firmware and label file, and the QZDOS card the build made, booted and
// driven only through the qze_ interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "devices/FatVolume.h"
#include "devices/SdMedia.h"
#include "system/qze.h"
#include "tests/support/built_card.h"
#include "tests/support/disk_fixtures.h"
#include "tests/support/fat_image.h"
#include "tests/support/kit_test.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qze::emu::test::read_bytes;

const std::string KIT = std::string(QZE_BUILD_DIR) + "/machines/0.12/";
const std::string CARD = qze::emu::test::built_card();
// The card an earlier build made, with FILL.PRG on it.
const std::string EARLIER_CARD = std::string(QZE_BUILD_DIR) + "/tests/earlier_card/qzdos-0.1.img";
// This build's QZDOS, for cards of the tests' own.
const std::string QZDOS_SYS = std::string(QZE_ASM_DIR) + "/machines/0.12/card/qzdos/QZDOS.SYS";

constexpr uint32_t SW0 = 0x01;  // the monitor only: no QZDOS
constexpr uint32_t SW1 = 0x02;  // quiet start: no splash, no boot sound
constexpr uint64_t CPU_HZ = 8'181'818;
constexpr uint64_t FRAME = CPU_HZ / 60;
constexpr uint64_t MS = CPU_HZ / 1000;
constexpr uint32_t VIDEO_SPLASH = 0xF8A009;  // the video module's splash register
constexpr uint32_t VIDEO_MODE = 0xF8A000;    // its display mode
constexpr int DISPLAY_LAYERS = 0x07;         // the text and the mask over it
constexpr const char* MONITOR = "\n*";
constexpr const char* QZDOS = "SD> ";

// HID usages.
constexpr uint32_t KEY_CAPS_LOCK = 57, KEY_PAUSE = 72, KEY_DELETE = 76, KEY_LEFT_CONTROL = 224;

// A FAT16 card holding the given files in its root.
Bytes fat_card(const std::vector<std::pair<std::string, Bytes>>& files) {
    qze::emu::test::FatImage image(qze::emu::test::FatLayout{});
    for (const auto& [name83, data] : files) image.add_file(qze::emu::test::FatImage::ROOT, name83, u"", data);
    return image.bytes;
}

// A program file's header and body.
Bytes program(uint32_t load, uint32_t entry, const Bytes& body) {
    Bytes file{'Q', 'Z', '2', 'P'};
    for (uint32_t value : {load, entry, static_cast<uint32_t>(body.size())})
        for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(value >> (8 * i)));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

class Qz2 : public qze::test::KitTest {
protected:
    Qz2() : KitTest(CPU_HZ) {}
    void SetUp() override { open(KIT + "qz-2.machine", KIT + "qz-2.lbl"); }

    void insert(const Bytes& card) { ASSERT_TRUE(qze_insert_sd(h, card.data(), card.size(), "card.img")) << qze_error(h); }
    std::string command(const std::string& line) { return KitTest::command(line, MONITOR); }
    std::string qzdos(const std::string& line) { return KitTest::command(line, QZDOS, true); }
    // Whether the frame's lines from `first` on are all of one colour.
    bool lines(int first, int count, uint32_t rgb) {
        const uint8_t* frame = qze_frame_pixels(h);
        for (int at = first * 640 * 4; at < (first + count) * 640 * 4; at += 4)
            if ((uint32_t{frame[at]} << 16 | frame[at + 1] << 8 | frame[at + 2]) != rgb) return false;
        return true;
    }
    // The margins dark over a picture of FILL.PRG's that shows in a text row.
    bool masked() {
        bool shows = false;
        for (int row = 1; row < 29; ++row) shows = shows || lines(16 * row, 16, YELLOW);
        return lines(0, 16, 0) && lines(464, 16, 0) && shows;
    }
    // While FILL.PRG runs: a break shows the monitor's prompt masked, and G
    // gives the program its whole picture back.
    void break_and_go() {
        const size_t from = out.size();
        key(KEY_PAUSE);
        run_until(MONITOR, from);
        run(3 * FRAME);
        EXPECT_TRUE(masked()) << "the monitor's prompt";
        qze_type_text(h, "G\r", 2);
        run(6 * FRAME);
        EXPECT_TRUE(lines(0, 480, YELLOW)) << "the program's again after G";
    }

    static constexpr uint32_t YELLOW = 0xFFFF55;  // FILL.PRG's blocks
};

TEST_F(Qz2, BootsWithoutACardToItsBannerAndPromptOnTerminalAndScreen) {
    qze_set_rtc(h, qze::test::local_ms(2024, 5, 6, 7, 8, 9) + 250);
    power_on(SW1);
    uint64_t cycles = run_until(MONITOR);
    EXPECT_LT(cycles, CPU_HZ / 4) << "the prompt comes well within a second";
    const char* banner =
        "QZ-2 firmware 0.12   2024-05-06 07:08:09\r\n"
        "RAM 15360K\r\n"
        "0 serial  3 QZ-AP  7 SD  8 DMA  9 sound  A video  B USB  D bridge  E panel\r\n"
        "\r\n"
        "SD: no card (put one in to start QZDOS)\r\n"
        "*";
    EXPECT_EQ(out, banner);
    EXPECT_EQ(qze_sd_command_count(h), 0u) << "an empty slot is told by its status alone";

    run(2 * FRAME);
    std::vector<std::string> rows = screen();
    EXPECT_EQ(rows[0], "QZ-2 firmware 0.12   2024-05-06 07:08:09");
    EXPECT_EQ(rows[1], "RAM 15360K");
    EXPECT_EQ(rows[2], "0 serial  3 QZ-AP  7 SD  8 DMA  9 sound  A video  B USB  D bridge  E panel");
    EXPECT_EQ(rows[4], "SD: no card (put one in to start QZDOS)");
    EXPECT_EQ(rows[5].substr(0, 1), "*") << "the prompt, with the cursor after it";

    // The self-test is over: the data lamps show the bus again, and neither
    // STOP nor the panel's disable is set, so START still works.
    EXPECT_EQ(qze_peek_console_reg(h, 6), 0);
    EXPECT_EQ(qze_peek_long(h, VIDEO_SPLASH), 0) << "SW1: no splash";
}

TEST_F(Qz2, ColdStartPlaysTheBootSoundUnlessSw1IsSet) {
    EXPECT_LT(first_sound(0, CPU_HZ / 2), CPU_HZ / 4) << "the sound module has it early";
    EXPECT_EQ(first_sound(SW1, CPU_HZ / 2), CPU_HZ / 2) << "a quiet start";
}

TEST_F(Qz2, QzdosStartsFromTheBuiltCardAndRunsItsCommands) {
    power_on(SW1);
    insert(read_bytes(CARD));
    uint64_t cycles = run_until(QZDOS);
    EXPECT_LT(cycles, CPU_HZ / 2) << "QZDOS is up well within a second";
    EXPECT_NE(out.find("SD: starting QZDOS.SYS\r\n\r\nQZDOS 0.1 for the QZ-2."), std::string::npos) << out;

    std::string dir = qzdos("DIR");
    for (const char* name : {"QZDOS.SYS", "HELLO.PRG", "README.TXT"})
        EXPECT_NE(dir.find(std::string(name) + "    "), std::string::npos) << name << " in\n" << dir;
    EXPECT_NE(dir.find("\r\n3 entries\r\n"), std::string::npos) << dir;

    EXPECT_TRUE(qzdos("TYPE README.TXT").starts_with("QZDOS 0.1 for the QZ-2\r\n\r\nThis card starts the QZ-2:"))
        << "its line ends come out as CR LF";
    EXPECT_EQ(qzdos("HELLO").substr(0, 52), "Hello from HELLO.PRG, a program on the QZDOS card.\r\n");
    EXPECT_EQ(qzdos("run hello.prg").substr(0, 20), "Hello from HELLO.PRG");
    EXPECT_EQ(qzdos("VER"), "QZDOS 0.1 (firmware 0.12)\r\n");
    EXPECT_EQ(qzdos("MODS"), "0 serial  3 QZ-AP  7 SD  8 DMA  9 sound  A video  B USB  D bridge  E panel\r\n");
    EXPECT_EQ(qzdos("MEM"), "RAM       15360K. Programs go to 001000-00BFFF and 010000-EFFFFF\r\n");
    EXPECT_EQ(qzdos("INFO"), "SD card   card.img, 16 MB\r\nFirmware  0.12\r\nRAM       15360K\r\nQZDOS     0.1\r\n");

    struct Case {
        const char* line;
        const char* answer;
    };
    const Case refusals[] = {
        {"TYPE NOPE.TXT", "no such file or folder\r\n"},
        {"NOPE", "No such command or program (HELP lists the commands)\r\n"},
        {"RUN README.TXT", "not a QZ-2 program\r\n"},
        {"DIR NOPE", "no such file or folder\r\n"},
        {"TYPE", "TYPE which file?\r\n"},
    };
    for (const Case& c : refusals) EXPECT_EQ(qzdos(c.line), c.answer) << c.line;

    qze_eject_sd(h);
    EXPECT_EQ(qzdos("DIR"), "no card in the SD slot\r\n");
    EXPECT_EQ(qzdos("INFO"),
              "SD card   no card in the SD slot\r\nFirmware  0.12\r\nRAM       15360K\r\nQZDOS     0.1\r\n");

    // Cards under a megabyte give their size in KB.
    qze::emu::test::FatImage small(qze::emu::test::FatLayout{.total_sectors = 1024});
    small.add_file(qze::emu::test::FatImage::ROOT, "NOTE    TXT", u"", Bytes{'h', 'i'});
    struct Size {
        Bytes card;
        const char* info;
    };
    const Size sizes[] = {
        {small.bytes, "card.img, 512 KB"},
        {Bytes(2047 * 512), "card.img, 1023 KB, no FAT volume"},
        {Bytes(2048 * 512), "card.img, 1 MB, no FAT volume"},
    };
    for (const Size& c : sizes) {
        insert(c.card);
        EXPECT_EQ(qzdos("INFO"),
                  std::string("SD card   ") + c.info + "\r\nFirmware  0.12\r\nRAM       15360K\r\nQZDOS     0.1\r\n");
    }
    insert(small.bytes);
    EXPECT_EQ(qzdos("DIR"), "NOTE.TXT" + std::string(16 + 9, ' ') + "2\r\n1 entry\r\n");
    insert(read_bytes(CARD));
    EXPECT_NE(qzdos("DIR").find("3 entries"), std::string::npos) << "a card put back in is read at once";

    run(2 * FRAME);
    std::vector<std::string> rows = screen();
    EXPECT_EQ(rows[27], "SD>") << "the screen follows the terminal";
}

// A card pulled while TYPE lists a file: the error starts a line of its own,
// after a line cut short or after a whole one, on the terminal and the screen.
TEST_F(Qz2, AnErrorDuringTypeStandsOnALineOfItsOwn) {
    struct Case {
        const char* what;
        size_t length;  // each line's characters before its LF
    };
    const Case cases[] = {
        {"sectors that end inside a line", 49},
        {"sectors that end with a line", 63},
        {"a sector that ends after 512 characters of a line", 1023},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes text;
        for (int line = 0; line < 300; ++line) {
            std::string words = "line " + std::to_string(1000 + line) + " the quick brown fox jumps over the lazy dog";
            words.resize(c.length, '.');
            text.insert(text.end(), words.begin(), words.end());
            text.push_back('\n');
        }
        power_on(SW1);
        insert(fat_card({{"QZDOS   SYS", read_bytes(QZDOS_SYS)}, {"FOX     TXT", text}}));
        run_until(QZDOS);
        size_t from = out.size();
        qze_type_text(h, "TYPE FOX.TXT\r", 13);
        run_until("line 1000", from);
        qze_eject_sd(h);
        run_until(QZDOS, from);
        const std::string error = "no card in the SD slot\r\n\r\nSD> ";
        const size_t at = out.find(error, from);
        ASSERT_NE(at, std::string::npos) << out.substr(from);
        ASSERT_EQ(out.substr(at - 2, 2), "\r\n") << "the error starts a line";
        const size_t line = out.rfind('\n', at - 3) + 1;
        const std::string before = out.substr(line, at - 2 - line);
        EXPECT_TRUE(before.starts_with("line 1") && before.size() <= c.length) << "no empty line: " << before;

        run(2 * FRAME);
        const std::vector<std::string> rows = screen();
        const auto shown = std::find(rows.begin(), rows.end(), "no card in the SD slot");
        ASSERT_TRUE(shown != rows.end() && shown != rows.begin());
        EXPECT_EQ(*(shown - 1), before.substr((before.size() - 1) / 76 * 76)) << "a long line wraps at 76";
    }
}

// Files of every size at the edges of a sector and of a cluster (four
// sectors here): TYPE shows each whole and nothing more, RUN loads each
// program's every byte, DIR gives each size.
TEST_F(Qz2, FilesAtTheEdgesOfSectorsAndClustersAreReadWhole) {
    qze::emu::test::FatImage image(qze::emu::test::FatLayout{.sectors_per_cluster = 4});
    image.add_file(qze::emu::test::FatImage::ROOT, "QZDOS   SYS", u"", read_bytes(QZDOS_SYS));
    const size_t sizes[] = {0, 1, 16, 17, 511, 512, 513, 1024, 1536, 2048, 2049};
    auto text_of = [](size_t size) {  // lines of 49 letters
        Bytes text(size);
        for (size_t i = 0; i < size; ++i) text[i] = i % 50 == 49 ? '\n' : static_cast<uint8_t>('a' + i % 26);
        return text;
    };
    auto body_of = [](size_t size) {  // a program file's bytes after its header: RTL, then more
        Bytes body(size > 16 ? size - 16 : 0);
        for (size_t i = 0; i < body.size(); ++i) body[i] = i ? static_cast<uint8_t>(i * 7 + 3) : 0x6B;
        return body;
    };
    auto load_of = [](size_t i) { return 0x010000 + static_cast<uint32_t>(i) * 0x1000; };
    for (size_t i = 0; i < std::size(sizes); ++i) {
        const std::string n = std::to_string(sizes[i]);
        image.add_file(qze::emu::test::FatImage::ROOT, "T" + n + std::string(7 - n.size(), ' ') + "TXT", u"",
                       text_of(sizes[i]));
        Bytes file = program(load_of(i), load_of(i), body_of(sizes[i]));
        file.resize(sizes[i]);
        image.add_file(qze::emu::test::FatImage::ROOT, "P" + n + std::string(7 - n.size(), ' ') + "PRG", u"", file);
    }
    power_on(SW1);
    insert(image.bytes);
    run_until(QZDOS);
    const std::string dir = qzdos("DIR");
    for (size_t i = 0; i < std::size(sizes); ++i) {
        const std::string n = std::to_string(sizes[i]);
        SCOPED_TRACE(n + " bytes");
        std::string shown;
        for (uint8_t c : text_of(sizes[i])) shown += c == '\n' ? std::string("\r\n") : std::string(1, static_cast<char>(c));
        EXPECT_EQ(qzdos("TYPE T" + n + ".TXT"), shown);
        const std::string answer = qzdos("P" + n);
        const Bytes body = body_of(sizes[i]);
        if (sizes[i] <= 16) {
            EXPECT_EQ(answer, "not a QZ-2 program\r\n");
            EXPECT_EQ(qze_peek_long(h, load_of(i)), 0) << "nothing loaded";
        } else {
            EXPECT_EQ(answer, "");
            bool whole = true;
            for (size_t b = 0; b < body.size(); ++b)
                whole = whole && qze_peek_long(h, load_of(i) + static_cast<uint32_t>(b)) == body[b];
            EXPECT_TRUE(whole) << "every byte loaded";
            EXPECT_EQ(qze_peek_long(h, load_of(i) + static_cast<uint32_t>(body.size())), 0) << "and no more";
        }
        for (const std::string& file : {"T" + n + ".TXT", "P" + n + ".PRG"}) {
            const std::string line = file + std::string(24 - file.size() + 10 - n.size(), ' ') + n + "\r\n";
            EXPECT_NE(dir.find(line), std::string::npos) << line << " in\n" << dir;
        }
    }
}

TEST_F(Qz2, ANameLongerThanQzdosTakesIsRefusedNotCutShort) {
    // Files whose long names have 126 and 127 characters, and one of 128
    // whose first 127 are the other's: cut short, it would name that file.
    const std::string n126 = std::string(122, 'n') + ".TXT", n127 = std::string(1, 'n') + n126, n128 = n127 + 'T';
    auto wide = [](const std::string& name) { return std::u16string(name.begin(), name.end()); };
    qze::emu::test::FatImage image(qze::emu::test::FatLayout{});
    image.add_file(qze::emu::test::FatImage::ROOT, "QZDOS   SYS", u"", read_bytes(QZDOS_SYS));
    image.add_file(qze::emu::test::FatImage::ROOT, "N126    TXT", wide(n126), Bytes{'1', '2', '6'});
    image.add_file(qze::emu::test::FatImage::ROOT, "N127    TXT", wide(n127), Bytes{'1', '2', '7'});
    image.add_file(qze::emu::test::FatImage::ROOT, "N128    TXT", wide(n128), Bytes{'1', '2', '8'});
    power_on(SW1);
    insert(image.bytes);
    run_until(QZDOS);
    const std::string refused = "Name too long: at most 127 characters\r\n";
    struct Case {
        std::string line;
        std::string answer;
    };
    const Case cases[] = {
        {"TYPE " + n126, "126"},  {"TYPE " + n127, "127"},     {"TYPE " + n128, refused},
        {"RUN " + n128, refused}, {"DIR " + n128, refused},    {n128, refused},
        {"TYPE " + n128.substr(0, 127), "127"},
    };
    for (const Case& c : cases) EXPECT_EQ(qzdos(c.line), c.answer) << c.line.substr(0, 8) << " " << c.line.size();
}

TEST_F(Qz2, DirListsEveryEntryOfFoldersAroundTheListingsSectors) {
    // A listing sector holds eight records and the listing ends with an
    // empty one: folders of 7 to 9 and 15 to 17 entries.
    const int counts[] = {0, 1, 7, 8, 9, 15, 16, 17};
    qze::emu::test::FatImage image(qze::emu::test::FatLayout{});
    image.add_file(qze::emu::test::FatImage::ROOT, "QZDOS   SYS", u"", read_bytes(QZDOS_SYS));
    for (int n : counts) {
        std::string folder(1, 'F');
        folder += std::to_string(n);
        const uint32_t dir = image.add_dir(qze::emu::test::FatImage::ROOT, folder + std::string(8 - folder.size(), ' ') + "   ");
        for (int i = 0; i < n; ++i) {
            std::string file(1, 'E');
            file += std::to_string(i);
            image.add_file(dir, file + std::string(8 - file.size(), ' ') + "TXT", u"", Bytes(static_cast<size_t>(i + 1), 'x'));
        }
    }
    power_on(SW1);
    insert(image.bytes);
    run_until(QZDOS);
    for (int n : counts) {
        SCOPED_TRACE(n);
        const std::string dir = qzdos("DIR F" + std::to_string(n));
        for (int i = 0; i < n; ++i) {
            std::string file(1, 'E');
            file += std::to_string(i) + ".TXT";
            const std::string size = std::to_string(i + 1);
            EXPECT_NE(dir.find(file + std::string(24 - file.size() + 10 - size.size(), ' ') + size + "\r\n"), std::string::npos)
                << file << " in\n" << dir;
        }
        const std::string count = n == 1 ? "1 entry\r\n" : std::to_string(n) + " entries\r\n";
        EXPECT_TRUE(dir == count || dir.ends_with("\r\n" + count)) << dir;
    }
}

TEST_F(Qz2, TypeKeepsNearTheLinesPace) {
    // TYPE looks for a stop key at each line's end and every 64 characters
    // of a long line, not at every character: lines of 63 characters and
    // one of 1,024 go out at no less than 70 % of COM1's 115,200 bit/s.
    Bytes text;
    for (int i = 0; i < 16; ++i) {
        text.insert(text.end(), 63, 'x');
        text.push_back('\n');
    }
    text.insert(text.end(), 1024, 'y');
    text.push_back('\n');
    power_on(SW1);
    insert(fat_card({{"QZDOS   SYS", read_bytes(QZDOS_SYS)}, {"TEXT    TXT", text}}));
    run_until(QZDOS);
    size_t from = out.size();
    qze_type_text(h, "TYPE TEXT.TXT\r", 14);
    run_until("TYPE TEXT.TXT\r\n", from);
    from = out.size();
    uint64_t cycles = 0;
    while (out.find(QZDOS, from) == std::string::npos && cycles < CPU_HZ) {
        run(1'000);
        cycles += qze_last_run_cycles(h);
    }
    const double wire = CPU_HZ * 10.0 / 115'200;  // a character's cycles on the line
    EXPECT_LT(static_cast<double>(cycles) / static_cast<double>(out.size() - from), wire / 0.7);
}

TEST_F(Qz2, InfoVerAndMemAnswerWhateverAProgramLeftInItsDirectPage) {
    // The program fills all of its direct page, $00-$DF, with $FF, and
    // returns: QZDOS keeps nothing there that it needs after it.
    const Bytes spoil = {0xA9, 0xFF, 0xA2, 0xDF, 0x00, 0x95, 0x00, 0xCA, 0x10, 0xFB, 0x6B};  // lda, ldx, sta dp,x, dex, bpl, rtl
    struct Case {
        uint32_t sectors;
        const char* size;
    };
    for (const Case& c : {Case{32768, "16 MB"}, Case{1024, "512 KB"}}) {
        qze::emu::test::FatImage image(qze::emu::test::FatLayout{.total_sectors = c.sectors});
        image.add_file(qze::emu::test::FatImage::ROOT, "QZDOS   SYS", u"", read_bytes(QZDOS_SYS));
        image.add_file(qze::emu::test::FatImage::ROOT, "SPOIL   PRG", u"", program(0x2000, 0x2000, spoil));
        power_on(SW1);
        insert(image.bytes);
        run_until(QZDOS);
        EXPECT_EQ(qzdos("SPOIL"), "");
        EXPECT_EQ(qze_peek_long(h, 0xDF), 0xFF) << "the program ran";
        EXPECT_EQ(qzdos("INFO"), std::string("SD card   card.img, ") + c.size +
                                     "\r\nFirmware  0.12\r\nRAM       15360K\r\nQZDOS     0.1\r\n");
        EXPECT_EQ(qzdos("SPOIL"), "");
        EXPECT_EQ(qzdos("VER"), "QZDOS 0.1 (firmware 0.12)\r\n");
        EXPECT_EQ(qzdos("MEM"), "RAM       15360K. Programs go to 001000-00BFFF and 010000-EFFFFF\r\n");
    }
}

TEST_F(Qz2, QzdosTellsTheTimeClearsTheScreenAndLeavesForTheMonitorAndBack) {
    qze_set_rtc(h, qze::test::local_ms(2031, 12, 24, 23, 59, 58));
    power_on(SW1);
    insert(read_bytes(CARD));
    run_until(QZDOS);
    EXPECT_EQ(qzdos("time").substr(0, 17), "2031-12-24 23:59:") << "read afresh from the clock";
    std::string help = qzdos("HELP");
    for (const char* name : {"DIR", "TYPE", "RUN", "INFO", "MODS", "TIME", "MEM", "MON", "CLS", "VER", "HELP", "REBOOT"})
        EXPECT_NE(("\n" + help).find(std::string("\n") + name + " "), std::string::npos) << name << " in\n" << help;

    qzdos("CLS");
    run(2 * FRAME);
    std::vector<std::string> rows = screen();
    EXPECT_EQ(rows[0], "");
    EXPECT_EQ(rows[1].substr(0, 3), "SD>") << "the prompt at the top of a clear screen";
    EXPECT_EQ(rows[2], "");

    std::string monitor = command("MON");
    ASSERT_TRUE(monitor.starts_with("The monitor. ") && monitor.ends_with("R comes back to QZDOS.\r\n")) << monitor;
    std::string back = monitor.substr(13, 7);  // QZDOS's entry and R
    EXPECT_EQ(command("FF0000"), "FF0000: 5C\r\n");
    size_t from = out.size();
    qze_type_text(h, (back + "\r").data(), back.size() + 1);
    run_until(QZDOS, from);
    EXPECT_EQ(qzdos("VER"), "QZDOS 0.1 (firmware 0.12)\r\n");

    from = out.size();
    qze_type_text(h, "REBOOT\r", 7);
    run_until("QZ-2 firmware", from);
    run_until(QZDOS, out.size());
    EXPECT_NE(out.find("SD: starting QZDOS.SYS", from), std::string::npos) << out.substr(from);
}

TEST_F(Qz2, QzdosKeepsProgramsOffItself) {
    // Programs of RTLs, their first byte and their last one below, at and
    // above each edge of the RAM they may have: 001000-00BFFF below QZDOS,
    // 010000-EFFFFF above the first bank.
    const std::string no_room = "the program does not fit in memory\r\n";
    struct Case {
        const char* name;
        uint32_t load;
        size_t bytes;
        bool fits;
    };
    const Case cases[] = {
        {"BELOW", 0x0FFF, 1, false},     {"FIRST", 0x1000, 1, true},       {"LOW", 0xB000, 1, true},
        {"HIGH", 0xBFFF, 2, false},      {"LAST", 0xBFFF, 1, true},        {"BANK1", 0x010000, 1, true},
        {"FAR", 0x123456, 1, true},      {"PAST", 0xEFFFFF, 2, false},     {"TOP", 0xEFFFFF, 1, true},
        {"VIDEO", 0xF00000, 1, false},
    };
    std::vector<std::pair<std::string, Bytes>> files = {{"QZDOS   SYS", read_bytes(QZDOS_SYS)}};
    for (const Case& c : cases)
        files.emplace_back(std::string(c.name) + std::string(8 - std::strlen(c.name), ' ') + "PRG",
                           program(c.load, c.load, Bytes(c.bytes, 0x6B)));
    power_on(SW1);
    insert(fat_card(files));
    run_until(QZDOS);
    for (const Case& c : cases) {
        const uint8_t before = qze_peek_long(h, c.load);
        EXPECT_EQ(qzdos(c.name), c.fits ? "" : no_room) << c.name;
        EXPECT_EQ(qze_peek_long(h, c.load), c.fits ? 0x6B : before) << c.name;
    }
}

TEST_F(Qz2, Sw0StartsTheMonitorOnly) {
    power_on(SW0 | SW1);
    insert(read_bytes(CARD));
    run_until(MONITOR);
    run(CPU_HZ / 10);
    EXPECT_EQ(out.find("SD:"), std::string::npos) << out;
    EXPECT_EQ(qze_sd_command_count(h), 0u);
}

TEST_F(Qz2, CardsWithoutQzdosSayWhy) {
    Bytes text = {'h', 'e', 'l', 'l', 'o'};
    Bytes cut = program(0x1000, 0x1000, Bytes(600));
    cut.resize(116);
    struct Case {
        const char* what;
        Bytes card;
        const char* message;
    };
    const Case cases[] = {
        {"a card without QZDOS.SYS", fat_card({{"README  TXT", text}}), "SD: no QZDOS.SYS on the card\r\n"},
        {"a card without a FAT volume", Bytes(1 << 20, 0xE5), "SD: no FAT volume on the card\r\n"},
        {"a QZDOS.SYS that is no program", fat_card({{"QZDOS   SYS", text}}), "SD: QZDOS.SYS: not a QZ-2 program\r\n"},
        {"a QZDOS.SYS over the firmware's pages", fat_card({{"QZDOS   SYS", program(0x0200, 0x0200, text)}}),
         "SD: QZDOS.SYS: the program does not fit in memory\r\n"},
        {"a QZDOS.SYS shorter than its header says", fat_card({{"QZDOS   SYS", cut}}),
         "SD: QZDOS.SYS: not a QZ-2 program\r\n"},
    };
    for (const Case& c : cases) {
        power_on(SW1);
        insert(c.card);
        run_until(MONITOR);
        EXPECT_NE(out.find(c.message), std::string::npos) << c.what << ":\n" << out;
    }
}

TEST_F(Qz2, ACardPutInLaterStartsQzdos) {
    power_on(SW1);
    run_until(MONITOR);
    run(CPU_HZ / 10);
    insert(read_bytes(CARD));
    size_t from = out.size();
    run_until(QZDOS, from);
    EXPECT_NE(out.find("SD: a card is in\r\nSD: starting QZDOS.SYS", from), std::string::npos) << out;
    EXPECT_EQ(qze_peek_long(h, 0xF87010), 0) << "the card-change interrupt the wait asked for is off again";
}

TEST_F(Qz2, BreakEntersTheMonitorAndGGoesBackToQzdos) {
    power_on(SW1);
    insert(read_bytes(CARD));
    run_until(QZDOS);
    size_t from = out.size();
    key(KEY_PAUSE);  // what the application's Break sends
    run_until(MONITOR, from);
    EXPECT_EQ(out.substr(from, 11), "\r\nNMI at FF") << out.substr(from);
    EXPECT_NE(out.find(" A=", from), std::string::npos);

    qze_type_text(h, "G\r", 2);
    run(CPU_HZ / 20);
    EXPECT_EQ(qzdos("VER"), "QZDOS 0.1 (firmware 0.12)\r\n") << "QZDOS goes on where it was";
}

TEST_F(Qz2, GAfterABreakAtQzdosPromptShowsThePromptAgain) {
    power_on(SW1);
    insert(read_bytes(CARD));
    run_until(QZDOS);
    qze_type_text(h, "DI", 2);  // a line begun, given up by the break's G
    run(CPU_HZ / 50);
    size_t from = out.size();
    key(KEY_PAUSE);
    run_until(MONITOR, from);
    // The cell after the line given up, frame by frame: the cursor went on
    // to the monitor's lines and left no block behind.
    auto left_behind = [&](const char* when) {
        run(2 * FRAME);
        const std::vector<std::string> rows = screen();
        const auto line = std::find(rows.begin(), rows.end(), "SD> DI");
        ASSERT_NE(line, rows.end()) << when;
        std::set<uint32_t> colours;
        for (int frame = 0; frame < 40; ++frame, run(FRAME)) {
            const std::set<uint32_t> cell = cell_colours(static_cast<int>(line - rows.begin()), 6);
            colours.insert(cell.begin(), cell.end());
        }
        EXPECT_EQ(colours, std::set<uint32_t>{0}) << when;
    };
    left_behind("at the break");
    from = out.size();
    qze_type_text(h, "G\r", 2);
    std::set<int> modes;  // the video module's display mode, every quarter frame up to the prompt
    for (int i = 0; i < 40 && out.find(QZDOS, from) == std::string::npos; ++i) {
        run(FRAME / 4);
        modes.insert(qze_peek_long(h, VIDEO_MODE));
    }
    EXPECT_EQ(modes, std::set<int>{DISPLAY_LAYERS}) << "the mask kept over QZDOS's text all through G";
    run_until(QZDOS, from);
    EXPECT_EQ(out.substr(from), "G\r\n\r\nSD> ");
    left_behind("after G");
    EXPECT_EQ(qzdos("VER"), "QZDOS 0.1 (firmware 0.12)\r\n") << "nothing of the line given up is left";
}

TEST_F(Qz2, AProgramQzdosRunsHasTheScreenAsItFoundItAgainAfterABreakAndG) {
    // FILL.PRG fills the text's whole map, margin rows too, with yellow
    // blocks and checks for a key, again and again until one comes. The screen is the
    // program's whenever it runs; QZDOS's prompt and the monitor's have the
    // margins masked.
    power_on(SW1);
    run_until("SD: ");  // the screen made, the firmware waits for a card
    const uint32_t map = label("map_addr");
    const Bytes body = {0xC2, 0x20, 0xA9, 0x17, 0x0E, 0xA2, 0x00, 0x00,  // rep #$20, lda #$0E17, ldx #0
                        0x9F, qze_peek_long(h, map), qze_peek_long(h, map + 1), qze_peek_long(h, map + 2),
                        0xE8, 0xE8, 0xE0, 0xC0, 0x12, 0xD0, 0xF5,  // sta map,x / inx / inx / cpx #4800 / bne
                        0xE2, 0x20, 0x22, 0x0C, 0x00, 0xFF, 0x90, 0xE5, 0x6B};  // sep #$20, CHECKKEY, again until C
    insert(fat_card({{"QZDOS   SYS", read_bytes(QZDOS_SYS)}, {"FILL    PRG", program(0x2000, 0x2000, body)}}));
    run_until(QZDOS);
    qzdos("DIR");  // the text scrolled: the margin rows hold what went under the mask
    size_t from = out.size();
    qze_type_text(h, "FILL\r", 5);
    run_until("FILL\r\n", from);
    run(6 * FRAME);
    EXPECT_TRUE(lines(0, 480, YELLOW)) << "the program's, every line";
    break_and_go();

    from = out.size();
    qze_type_text(h, "x", 1);
    run_until(QZDOS, from);
    run(3 * FRAME);
    EXPECT_TRUE(masked()) << "QZDOS's prompt";
}

TEST_F(Qz2, AProgramHasTheWholeScreenWhicheverQzdosRunsItHoweverQzdosWasEntered) {
    // FILL.PRG takes the text's whole map for its picture, margin rows too,
    // until a key comes. The QZDOS.SYS of a card the builds before made never
    // asks the firmware for a screen; this build's asks for the program's
    // and, at its prompt, for the masked text. Either way the program's
    // picture is whole, also after a break and G, and the monitor's prompt is
    // masked; QZDOS's prompt is masked where it asks for it. Each way into
    // QZDOS is tried in turn.
    const Bytes fill = read_bytes(std::string(QZE_ASM_DIR) + "/tests/machines/earlier_card/fill/FILL.PRG");
    struct Card {
        const char* name;
        Bytes bytes;
        bool prompt_masked;
    };
    const Card cards[] = {
        {"an earlier build's card", read_bytes(EARLIER_CARD), false},
        {"this build's QZDOS", fat_card({{"QZDOS   SYS", read_bytes(QZDOS_SYS)}, {"FILL    PRG", fill}}), true},
    };
    struct Entry {
        const char* name;
        std::function<void(const Card&)> into_qzdos;  // from QZDOS's prompt to QZDOS's prompt
        bool breaks_the_program = false;             // a break, the monitor, then G back into it
    };
    const Entry entries[] = {
        {"the start", [&](const Card&) {}, true},
        {"G after a break at its prompt",
         [&](const Card&) {
             size_t from = out.size();
             key(KEY_PAUSE);
             run_until(MONITOR, from);
             from = out.size();
             qze_type_text(h, "G\r", 2);
             run_until(QZDOS, from);
         }},
        {"MON, then R at its entry",
         [&](const Card&) {
             const std::string monitor = command("MON");
             const std::string back = monitor.substr(13, 7) + "\r";  // "The monitor. CCCCCCR comes back..."
             const size_t from = out.size();
             qze_type_text(h, back.data(), back.size());
             run_until(QZDOS, from);
         }},
        {"REBOOT",
         [&](const Card&) {
             const size_t from = out.size();
             qze_type_text(h, "REBOOT\r", 7);
             run_until("SD: starting QZDOS.SYS", from);
             run_until(QZDOS, from);
         }},
        {"a card put in while the start waits",
         [&](const Card& card) {
             qze_eject_sd(h);
             power_on(SW1);
             run_until("SD: no card");
             run(CPU_HZ / 20);
             insert(card.bytes);
             run_until(QZDOS);
         }},
    };
    for (const Card& card : cards) {
        power_on(SW1);
        insert(card.bytes);
        run_until(QZDOS);
        ASSERT_EQ(qze_peek_long(h, label("map_addr")) | qze_peek_long(h, label("map_addr") + 1) << 8 |
                      qze_peek_long(h, label("map_addr") + 2) << 16,
                  0xF01200u)
            << "where FILL.PRG writes the map";
        for (const Entry& entry : entries) {
            SCOPED_TRACE(std::string(card.name) + ", " + entry.name);
            entry.into_qzdos(card);
            size_t from = out.size();
            qze_type_text(h, "FILL\r", 5);
            run_until("FILL\r\n", from);
            run(4 * FRAME);
            EXPECT_TRUE(lines(0, 480, YELLOW)) << "the program's, every line";

            if (entry.breaks_the_program) break_and_go();

            from = out.size();
            qze_type_text(h, "x", 1);
            run_until(QZDOS, from);
            run(3 * FRAME);
            EXPECT_EQ(masked(), card.prompt_masked) << "QZDOS's prompt";
        }
    }
}

TEST_F(Qz2, TheStartTellsAnEarlierQzdosByTheCallForItsScreenInItsFirst64Kb) {
    // A QZDOS.SYS that rests at its entry (BRA *), with the four bytes of a
    // JSL FW_SCREEN (or ones like them) at places in and around it. Where
    // the firmware finds them in the file's first 64 KB (65,535 bytes), it
    // takes it for this build's QZDOS and leaves the screen masked, as for
    // its own prompt, even where the bytes are only data; anywhere else it
    // starts it as an earlier one, as a program, the mask gone. Bytes left
    // in RAM past the file are not the file's. The look starts at the entry,
    // so a call just past it is found while COM1 still sends the line that
    // says QZDOS starts.
    const Bytes call = {0x22, 0x64, 0x00, 0xFF};  // JSL FW_SCREEN
    constexpr uint32_t LOAD = 0x012340;
    enum Taken { EARLIER, CURRENT, AT_ONCE };
    struct Case {
        const char* what;
        size_t size;                                  // the file's bytes after its header
        size_t entry;                                 // where BRA * is
        std::vector<std::pair<size_t, Bytes>> bytes;  // put in the file at these places
        std::vector<std::pair<size_t, Bytes>> after;  // put in RAM from the load on, before the card goes in
        Taken taken;
    };
    const Case cases[] = {
        {"no such call: an earlier QZDOS", 64, 0, {}, {}, EARLIER},
        {"the call as data after the entry", 64, 0, {{32, call}}, {}, AT_ONCE},
        {"the call before the entry: the look goes round", 64, 16, {{0, call}}, {}, CURRENT},
        {"the call as the file's last four bytes", 64, 0, {{60, call}}, {}, CURRENT},
        {"the call's first three bytes the file's last", 64, 0, {{61, {0x22, 0x64, 0x00}}}, {{64, {0xFF}}}, EARLIER},
        {"the call in RAM just past the file", 64, 0, {}, {{64, call}}, EARLIER},
        {"a file of two bytes with the call in RAM past it", 2, 0, {}, {{2, call}}, EARLIER},
        {"a JSL to another address of the same low byte", 64, 0, {{32, {0x22, 0x64, 0x01, 0xFF}}}, {}, EARLIER},
        {"a JSL to the same address in another bank", 64, 0, {{32, {0x22, 0x64, 0x00, 0xFE}}}, {}, EARLIER},
        {"the call two bytes after one like it", 64, 0, {{30, {0x22, 0x64}}, {32, call}}, {}, CURRENT},
        {"the call ending at the 65,535th byte", 0x10100, 0, {{0xFFFB, call}}, {}, CURRENT},
        {"the call ending at the 65,536th byte", 0x10100, 0, {{0xFFFC, call}}, {}, EARLIER},
        {"the call just past a late entry", 0x10100, 0xF000, {{0xF004, call}}, {}, AT_ONCE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes body(c.size, 0xEA);
        for (const auto& [at, bytes] : c.bytes) std::copy(bytes.begin(), bytes.end(), body.begin() + at);
        body[c.entry] = 0x80;  // BRA *
        body[c.entry + 1] = 0xFE;
        qze_eject_sd(h);
        power_on(SW1);
        run_until(MONITOR);
        for (const auto& [at, bytes] : c.after)
            for (size_t i = 0; i < bytes.size(); ++i) {
                char line[32];
                std::snprintf(line, sizeof line, "%06X: %02X", static_cast<unsigned>(LOAD + at + i), bytes[i]);
                command(line);
            }
        const size_t from = out.size();
        insert(fat_card({{"QZDOS   SYS", program(LOAD, LOAD + static_cast<uint32_t>(c.entry), body)}}));
        const std::string starting = "SD: starting QZDOS.SYS\r\n";
        for (int i = 0; i < 10'000 && out.find(starting, from) == std::string::npos; ++i) run(500);
        for (uint64_t t = 0; t < MS && qze_get_regs816(h).pc != LOAD + c.entry; t += qze_last_run_cycles(h)) run(100);
        const bool at_once = qze_get_regs816(h).pc == LOAD + c.entry;
        for (int i = 0; i < 40 && qze_get_regs816(h).pc != LOAD + c.entry; ++i) run(CPU_HZ / 20);
        ASSERT_EQ(qze_get_regs816(h).pc, LOAD + c.entry) << "the look is over, QZDOS rests at its entry";
        EXPECT_EQ(qze_peek_long(h, VIDEO_MODE) == DISPLAY_LAYERS, c.taken != EARLIER) << "the mask kept over the text";
        if (c.taken == AT_ONCE) {
            EXPECT_TRUE(at_once) << "started within a millisecond of its line";
        }
    }
}

TEST_F(Qz2, WarmStartsMakeTheScreenAgainAndStartQzdos) {
    power_on(0);
    insert(read_bytes(CARD));
    run_until(QZDOS);
    EXPECT_EQ(qze_peek_long(h, VIDEO_SPLASH), 1) << "a cold start shows the splash";

    auto warm_start = [&](const char* how, auto start) {
        out.clear();
        start();
        run_until("QZ-2 firmware");
        run_until(QZDOS);
        EXPECT_EQ(out.find("refused"), std::string::npos) << how << ": the video module took the screen's objects";
        EXPECT_EQ(qze_peek_long(h, VIDEO_SPLASH), 0) << how << ": no splash";
        run(2 * FRAME);
        std::vector<std::string> rows = screen();
        EXPECT_EQ(rows[0].substr(0, 18), "QZ-2 firmware 0.12") << how;
        EXPECT_EQ(rows[4], "SD: starting QZDOS.SYS") << how;
    };
    // REBOOT first: the bridge tells of the power-on until a reset.
    warm_start("REBOOT", [&] { qze_type_text(h, "REBOOT\r", 7); });
    warm_start("Ctrl+Delete", [&] {
        qze_usb_key(h, KEY_LEFT_CONTROL, true);
        key(KEY_DELETE);
        qze_usb_key(h, KEY_LEFT_CONTROL, false);
    });
    warm_start("START", [&] { qze_reset(h); });
}

TEST_F(Qz2, MonitorTakes24BitAddresses) {
    power_on(SW0 | SW1);
    run_until(MONITOR);
    struct Case {
        const char* line;
        const char* answer;
    };
    const Case cases[] = {
        {"FF0000", "FF0000: 5C\r\n"},                    // the services table: JML COLD
        {"ff0004", "FF0004: 5C\r\n"},                    // either case
        {"1000: A9 42 8F 10 10 00 6B", ""},              // lda #$42 / sta $001010 / rtl
        {"1000.1006", "001000: A9 42 8F 10 10 00 6B\r\n"},
        {"1010", "001010: 00\r\n"},
        {"1000R", ""},                                   // runs with JSL and comes back
        {"1010", "001010: 42\r\n"},
        {": 43 44", ""},                                 // on from after the byte shown
        {"100E.1011", "00100E: 00 00\r\n001010: 42 43\r\n"},
        {".1013", "001012: 44 00\r\n"},                  // on from after the range
        {"12345: 77", ""},
        {"12345", "012345: 77\r\n"},
        {"1FFFF.20000", "01FFFF: 00\r\n020000: 00\r\n"},  // across a bank
        {"1011.1010", "?\r\n"},                          // an end below its start
        {"20000.1FFFF", "?\r\n"},                        // in the bank below
        {"G", "?\r\n"},                                  // no break to go back to
    };
    for (const Case& c : cases) EXPECT_EQ(command(c.line), c.answer) << c.line;
}

TEST_F(Qz2, CommandsPastedAtOnceAreEachAnswered) {
    power_on(SW1);
    insert(read_bytes(CARD));
    run_until(QZDOS);
    // TYPE and a range look for a stop key after every line: the lines
    // pasted behind them must wait for their turn, whole.
    const std::string paste = "TYPE README.TXT\rMON\r5000: A9 42 8F 00 60 00 6B\r5000.503F\r5000R\r6000\rFF0000\r";
    size_t from = out.size();
    qze_type_text(h, paste.data(), paste.size());
    run_until("FF0000: 5C\r\n*", from);
    // lda #$42 / sta $006000 / rtl
    EXPECT_TRUE(qze::test::in_order(
        out, from,
        {"TYPE README.TXT\r\nQZDOS 0.1 for the QZ-2\r\n", "\r\nSD> MON\r\nThe monitor. ",
         "*5000: A9 42 8F 00 60 00 6B\r\n*5000.503F\r\n005000: A9 42 8F 00 60 00 6B ", "\r\n005030: ",
         "\r\n*5000R\r\n*6000\r\n006000: 42\r\n*FF0000\r\nFF0000: 5C\r\n*"}));
}

TEST_F(Qz2, EscapeStopsTypeAndRangesAndTheKeysTypedBeforeItWait) {
    power_on(SW1);
    insert(read_bytes(CARD));
    run_until(QZDOS);
    size_t from = out.size();
    qze_type_text(h, "TYPE README.TXT\rVER\x1b", 20);
    run_until("SD> VER", from);
    EXPECT_TRUE(qze::test::in_order(out, from, {"TYPE README.TXT\r\nQZDOS 0.1 for the QZ-2\r\n\r\nSD> VER"}))
        << "stopped after its first line";
    EXPECT_EQ(qzdos(""), "QZDOS 0.1 (firmware 0.12)\r\n") << "the keys before the Escape make the next line";

    command("MON");
    from = out.size();
    qze_type_text(h, "0.FFFFFF\rFF0000\x1b", 16);
    run_until("\r\n*FF0000", from);
    EXPECT_EQ(out.find("000100: ", from), std::string::npos) << "stopped at once: " << out.substr(from);
    EXPECT_EQ(command(""), "FF0000: 5C\r\n");
}

TEST_F(Qz2, LongLinesAreTakenWholeOrRefusedAndEscapeGivesALineUp) {
    power_on(SW1);
    insert(read_bytes(CARD));
    run_until(QZDOS);
    const std::string too_long = "Line too long: at most 159 characters\r\n";
    const std::string version = "QZDOS 0.1 (firmware 0.12)\r\n";
    EXPECT_EQ(qzdos(std::string(156, ' ') + "VER"), version) << "159 characters, all of them QZDOS's";
    EXPECT_EQ(qzdos(std::string(157, ' ') + "VER"), too_long);
    size_t from = out.size();
    qze_type_text(h, "VE\x1b", 3);
    run_until("VE\\\r\n\r\nSD> ", from);

    command("MON");
    struct Case {
        std::string line;
        std::string answer;
    };
    const Case cases[] = {
        {"5000:" + qze::test::byte_run(0, 51) + " ", ""},  // 159 characters: 51 bytes
        {"5000.5032", "005000:" + qze::test::byte_run(0, 16) + "\r\n005010:" + qze::test::byte_run(0x10, 16) +
                          "\r\n005020:" + qze::test::byte_run(0x20, 16) + "\r\n005030: 30 31 32\r\n"},
        {"5010:" + qze::test::byte_run(0x55, 51) + "  ", too_long},  // 160: none of it is done
        {"5010", "005010: 10\r\n"},
        {"5010: 77" + std::string(300, 'x') + std::string(300, '\b'), ""},  // past the end and back
        {"5010", "005010: 77\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(command(c.line), c.answer) << c.line.substr(0, 12);
    from = out.size();
    qze_type_text(h, "FF000\x1b", 6);
    run_until("FF000\\\r\n*", from);
    EXPECT_EQ(command("FF0000"), "FF0000: 5C\r\n");

    // Wrapped after its 76th character, and taken back across the row it
    // wrapped onto, on the screen too.
    const std::string typed = "FF0000" + std::string(100, 'x');
    qze_type_text(h, typed.data(), typed.size());
    run(10 * FRAME);
    std::vector<std::string> rows = screen();
    const auto wrapped = std::find(rows.begin(), rows.end(), "*FF0000" + std::string(76 - 7, 'x'));
    ASSERT_TRUE(wrapped != rows.end() && wrapped + 1 != rows.end());
    EXPECT_EQ(*(wrapped + 1), std::string(100 - (76 - 7), 'x'));
    qze_type_text(h, std::string(100, '\b').data(), 100);
    run(10 * FRAME);
    rows = screen();
    auto last = std::find_if(rows.rbegin(), rows.rend(), [](const std::string& row) { return !row.empty(); });
    ASSERT_NE(last, rows.rend());
    EXPECT_EQ(*last, "*FF0000") << "nothing left on the row it wrapped from, nor on the one it wrapped onto";
    EXPECT_EQ(command(""), "FF0000: 5C\r\n");
}

TEST_F(Qz2, TheCursorBlinksAfterThePromptAndNothingIsLeftBehind) {
    power_on(SW1);
    insert(read_bytes(CARD));
    run_until(QZDOS);
    qzdos("dir");
    run(2 * FRAME);  // a whole frame drawn since
    const std::vector<std::string> first = screen();
    const auto prompt = std::find(first.rbegin(), first.rend(), "SD>");
    ASSERT_NE(prompt, first.rend()) << "the prompt, with the cursor after it";
    const int row = static_cast<int>(first.rend() - prompt) - 1;
    ASSERT_GE(row, 6);
    std::set<std::set<uint32_t>> cursor;  // the colours of the cell after the prompt, frame by frame
    for (int frame = 0; frame < 40; ++frame) {
        run(FRAME);
        std::vector<std::string> rows = screen();
        EXPECT_EQ(rows[static_cast<size_t>(row) - 6], "SD> dir") << "the command as typed, nothing after it";
        EXPECT_EQ(rows[static_cast<size_t>(row) - 2], "3 entries");
        EXPECT_EQ(rows[static_cast<size_t>(row)], "SD>");
        cursor.insert(cell_colours(row, 4));
    }
    EXPECT_EQ(cursor, (std::set<std::set<uint32_t>>{{qze::test::LIGHT_GREY}, {0}})) << "a whole block, blinking";
}

TEST_F(Qz2, BrkShowsTheRegistersAndGGoesOn) {
    power_on(SW0 | SW1);
    run_until(MONITOR);
    // rep #$20 / lda #$0001 / sep #$20 / ldx #$1234 / ldy #$5678 / brk / sta $001020 / rtl
    std::string answer = command("1000: C2 20 A9 01 00 E2 20 A2 34 12 A0 78 56 00 EA 8F 20 10 00 6B 1000R");
    EXPECT_EQ(answer.substr(0, 37), "BRK at 00100D A=0001 X=1234 Y=5678 P=") << answer;
    EXPECT_NE(answer.find(" S=0F"), std::string::npos) << answer;
    EXPECT_EQ(command("G"), "") << "the program ends and the first monitor goes on";
    EXPECT_EQ(command("1020"), "001020: 01\r\n");
    EXPECT_EQ(command("G"), "?\r\n") << "the break was gone back to once";
}

TEST_F(Qz2, LabelsNameTheFirmwareTheServicesAndTheRegisters) {
    power_on(SW0 | SW1);
    run_until(MONITOR);
    EXPECT_STREQ(qze_label_at_long(h, 0xFF0000), "COLD");
    EXPECT_STREQ(qze_label_at_long(h, 0xFF0014), "PUTS");
    EXPECT_STREQ(qze_label_at_long(h, 0xF80000), "COM1_DATA");
    EXPECT_STREQ(qze_label_at_long(h, 0xF8D004), "BRIDGE_OVERLAY");
    EXPECT_STREQ(qze_label_at_long(h, 0x000200), "line");
    EXPECT_EQ(label("reset_stub"), 0xFFFF00u);
    // The vectors, as the copy of the vector page in bank 0 RAM has them.
    EXPECT_EQ(qze_peek_long(h, 0x00FFFC) | qze_peek_long(h, 0x00FFFD) << 8, 0xFF00);
    EXPECT_EQ(qze_peek_long(h, 0x00FFEA) | qze_peek_long(h, 0x00FFEB) << 8, label("native_nmi") & 0xFFFF);
}

TEST_F(Qz2, PostCodesShowOnTheLampsWhenTheStartStops) {
    struct Case {
        const char* step;
        int code;
    };
    const Case cases[] = {
        {"size_ram", 0x03}, {"serial_init", 0x04}, {"screen_init", 0x05}, {"usb_init", 0x06}, {"read_clock", 0x07},
    };
    for (const Case& c : cases) {
        power_on(SW1);
        uint32_t at = label(c.step);
        stop_before(at);  // the code runs in bank FF, where the panel sees it
        EXPECT_EQ(run(CPU_HZ), 1) << c.step;
        EXPECT_EQ(qze_get_regs816(h).pc, at) << c.step;
        EXPECT_EQ(data_lamps(), c.code) << c.step;
    }
}

TEST_F(Qz2, CapsLockShowsInTheUsbLeds) {
    power_on(SW0 | SW1);
    run_until(MONITOR);
    EXPECT_EQ(qze_usb_leds(h) & 2, 2) << "caps lock is on at power-up";
    key(KEY_CAPS_LOCK);
    run(CPU_HZ / 50);
    EXPECT_EQ(qze_usb_leds(h) & 2, 0);
}

TEST(QzdosCard, TheFatReaderFindsTheCardsFilesWhole) {
    using namespace qze::emu;
    auto media = std::make_shared<MemoryMedia>("card.img", read_bytes(CARD));
    EXPECT_EQ(media->sectors(), 32768u) << "16 MiB";
    std::string error;
    std::unique_ptr<FatVolume> volume = FatVolume::mount(media, error);
    ASSERT_TRUE(volume) << error;
    EXPECT_EQ(volume->type(), 16);
    EXPECT_EQ(volume->label(), "QZDOS");

    const std::string asm_dir = std::string(QZE_ASM_DIR) + "/machines/0.12/card/";
    struct Case {
        const char* name;
        std::string file;
    };
    const Case cases[] = {
        {"QZDOS.SYS", asm_dir + "qzdos/QZDOS.SYS"},
        {"HELLO.PRG", asm_dir + "hello/HELLO.PRG"},
        {"README.TXT", std::string(QZE_SOURCE_DIR) + "/machines/0.12/card/README.TXT"},
    };
    std::vector<FatEntry> entries;
    ASSERT_EQ(volume->list_path("", entries), FatVolume::FOUND);
    ASSERT_EQ(entries.size(), std::size(cases));
    for (size_t i = 0; i < entries.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(entries[i].name, c.name);
        Bytes want = read_bytes(c.file);
        ASSERT_EQ(entries[i].size, want.size()) << c.name;
        std::vector<SectorRun> runs;
        ASSERT_EQ(volume->sector_runs(entries[i], runs), FatVolume::FOUND) << c.name;
        Bytes got;
        uint8_t sector[512];
        for (const SectorRun& run : runs)
            for (uint64_t n = 0; n < run.length; ++n) {
                ASSERT_TRUE(media->read_sector(run.first_card_sector + n, sector));
                got.insert(got.end(), sector, sector + 512);
            }
        got.resize(want.size());
        EXPECT_TRUE(got == want) << c.name;
    }
}

}  // namespace
