/*
 * Checks the text BusTrace writes: header lines as comments, then one row for each cycle recorded
 * while it is enabled. A row combines two sources, the BusCycle passed to on_cycle and the
 * LastCycle the trace holds by pointer, so a test must fill in last before each call. The text is
 * read back from a temporary file.
 */
#include "core/trace_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace qze::emu {
namespace {

struct TraceFile {
    // tmpfile may return null, which the tests assert against; unique_ptr then skips fclose.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file{std::tmpfile(), &std::fclose};

    std::string text() {
        // Flushes first so buffered rows are in the file before the rewind and the read.
        std::fflush(file.get());
        std::rewind(file.get());
        std::string out;
        char buffer[256];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;) out.append(buffer, n);
        return out;
    }
};

TEST(BusTraceTest, HeaderLines) {
    struct Case {
        std::string header;
        std::string text;
    };
    // A newline at the end of the header adds no empty comment line, but an empty line in the
    // middle is kept as "# ".
    const Case cases[] = {
        {"abc", "# qze-bus-trace 1\n# abc\n"},
        {"", "# qze-bus-trace 1\n"},
        {"one\ntwo\n", "# qze-bus-trace 1\n# one\n# two\n"},
        {"one\n\nthree", "# qze-bus-trace 1\n# one\n# \n# three\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        TraceFile f;
        ASSERT_TRUE(f.file);
        Decoder::LastCycle last;
        BusTrace trace(f.file.get(), &last, c.header);
        EXPECT_EQ(f.text(), c.text);
    }
}

TEST(BusTraceTest, RowsShowTheDisplayAddressAndPauseWhileDisabled) {
    TraceFile f;
    ASSERT_TRUE(f.file);
    Decoder::LastCycle last;
    BusTrace trace(f.file.get(), &last, "");

    BusCycle fetch;
    fetch.cycle = 7;
    fetch.address = 0x1234;  // what the processor drove; the row shows the display address
    fetch.data = 0xA9;
    fetch.sync = true;
    last.display = 0xC000;
    last.module = 255;
    trace.on_cycle(fetch);

    BusCycle vector;
    vector.cycle = 8;
    vector.address = 0xFFFC;
    vector.data = 0x00;
    vector.vector_pull = true;
    last.display = 0x1FFFC;
    last.module = 13;
    trace.on_cycle(vector);

    trace.enabled = false;
    trace.on_cycle(fetch);
    EXPECT_EQ(trace.count, 2u);

    trace.enabled = true;
    BusCycle write;
    write.cycle = 123456789012ull;
    // No address is set: the row takes 001FD from last.display.
    write.data = 0x5F;
    write.write = true;
    last.display = 0x01FD;
    // The last column is a single hex digit: 0x1F prints as F, 13 as D, and 255 as a dash.
    last.module = 0x1F;
    trace.on_cycle(write);
    EXPECT_EQ(trace.count, 3u);

    EXPECT_EQ(f.text(),
              "# qze-bus-trace 1\n"
              "7 0C000 A9 R S- -\n"
              "8 1FFFC 00 R -V D\n"
              "123456789012 001FD 5F W -- F\n");
}

}  // namespace
}  // namespace qze::emu
