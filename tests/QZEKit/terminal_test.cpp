/*
 * Feeds byte strings to a 30-row, 80-column terminal and compares the cursor, the rows and the
 * scrollback counters with tables of expected results. Rows and columns are counted from 0 here,
 * while the escape sequences count from 1. The terminal keeps its state between calls to feed(),
 * so a sequence may arrive in pieces. The last two tests cover the other direction, where
 * SerialKeys turns key presses and pasted text into the bytes to send.
 */
#include "QZEKit/Terminal.h"

#include <gtest/gtest.h>

#include <string>

namespace qze::kit {
namespace {

void feed(Terminal& t, const std::string& bytes) {
    t.feed(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// A terminal fed the bytes; the cursor's place and what is on row 0 and 1.
struct Fed {
    Terminal t{100};
    explicit Fed(const std::string& bytes) { feed(t, bytes); }
    // line() counts from the oldest row of the scrollback, so the history's length is added to
    // reach row r of the screen.
    std::string row(int r) const { return t.line(t.historyCount() + r); }
};

TEST(Terminal, PrintingWrappingAndLineEnds) {
    struct Case {
        std::string bytes;
        int row, col;
        std::string row0, row1;
    };
    const std::string eighty(80, 'x');
    // The 80th character leaves the column at 80, and only the next printed one wraps. CR LF is
    // one line end, but LF CR and CR CR are two. Bit 7 is dropped, so 0xC1 prints as 0x41, an A.
    // Some literals are split in two because a hex escape would otherwise swallow the b or the 7
    // after it.
    const Case cases[] = {
        {eighty, 0, 80, eighty, ""},
        {eighty + "y", 1, 1, eighty, "y"},
        {"A\r\nB", 1, 1, "A", "B"},
        {"A\rB", 1, 1, "A", "B"},
        {"A\nB", 1, 1, "A", "B"},
        {"A\n\rB", 2, 1, "A", ""},
        {"A\r\rB", 2, 1, "A", ""},
        {"\bA", 0, 1, "A", ""},
        {eighty + "\bZ", 0, 80, std::string(79, 'x') + "Z", ""},
        {"\xC1", 0, 1, "A", ""},
        {"a\x01\x7F" "b", 0, 2, "ab", ""},
        {"\x1B" "7", 0, 1, "7", ""},
    };
    for (const Case& c : cases) {
        Fed f(c.bytes);
        EXPECT_EQ(f.t.row(), c.row) << c.bytes;
        EXPECT_EQ(f.t.col(), c.col) << c.bytes;
        EXPECT_EQ(f.row(0), c.row0) << c.bytes;
        EXPECT_EQ(f.row(1), c.row1) << c.bytes;
    }
}

TEST(Terminal, CursorSequences) {
    struct Case {
        std::string bytes;
        int row, col;
    };
    const std::string at = "\x1B[10;20H";  // row 9, column 19
    // A missing or zero parameter counts as 1, and so does the negative one. Moves stop at the
    // edges, row 29 and column 79, and the huge step down must do so without overflowing. After 80
    // characters the column is 80, and a cursor move first brings it back to 79.
    const Case cases[] = {
        {"\x1B[H", 0, 0},           {"\x1B[5;10H", 4, 9},      {"\x1B[99;99H", 29, 79},
        {"\x1B[0;0H", 0, 0},        {"\x1B[;H", 0, 0},         {"\x1B[7f", 6, 0},
        {at + "\x1B[A", 8, 19},     {at + "\x1B[0A", 8, 19},   {at + "\x1B[-4A", 8, 19},
        {at + "\x1B[3B", 12, 19},   {at + "\x1B[5C", 9, 24},   {at + "\x1B[99D", 9, 0},
        {at + "\x1B[99999999999999999999999C", 9, 20},  // beyond 64 bits counts as 0: one step
        {at + "\x1B[9223372036854775807B", 29, 19},
        {at + "\x1B[1\rA", 8, 19},  // a control character inside a sequence is ignored
        {std::string(80, 'x') + "\x1B[C", 0, 79},
        {std::string(80, 'x') + "\x1B[A", 0, 79},
    };
    for (const Case& c : cases) {
        Fed f(c.bytes);
        EXPECT_EQ(f.t.row(), c.row) << c.bytes.substr(1);
        EXPECT_EQ(f.t.col(), c.col) << c.bytes.substr(1);
    }
}

TEST(Terminal, Erasing) {
    // Both directions of erasing include the cursor's own cell: with the cursor on column 3,
    // erasing to the end leaves "sec", and erasing from the start blanks columns 0 to 3 and leaves
    // "nd line" in place. Blanks at the end of a row are not part of what line() returns.
    const std::string screen = "first\r\nsecond line\r\nthird";
    struct Case {
        std::string seq;
        std::string row0, row1, row2;
    };
    // The cursor is moved to row 1, column 3 first.
    const Case cases[] = {
        {"\x1B[2J", "", "", ""},          {"\x1B[J", "first", "sec", ""},
        {"\x1B[1J", "", "    nd line", "third"},
        {"\x1B[3J", "first", "second line", "third"},
        {"\x1B[K", "first", "sec", "third"},   {"\x1B[1K", "first", "    nd line", "third"},
        {"\x1B[2K", "first", "", "third"},     {"\x1B[3K", "first", "second line", "third"},
    };
    for (const Case& c : cases) {
        Fed f(screen + "\x1B[2;4H" + c.seq);
        // substr(1) leaves out the escape byte, so a failure message does not run the sequence on
        // the screen it is printed to.
        EXPECT_EQ(f.row(0), c.row0) << c.seq.substr(1);
        EXPECT_EQ(f.row(1), c.row1) << c.seq.substr(1);
        EXPECT_EQ(f.row(2), c.row2) << c.seq.substr(1);
        EXPECT_EQ(f.t.row(), 1) << "erasing leaves the cursor";
        EXPECT_EQ(f.t.col(), 3);
    }
}

TEST(Terminal, ChangedFlagAndUnknownSequences) {
    Terminal t(10);
    // A new terminal counts as changed, and taking the flag clears it.
    EXPECT_TRUE(t.takeChanged());
    EXPECT_FALSE(t.takeChanged());
    feed(t, "\x1B[1;32m");
    EXPECT_TRUE(t.takeChanged()) << "a sequence sets it although nothing shows";
    EXPECT_EQ(t.text(), "");
}

TEST(Terminal, EndlessSequenceKeepsOnlyItsCap) {
    Terminal t(10);
    feed(t, "\x1B[");
    for (int i = 0; i < 100'000; ++i) feed(t, "5;");
    feed(t, "H");
    EXPECT_EQ(t.row(), 4) << "the first parameter survives, the sequence still ends on its final byte";
    EXPECT_EQ(t.col(), 4) << "the second parameter survives";
    feed(t, "ok");
    EXPECT_EQ(t.line(t.historyCount() + 4), "    ok");

    Terminal cut(10);
    // The zeros and the 1 fill the cap exactly, so the 2 is dropped. Had it been kept, the
    // parameter would be 12 and the row 11.
    feed(cut, "\x1B[" + std::string(Terminal::maxParams - 1, '0') + "12H");
    EXPECT_EQ(cut.row(), 0) << "digits beyond the cap are dropped: the parameter reads 1";
}

TEST(Terminal, ScrollbackDropsTheOldest) {
    Terminal t(5'000);
    // The first 29 line feeds only bring the cursor to the bottom row; the other 5,000 scroll one
    // row each and just fill the history. One more makes scrolled() 5,001, which is the 5,000 rows
    // held plus the 1 dropped.
    for (int i = 0; i < 5'029; ++i) feed(t, "\n");
    EXPECT_EQ(t.historyCount(), 5'000);
    EXPECT_EQ(t.scrolled(), 5'000);
    EXPECT_EQ(t.dropped(), 0);
    feed(t, "\n");
    EXPECT_EQ(t.historyCount(), 5'000);
    EXPECT_EQ(t.scrolled(), 5'001);
    EXPECT_EQ(t.dropped(), 1);
    t.clear();
    EXPECT_EQ(t.scrolled(), 0);
    EXPECT_EQ(t.dropped(), 0);
    EXPECT_EQ(t.historyCount(), 0);

    Terminal none(0);
    // Of the 35 line ends, 29 reach the bottom row and 6 scroll. With no history the rows "0" to
    // "5" are dropped at once, and line(0) is the top of the screen.
    for (int i = 0; i < 35; ++i) feed(none, std::to_string(i) + "\n");
    EXPECT_EQ(none.historyCount(), 0);
    EXPECT_EQ(none.dropped(), 6);
    EXPECT_EQ(none.line(0), "6");
}

TEST(Terminal, TextStopsAtTheCursorOrTheLastWrittenLine) {
    Terminal t(10);
    feed(t, "one\r\ntwo\r\n\r\n");
    EXPECT_EQ(t.text(), "one\ntwo\n\n") << "the cursor's own empty line stays";
    // The cursor goes back to row 0 after writing on row 9, so here the last written line decides
    // where the text ends.
    feed(t, "\x1B[10;1Hlow\x1B[H");
    EXPECT_EQ(t.text(), "one\ntwo\n\n\n\n\n\n\n\nlow");
}

TEST(SerialKeys, KeyPresses) {
    const KeyModifiers none{}, control = KeyModifiers::control;
    struct Case {
        uint16_t keyCode;
        const char* text;
        KeyModifiers modifiers;
        bool caps;
        int byte;  // -1: no value
    };
    // Key codes 36, 51, 53 and 76 are special keys: 76 gives 13 although its text is 0x03, and 51
    // gives 8, while the same kind of control character from key 0 gives nothing. Control keeps
    // the low five bits, so c (0x63) becomes 3 and [ (0x5B) becomes 27. Caps changes letters only.
    const Case cases[] = {
        {8, "c", KeyModifiers::command, false, -1},
        {36, "\r", KeyModifiers::command, false, -1},
        {8, "c", control, false, 3},
        {33, "[", control, false, 27},
        {19, "2", control, false, -1},
        {36, "\r", control, false, 13},
        {76, "\x03", none, false, 13},
        {51, "\x7F", none, true, 8},
        {53, "\x1B", none, false, 27},
        {0, "a", none, true, 'A'},
        {0, "a", none, false, 'a'},
        {18, "1", none, true, '1'},
        {14, "\u00E9", none, false, -1},
        {0, "ab", none, false, -1},
        {0, "", none, false, -1},
        {0, "\x01", none, false, -1},
        {0, "\x7F", none, false, -1},
        {0, "\xFF", none, false, -1},
    };
    for (const Case& c : cases) {
        auto got = SerialKeys::bytes(c.keyCode, c.text, c.modifiers, c.caps);
        // The -1 is sorted out before the cast, which would turn it into the byte 255.
        if (c.byte < 0)
            EXPECT_FALSE(got) << c.keyCode << " " << c.text;
        else
            EXPECT_EQ(got, std::vector<uint8_t>{static_cast<uint8_t>(c.byte)}) << c.keyCode << " " << c.text;
    }
}

TEST(SerialKeys, Pasting) {
    struct Case {
        const char* text;
        bool caps;
        std::string bytes;
    };
    // CR LF becomes one CR, but a dropped character between the two still separates them, so that
    // case gives two. Capitals are made before characters outside ASCII are dropped, which is why
    // the sharp s survives as SS. A tab is kept, unlike the other control characters.
    const Case cases[] = {
        {"a\r\nb\n\rc", false, "a\rb\r\rc"},
        {"\u00E9\u00FC", false, ""},
        {"stra\u00DFe\t1", true, "STRASSE\t1"},
        {"\r\u00E9\n", false, "\r\r"},
        {"x\x01\x7Fy", false, "xy"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> got = SerialKeys::paste(c.text, c.caps);
        EXPECT_EQ(std::string(got.begin(), got.end()), c.bytes) << c.text;
    }
}

}  // namespace
}  // namespace qze::kit
