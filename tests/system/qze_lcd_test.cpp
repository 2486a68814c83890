// The board's LCD through the flat interface, beside its terminal or alone:
// the rows a script reads and the codes a panel view draws.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "system/qze.h"
#include "tests/support/temp_folder.h"
#include "tests/system/exercise_machines.h"

namespace qze::emu {
namespace {

using test::TempFolder;

// Runs the machine until its terminal has said wanted; all it said.
std::string run_until(QzeHandle* h, const std::string& wanted) {
    std::string out;
    for (int i = 0; i < 200 && out.find(wanted) == std::string::npos; ++i) {
        qze_run(h, 20'000);
        size_t n = 0;
        const char* text = qze_take_output(h, &n);
        out.append(text, n);
    }
    return out;
}

// What the panel shows, 16 codes a row; 0x5C the yen sign, 0x7E an arrow, 8 the board's glyph 0.
std::string codes(const qze_lcd_record& r, int row) {
    return std::string(reinterpret_cast<const char*>(r.codes) + row * r.columns, r.columns);
}

TEST(QzeLcd, TheBoardsPanelShowsBesideItsTerminal) {
    TempFolder dir;
    QzeHandle* h = qze_create();
    ASSERT_TRUE(qze_open(h, test::write_breadboard(dir).c_str(), nullptr, nullptr)) << qze_error(h);
    EXPECT_EQ(run_until(h, "> "), "HELLO FROM THE BOARD\r\n> ");
    // The terminal port is the terminal: the panel's rows never go there.
    EXPECT_STREQ(qze_take_panel_rows(h), "");
    EXPECT_STREQ(qze_lcd_rows(h), "HELLO \\??       \n                \n");
    EXPECT_STREQ(qze_lcd_rows(h), "HELLO \\??       \n                \n") << "asked again, the same rows";
    qze_lcd_record r = qze_lcd_panel(h);
    EXPECT_EQ(r.columns, 16);
    EXPECT_EQ(r.lines, 2);
    EXPECT_EQ(codes(r, 0), std::string("HELLO \x5C\x7E\x08       ", 16));
    EXPECT_EQ(codes(r, 1), std::string(16, ' '));
    const uint8_t house[8] = {0x04, 0x0A, 0x11, 0x1F, 0x11, 0x11, 0x1F, 0x00};
    EXPECT_EQ(std::memcmp(r.cgram, house, 8), 0) << "the board's glyph 0";

    // A key reaches the terminal and, as the board's program puts it, the panel.
    qze_type_text(h, "ok", 2);
    EXPECT_EQ(run_until(h, "ok"), "ok");
    EXPECT_STREQ(qze_lcd_rows(h), "HELLO \\??       \nok              \n");
    EXPECT_STREQ(qze_take_panel_rows(h), "");
    qze_destroy(h);
}

// The panel is found by its name, else as the board's only one; a board
// without one, or without a machine, has no rows.
TEST(QzeLcd, ThePanelIsFoundByNameOrAsTheOnlyOne) {
    struct Case {
        std::string lcd;
        std::string extra;
        const char* rows;
    };
    const Case cases[] = {
        {"name=lcd", "", "HELLO \\??       \n                \n"},
        {"", "", "HELLO \\??       \n                \n"},
        {"name=front", "", "HELLO \\??       \n                \n"},
        {"name=front", "via6522 7000-700F name=v2\nhd44780 via=v2 name=lcd data=PB0-7 rs=PA0 rw=PA1 e=PA2\n",
         "                \n                \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lcd + " " + c.extra);
        TempFolder dir;
        QzeHandle* h = qze_create();
        ASSERT_TRUE(qze_open(h, test::write_breadboard(dir, c.extra, c.lcd).c_str(), nullptr, nullptr))
            << qze_error(h);
        run_until(h, "> ");
        EXPECT_STREQ(qze_lcd_rows(h), c.rows);
        qze_destroy(h);
    }
    TempFolder dir;
    QzeHandle* h = qze_create();
    EXPECT_STREQ(qze_lcd_rows(h), "");
    EXPECT_EQ(qze_lcd_panel(h).columns, 0);
    ASSERT_TRUE(qze_open(h, dir.write("bare.machine", "ram 0000-FFFF\npia6821 D010-D013 name=terminal\n").c_str(),
                         nullptr, nullptr))
        << qze_error(h);
    EXPECT_STREQ(qze_lcd_rows(h), "");
    EXPECT_EQ(qze_lcd_panel(h).columns, 0);
    EXPECT_STREQ(qze_lcd_rows(nullptr), "");
    qze_destroy(h);
}

// Every size a description allows fits the record: the last cell of the
// largest panel is its 160th code.
TEST(QzeLcd, EveryPanelSizeFitsTheRecord) {
    struct Case {
        const char* size;
        int columns, lines;
    };
    const Case cases[] = {{"1x1", 1, 1}, {"16x2", 16, 2}, {"39x4", 39, 4}, {"40x4", 40, 4}, {"40x2", 40, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        TempFolder dir;
        QzeHandle* h = qze_create();
        const std::string machine = dir.write(
            "p.machine", std::string("cpu w65c02s\nram 0000-7FFF\nvia6522 8000-800F name=v\n"
                                     "hd44780 via=v name=lcd data=PB0-7 rs=PA0 rw=PA1 e=PA2 size=") +
                             c.size + "\n");
        ASSERT_TRUE(qze_open(h, machine.c_str(), nullptr, nullptr)) << qze_error(h);
        qze_lcd_record r = qze_lcd_panel(h);
        EXPECT_EQ(r.columns, c.columns);
        EXPECT_EQ(r.lines, c.lines);
        const std::string rows = qze_lcd_rows(h);
        EXPECT_EQ(rows.size(), size_t(c.lines) * (c.columns + 1));
        // Every cell a blank (the display is still off), and nothing past the last.
        for (int i = 0; i < int(sizeof r.codes); ++i) EXPECT_EQ(r.codes[i], i < c.columns * c.lines ? ' ' : 0) << i;
        qze_destroy(h);
    }
}

}  // namespace
}  // namespace qze::emu
