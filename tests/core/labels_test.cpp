/*
 * Exercises the label table from text to lookup. Files and in-memory text in the form "al address
 * .name" are loaded into a LabelTable, which is then asked for names by address and addresses by
 * name. The later tests give the same table to the address parsers, where a label is tried before
 * hexadecimal. Outputs are preset to a marker value in the refusal cases, because a failed lookup
 * or parse must leave them alone.
 */
#include "core/labels.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_folder.h"

namespace qze::emu {
namespace {

namespace fs = std::filesystem;

class LabelFile : public ::testing::Test {
protected:
    // The file name is the same on each call, so a test that loops must load the text before
    // writing the next one.
    std::string write(const std::string& text) { return folder_.write("bios.rom.lbl", text); }

    test::TempFolder folder_;
    // Initialised from folder_, so it has to be declared after it.
    fs::path dir_ = folder_.path();
};

// Turns the null pointer of an unnamed address into text, so a failed comparison prints something
// instead of dereferencing null.
std::string name_or_null(const LabelTable& t, u32 address) {
    const std::string* name = t.name_at(address);
    return name ? *name : "(null)";
}

TEST_F(LabelFile, LoadsLinesWithBlankLinesAndCarriageReturns) {
    std::string path = write("al C000 .reset\n\nal 00FF .zp\r\n");
    LabelTable t;
    std::string error;
    ASSERT_TRUE(t.load(path, error)) << error;
    EXPECT_EQ(t.size(), 2u);
    EXPECT_EQ(name_or_null(t, 0xC000), "reset");
    EXPECT_EQ(name_or_null(t, 0x00FF), "zp");
}

TEST_F(LabelFile, MissingFileOrDirectoryCannotOpen) {
    LabelTable t;
    std::string error;
    std::string missing = (dir_ / "none.lbl").string();
    EXPECT_FALSE(t.load(missing, error));
    EXPECT_EQ(error, missing + ": cannot open");
    error.clear();
    EXPECT_FALSE(t.load(dir_.string(), error));
    EXPECT_EQ(error, dir_.string() + ": cannot open");
}

TEST_F(LabelFile, FirstBadLineStopsTheLoadAndKeepsWhatCameBefore) {
    // These cover an address over 24 bits, a missing dot, an extra word, a wrong-case keyword, an
    // empty name, missing fields, a sign, a bare prefix and a non-hex digit.
    const char* bad_lines[] = {
        "al 1000000 .big", "al C000 reset", "al C000 .reset extra", "AL C000 .reset", "al C000 .",
        "al C000",         "al",            "al -0 .minus",         "al 0x .x",       "al G000 .x",
        "al C000 ..",  // accepted: a name may itself start with a dot
    };
    for (const char* bad : bad_lines) {
        SCOPED_TRACE(bad);
        // The bad line is the fourth: the blank second line is skipped but still counted. The two
        // labels before it stay in the table, and the one after it is not reached.
        std::string path = write(std::string("al 10 .first\n \t\nal 20 .second\n") + bad + "\nal 30 .after\n");
        LabelTable t;
        std::string error;
        bool ok = t.load(path, error);
        if (std::string(bad) == "al C000 ..") {
            EXPECT_TRUE(ok);
            EXPECT_EQ(name_or_null(t, 0xC000), ".");
            continue;
        }
        EXPECT_FALSE(ok);
        EXPECT_EQ(error, path + ":4: expected 'al <hex address> .<name>'");
        EXPECT_EQ(t.size(), 2u);
        EXPECT_EQ(name_or_null(t, 0x20), "second");
        EXPECT_EQ(t.name_at(0x30), nullptr);
    }
}

// A plus sign, a 0x prefix and leading zeros are accepted, and tabs, vertical tabs and form feeds
// separate words. The limit applies to the value and not to the number of digits, so nineteen
// digits can still give 0x123456.
TEST(LabelText, AddressWordReadsAsUnsignedHexadecimal) {
    struct Case {
        const char* line;
        u32 address;
    } cases[] = {
        {"al c0de .x", 0xC0DE},      {"al 0xC000 .x", 0xC000},   {"al 0X1f .x", 0x1F},
        {"al +10 .x", 0x10},         {"al FFFFFF .x", 0xFFFFFF}, {"al 0000000000000123456 .x", 0x123456},
        {"\tal\t1\t.x\t\r", 0x1},    {"al\v2\f.x", 0x2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        LabelTable t;
        std::string error;
        ASSERT_TRUE(t.load_text(c.line, "f", error)) << error;
        u32 address = 0;
        ASSERT_TRUE(t.find("x", address));
        EXPECT_EQ(address, c.address);
    }
    // Twenty digits overflow 64 bits. The negative one would wrap to 1 if it were negated as an
    // unsigned 64-bit number, so the sign itself must be refused and not just the range checked.
    for (const char* bad : {"al 1000000 .x", "al FFFFFFFFFFFFFFFFFFFF .x", "al -FFFFFFFFFFFFFFFF .x", "al 0x0x1 .x"}) {
        SCOPED_TRACE(bad);
        LabelTable t;
        std::string error;
        EXPECT_FALSE(t.load_text(bad, "f", error));
        EXPECT_EQ(error, "f:1: expected 'al <hex address> .<name>'");
    }
}

TEST(LabelText, ANulByteIsPartOfAWordNotItsEnd) {
    LabelTable t;
    std::string error;
    // The explicit lengths matter, since a view built from a plain literal would end at the NUL.
    // Here the NUL spoils the address word; below, it becomes the middle byte of a three-byte
    // name.
    EXPECT_FALSE(t.load_text(std::string_view("al 12\0 .x", 9), "f", error));
    EXPECT_TRUE(t.load_text(std::string_view("al 12 .x\0y", 10), "f", error)) << error;
    EXPECT_EQ(*t.name_at(0x12), std::string("x\0y", 3));
}

TEST(LabelText, LinesAreNumberedFromOneAndALastLineNeedsNoLineFeed) {
    LabelTable t;
    std::string error;
    EXPECT_TRUE(t.load_text("", "f", error));
    EXPECT_TRUE(t.load_text("\n\n   \nal 1 .one", "f", error));
    EXPECT_EQ(name_or_null(t, 1), "one");
    // Two bare line feeds and one CRLF make three blank lines, which puts the bad line at 4.
    // Numbering starts again with each call, whatever the table already holds.
    EXPECT_FALSE(t.load_text("\n\r\n\nal 1 one", "f", error));
    EXPECT_EQ(error, "f:4: expected 'al <hex address> .<name>'");
}

// A repeated name keeps its first address, and the rejected address gains no name. Two names may
// share an address: both can be found and both count in the size, but name_at gives the first.
TEST(LabelTableAdd, FirstDefinitionWinsBothWays) {
    LabelTable t;
    t.add("a", 0xC000);
    t.add("a", 0xD000);
    u32 address = 0;
    EXPECT_TRUE(t.find("a", address));
    EXPECT_EQ(address, 0xC000u);
    EXPECT_EQ(t.name_at(0xD000), nullptr);

    LabelTable u;
    u.add("a", 0xC000);
    u.add("b", 0xC000);
    EXPECT_TRUE(u.find("b", address));
    EXPECT_EQ(address, 0xC000u);
    EXPECT_EQ(name_or_null(u, 0xC000), "a");
    EXPECT_EQ(u.size(), 2u);
}

TEST(LabelTableFind, NamesAreCaseSensitiveAndFind16StopsAtSixteenBits) {
    LabelTable t;
    t.add("Beef", 0x1234);
    t.add("far", 0x123456);
    u16 a16 = 0x5555;
    u32 a32 = 0x5555;
    EXPECT_TRUE(t.find16("Beef", a16));
    EXPECT_EQ(a16, 0x1234);
    a16 = 0x5555;
    EXPECT_FALSE(t.find16("beef", a16));
    // 0x123456 does not fit 16 bits, so the lookup fails instead of cutting it to 0x3456.
    EXPECT_FALSE(t.find16("far", a16));
    EXPECT_EQ(a16, 0x5555);  // untouched on failure
    EXPECT_FALSE(t.find("missing", a32));
    EXPECT_EQ(a32, 0x5555u);
    EXPECT_TRUE(t.find("far", a32));
    EXPECT_EQ(a32, 0x123456u);
}

// A label beats hexadecimal, and a leading $ skips the labels: "beef" gives 0x1234 but "$beef"
// gives 0xBEEF. Without a table, "beef" is plain hexadecimal. Unlike in a label file, a 0x prefix
// is refused.
TEST(ParseAddress, HexAndSixteenBitAddresses) {
    LabelTable t;
    t.add("beef", 0x1234);
    t.add("far", 0x123456);
    t.add("12", 0x4321);
    struct Case {
        const char* text;
        bool with_labels;
        bool ok;
        u16 value;
    } cases[] = {
        {"beef", true, true, 0x1234}, {"$beef", true, true, 0xBEEF}, {"beef", false, true, 0xBEEF},
        {"12", true, true, 0x4321},   {"$12", true, true, 0x0012},   {"far", true, false, 0},
        {"abc", true, true, 0x0ABC},  {"$FfFf", true, true, 0xFFFF}, {"", true, false, 0},
        {"$", true, false, 0},        {"12345", true, false, 0},     {"$12345", true, false, 0},
        {"12g", true, false, 0},      {"0x12", true, false, 0},      {" 12", true, false, 0},
        {"$$12", true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        u16 value = 0x7777;
        EXPECT_EQ(parse_address_16(c.with_labels ? &t : nullptr, c.text, value), c.ok);
        EXPECT_EQ(value, c.ok ? c.value : 0x7777);
    }
    u32 v = 0;
    EXPECT_TRUE(parse_hex("$FF", 0xFF, v));
    EXPECT_EQ(v, 0xFFu);
    // The maximum is inclusive, so FF passes and 100 fails, leaving v at its earlier value.
    EXPECT_FALSE(parse_hex("100", 0xFF, v));
    EXPECT_EQ(v, 0xFFu);
}

// With a colon, the left part is the bank and the right part the offset: "1:2" is 0x01 shifted up
// 16 bits plus 0x0002, or 0x010002. The bank takes at most two digits and the offset four. A label
// whose name contains a colon still wins unless $ comes first.
TEST(ParseAddress, TwentyFourBitAddresses) {
    LabelTable t;
    t.add("far", 0x123456);
    t.add("12:34", 0x000001);
    struct Case {
        const char* text;
        bool ok;
        u32 value;
    } cases[] = {
        {"12:34", true, 0x000001},    {"$12:34", true, 0x120034},   {"1:2", true, 0x010002},
        {"$12:3456", true, 0x123456}, {"123456", true, 0x123456},   {"far", true, 0x123456},
        {"$far", false, 0},           {"FF:FFFF", true, 0xFFFFFF},  {"0", true, 0},
        {"123:4", false, 0},          {"12:", false, 0},            {":34", false, 0},
        {"1234567", false, 0},        {"", false, 0},               {"$", false, 0},
        {"12:34567", false, 0},       {"1:2:3", false, 0},          {"g:1", false, 0},
        {"1:g", false, 0},            {"$abcdef", true, 0xABCDEF},  {"1 :2", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        u32 value = 0x777777;
        EXPECT_EQ(parse_address_24(&t, c.text, value), c.ok);
        EXPECT_EQ(value, c.ok ? c.value : 0x777777u);
    }
    u32 value = 0;
    EXPECT_TRUE(parse_address_24(nullptr, "12:34", value));
    EXPECT_EQ(value, 0x120034u);
}

}  // namespace
}  // namespace qze::emu
