// A test fixture for the kits, driven through the qze_ interface as the user
// at the terminal drives them: power on with the front panel's switches, run
// until text comes, type lines and read the answers back, press USB keys,
// look labels up and read the screen.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "system/qze.h"

namespace qze::test {

// Local time as the real-time clock is set from it: milliseconds since 1970,
// read as UTC.
double local_ms(int year, int month, int day, int hour, int minute, int second);

// Whether each part comes in `text` from `from` on, one after the other.
testing::AssertionResult in_order(const std::string& text, size_t from, const std::vector<std::string>& parts);

// " 00 01 02 ...": `count` bytes counting up from `first`, as the monitors
// take and show them.
std::string byte_run(int first, int count);

// The kits' cursor: a blinking block in the text's light grey.
constexpr uint32_t LIGHT_GREY = 0xAAAAAA;

class KitTest : public ::testing::Test {
protected:
    explicit KitTest(uint64_t cpu_hz) : cpu_hz_(cpu_hz) {}
    ~KitTest() override { qze_destroy(h); }

    void open(const std::string& description, const std::string& labels);
    // A cold start with these switches; the clock and the media are kept.
    void power_on(uint32_t switches);
    int run(uint64_t cycles);
    // Runs until the terminal has sent `text` after position `from` (at most
    // `seconds` of emulated time); the cycles it took.
    uint64_t run_until(const std::string& text, size_t from = 0, uint64_t seconds = 4);
    // Types a line and returns the answer: from after its echo up to
    // `prompt`, which ends the answer's last line, or, with `own_line`,
    // starts a line of its own.
    std::string command(const std::string& line, const std::string& prompt, bool own_line = false);
    // A cold start with these switches, then the machine time to the first
    // sample above a whisper at 48 kHz; `limit` when none comes before it.
    uint64_t first_sound(uint32_t switches, uint64_t limit);
    void key(uint32_t usage);
    // Arms the front panel's comparator to stop the processor before it
    // fetches an instruction at this address (as the panel sees it), or
    // with `nmi` to raise NMI as it does.
    void stop_before(uint32_t address, bool nmi = false);
    // The byte the panel's data lamps show.
    int data_lamps();
    uint32_t label(const char* name);
    // The screen's text area, read from the picture (kit_text).
    std::vector<std::string> screen();
    // The colours (0xRRGGBB) of the text area's cell at this row and column.
    std::set<uint32_t> cell_colours(int row, int column);

    QzeHandle* h = qze_create();
    std::string out;  // everything the terminal sent since the last power-on

private:
    uint64_t cpu_hz_;
};

}  // namespace qze::test
