/*
 * Drives a machine through the qze_ calls and gathers its terminal output in out. Everything that
 * waits for text goes through run, which appends whatever the terminal sent; run_until repeats it
 * in slices, and command builds on run_until to type a line and cut out the reply. Positions
 * passed as from are offsets into out, and power_on empties it, so they don't outlast a restart.
 */
#include "tests/support/kit_test.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "tests/support/frame_text.h"

namespace qze::test {

double local_ms(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return static_cast<double>(timegm(&t)) * 1000.0;
}

// Each search starts behind the previous match, so parts can't overlap: "aba" holds "ab" but not
// "ab" followed by "ba".
testing::AssertionResult in_order(const std::string& text, size_t from, const std::vector<std::string>& parts) {
    for (const std::string& part : parts) {
        size_t at = text.find(part, from);
        if (at == std::string::npos)
            return testing::AssertionFailure() << "\"" << part << "\" does not follow in\n" << text.substr(from);
        from = at + part.size();
    }
    return testing::AssertionSuccess();
}

// Values wrap at a byte: byte_run(0xFE, 3) gives " FE FF 00".
std::string byte_run(int first, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        char text[4];
        std::snprintf(text, sizeof text, " %02X", (first + i) & 0xFF);
        out += text;
    }
    return out;
}

void KitTest::open(const std::string& description, const std::string& labels) {
    ASSERT_TRUE(qze_open(h, description.c_str(), nullptr, labels.c_str())) << qze_error(h);
}

void KitTest::power_on(uint32_t switches) {
    qze_set_switch_register(h, switches);
    ASSERT_TRUE(qze_power_on(h)) << qze_error(h);
    out.clear();
}

int KitTest::run(uint64_t cycles) {
    int reason = qze_run(h, cycles);
    size_t n = 0;
    const char* text = qze_take_output(h, &n);
    out.append(text, n);
    return reason;
}

// The text is looked for only between slices of 20,000 cycles, so the count returned may run past
// its arrival by up to about a slice, and out may already hold later output. A timeout fails the
// test without ending it.
uint64_t KitTest::run_until(const std::string& text, size_t from, uint64_t seconds) {
    uint64_t cycles = 0;
    while (out.find(text, from) == std::string::npos && cycles < seconds * cpu_hz_) {
        run(20'000);
        cycles += qze_last_run_cycles(h);
    }
    EXPECT_NE(out.find(text, from), std::string::npos) << "never came: " << text << "\nafter: " << out;
    return cycles;
}

std::string KitTest::command(const std::string& line, const std::string& prompt, bool own_line) {
    size_t from = out.size();
    qze_type_text(h, (line + "\r").data(), line.size() + 1);
    // Skipping the length of the echoed line keeps a prompt that occurs within the typed text from
    // ending the wait at once.
    run_until(prompt, from + line.size());
    size_t answer = out.find('\n', from) + 1;
    size_t end = out.rfind(prompt);
    // end stands at the prompt's first character. With a prompt such as "\n>" it moves one on, so
    // the answer keeps its closing line feed; with own_line the CR LF before the prompt is dropped
    // instead.
    if (own_line)
        end -= 2;  // the CR LF that starts the prompt's line
    else if (prompt.front() == '\n')
        end += 1;  // the answer's last line ends there
    return end > answer ? out.substr(answer, end - answer) : std::string();
}

// The result is the start of the slice in which the sound came, so it is exact to a fiftieth of a
// second: at 1,000,000 cycles a second it is a multiple of 20,000.
uint64_t KitTest::first_sound(uint32_t switches, uint64_t limit) {
    qze_set_sample_rate(h, 48'000);
    power_on(switches);
    std::vector<float> samples(2 * 48'000);
    const uint64_t step = cpu_hz_ / 50;
    for (uint64_t cycles = 0; cycles < limit; cycles += step) {
        run(step);
        const size_t n = qze_take_samples(h, samples.data(), 48'000);
        // n counts stereo pairs, hence twice as many floats to look at.
        for (size_t i = 0; i < 2 * n; ++i)
            if (std::abs(samples[i]) > 0.05f) return cycles;
    }
    return limit;
}

void KitTest::key(uint32_t usage) {
    qze_usb_key(h, usage, true);
    qze_usb_key(h, usage, false);
}

void KitTest::stop_before(uint32_t address, bool nmi) {
    // The comparator is switched off while its address is written a byte at a time, low byte
    // first, and armed last, so it can't match a half-written address.
    qze_write_console_reg(h, 11, 0);
    qze_write_console_reg(h, 8, static_cast<uint8_t>(address));
    qze_write_console_reg(h, 9, static_cast<uint8_t>(address >> 8));
    qze_write_console_reg(h, 10, static_cast<uint8_t>(address >> 16));
    qze_write_console_reg(h, 11, nmi ? 0x13 : 0x03);  // on, fetch, and NMI
}

int KitTest::data_lamps() {
    float lamps[32];
    EXPECT_EQ(qze_panel_lamps(h, lamps), 32);
    // Lamps 20 to 27 stand for data bits 0 to 7: with only 20 and 27 lit the result is 0x81.
    int data = 0;
    for (int bit = 0; bit < 8; ++bit)
        if (lamps[20 + bit] > 0.5f) data |= 1 << bit;
    return data;
}

uint32_t KitTest::label(const char* name) {
    // A negative result marks a name that wasn't found; the test fails but carries on with the
    // value cast to unsigned.
    int address = qze_parse_address_long(h, name);
    EXPECT_GE(address, 0) << name;
    return static_cast<uint32_t>(address);
}

std::vector<std::string> KitTest::screen() {
    // The font is read from disk once and shared by all later calls.
    static const std::vector<uint8_t> font = qze::emu::test::kit_font();
    EXPECT_EQ(font.size(), 4096u);
    return qze::emu::test::kit_text(qze::emu::test::frame_text(qze_frame_pixels(h), font));
}

std::set<uint32_t> KitTest::cell_colours(int row, int column) {
    using namespace qze::emu::test;
    const uint8_t* frame = qze_frame_pixels(h);
    std::set<uint32_t> colours;
    // Row and column count from the text area as in screen(), so cell 0, 0 starts at pixel 16, 16,
    // behind one blank row and two blank columns.
    const int top = (row + KIT_MARGIN_ROWS) * 16, left = (column + KIT_MARGIN_COLUMNS) * 8;
    for (int y = top; y < top + 16; ++y)
        for (int x = left; x < left + 8; ++x) {
            const uint8_t* p = frame + (y * 640 + x) * 4;
            colours.insert(uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]);
        }
    return colours;
}

}  // namespace qze::test
