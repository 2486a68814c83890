// The Apple-1's hex monitor as the user at its terminal meets it: the text
// it sends back and the bytes it leaves in memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "system/qze.h"
#include "tests/support/kit_test.h"

namespace {

using qze::test::byte_run;

const std::string APPLE1 = std::string(QZE_BUILD_DIR) + "/machines/apple1/apple1.machine";
const std::string TOO_LONG = "\rLINE TOO LONG\r*";

class AppleOneMonitor : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(qze_open(h, APPLE1.c_str(), nullptr, nullptr)) << qze_error(h);
        ASSERT_TRUE(qze_power_on(h)) << qze_error(h);
        run_until_prompt(0);
    }
    void TearDown() override { qze_destroy(h); }

    // Runs until the monitor asks for the next line after `from`.
    void run_until_prompt(size_t from) {
        for (int i = 0; i < 2'000; ++i) {
            if (out.size() > from && out.compare(out.size() - 2, 2, "\r*") == 0) return;
            qze_run(h, 20'000);
            size_t n = 0;
            const char* text = qze_take_output(h, &n);
            out.append(text, n);
        }
        FAIL() << "no prompt after: " << out.substr(from);
    }
    // Types the keys, then Return, and gives what the monitor sent back, its
    // echo and the next prompt included.
    std::string line(const std::string& keys) {
        const size_t from = out.size();
        const std::string typed = keys + "\r";
        qze_type_text(h, typed.data(), typed.size());
        run_until_prompt(from + keys.size());
        return out.substr(from);
    }
    std::vector<uint8_t> memory(uint16_t first, size_t count) {
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i < count; ++i) bytes.push_back(qze_peek(h, static_cast<uint16_t>(first + i)));
        return bytes;
    }

    QzeHandle* h = qze_create();
    std::string out;
};

// "AAAA:", `pad` spaces more, then `count` bytes counting up from `first`:
// a hex dump line as the user pastes it.
std::string dump_line(uint16_t address, int first, int count, int pad = 0) {
    char head[8];
    std::snprintf(head, sizeof head, "%04X:", address);
    return head + std::string(pad, ' ') + byte_run(first, count);
}

std::vector<uint8_t> counting(int first, int count) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < count; ++i) bytes.push_back(static_cast<uint8_t>(first + i));
    return bytes;
}

// A line is taken whole up to 159 characters, a deposit of 51 bytes; past
// that it is shown as typed and refused at Return, and nothing of it is
// stored. Characters taken back before Return count no more.
TEST_F(AppleOneMonitor, TakesALineOf159CharactersAndRefusesALongerOneWhole) {
    const std::string back(20, '_');
    struct Case {
        const char* what;
        std::string keys;
        size_t length;  // of the line the monitor is left with
        int bytes;      // deposited when it is taken
    };
    const Case cases[] = {
        {"24 bytes", dump_line(0x1000, 1, 24, 2), 79, 24},
        {"25 bytes", dump_line(0x1000, 1, 25), 80, 25},
        {"a 32-byte dump line", dump_line(0x1000, 1, 32), 101, 32},
        {"a 48-byte dump line", dump_line(0x1000, 1, 48), 149, 48},
        {"one below the limit", dump_line(0x1000, 1, 51), 158, 51},
        {"at the limit", dump_line(0x1000, 1, 51, 1), 159, 51},
        {"one above, its last a digit", dump_line(0x1000, 1, 51, 2), 160, 0},
        {"a 256-byte dump line", dump_line(0x1000, 1, 256), 773, 0},
        {"past the limit, then back under it", dump_line(0x1000, 1, 55) + back, 150, 48},
        {"counted past 255, then back under it", dump_line(0x1000, 1, 85) + back + back + back + back + back + back,
         140, 0},
    };
    uint16_t at = 0x1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string keys = c.keys;
        // Each case deposits where no earlier one did.
        keys.replace(0, 4, dump_line(at, 0, 0).substr(0, 4));
        const std::string answer = line(keys);
        if (c.bytes > 0) {
            EXPECT_EQ(answer, keys + "\r*");
            EXPECT_EQ(memory(at, 256), [&] {
                std::vector<uint8_t> want = counting(1, c.bytes);
                want.resize(256);
                return want;
            }());
        } else {
            EXPECT_EQ(answer, keys + TOO_LONG);
            EXPECT_EQ(memory(at, 256), std::vector<uint8_t>(256)) << "nothing of a refused line is stored";
        }
        at = static_cast<uint16_t>(at + 0x200);
    }
    ASSERT_EQ(std::string(cases[6].keys.end() - 2, cases[6].keys.end()), "33");
}

// The line is kept where no program was: page 2 and up are the program's,
// whatever length of line the monitor takes.
TEST_F(AppleOneMonitor, ALongLineTakesNoMemoryOfAProgram) {
    for (uint16_t row = 0x0200; row < 0x0300; row += 16) line(dump_line(row, row & 0xFF, 16));
    line(dump_line(0x1000, 1, 51, 1));
    line(dump_line(0x1100, 1, 51, 2));
    EXPECT_EQ(memory(0x0200, 256), counting(0, 256));
    EXPECT_EQ(memory(0x1000, 51), counting(1, 51));
    // A 48-byte line deposited into page 2 itself.
    line(dump_line(0x0280, 0x80, 48));
    EXPECT_EQ(memory(0x0200, 256), counting(0, 256));
}

// What the monitor answers at its other edges: the end of a range (the one
// an examine sets too), a deposit and a range across a page, eight bytes a
// row, the top of memory.
TEST_F(AppleOneMonitor, AnswersAtTheEdgesOfARangeARowAPageAndMemory) {
    EXPECT_EQ(line(dump_line(0x10F8, 0x30, 16)), dump_line(0x10F8, 0x30, 16) + "\r*");
    EXPECT_EQ(memory(0x10F8, 16), counting(0x30, 16)) << "the deposit went on into the next page";
    EXPECT_EQ(memory(0x1000, 8), std::vector<uint8_t>(8)) << "and not back to this page's start";
    char top[32], last[32];
    std::snprintf(top, sizeof top, "FFFE: %02X %02X\r", qze_peek(h, 0xFFFE), qze_peek(h, 0xFFFF));
    std::snprintf(last, sizeof last, "FFFF: %02X\r", qze_peek(h, 0xFFFF));
    struct Case {
        const char* what;
        std::string keys, answer;
    };
    const Case cases[] = {
        {"a range", "20F8.20FF", "20F8: 00 00 00 00 00 00 00 00\r"},
        {"an examine after it shows its byte alone", "10F8", "10F8: 30\r"},
        {"seven bytes", "10F8.10FE", "10F8: 30 31 32 33 34 35 36\r"},
        {"eight bytes, a row", "10F8.10FF", "10F8: 30 31 32 33 34 35 36 37\r"},
        {"nine bytes", "10F8.1100", "10F8: 30 31 32 33 34 35 36 37\r1100: 38\r"},
        {"a range across a page", "10FC.1103", "10FC: 34 35 36 37\r1100: 38 39 3A 3B\r"},
        {"up to the top of memory", "FFFE.FFFF", top},
        {"the top byte", "FFFF", last},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(line(c.keys), c.keys + "\r" + c.answer + "*");
    }
}

}  // namespace
