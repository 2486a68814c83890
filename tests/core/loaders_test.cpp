/*
 * Loads raw images and Intel HEX files into a flat 64 KB bus and checks the bytes, the returned
 * count and the error text. The fixture fills memory with 0xEE before each test, so any stray
 * write shows. A refused file must return -1 and leave all of that filler in place, even when its
 * first records were good.
 */
#include "core/loaders.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "tests/support/temp_folder.h"
#include "tests/support/flat_bus.h"

namespace qze::emu {
namespace {

using test::TempFolder;

class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The log stream is shared by the whole process, so TearDown has to put stderr back.
        log_set_stream(nullptr);
        bus.memory.fill(0xEE);
    }
    void TearDown() override { log_set_stream(stderr); }

    bool untouched() const {
        for (u8 b : bus.memory)
            if (b != 0xEE) return false;
        return true;
    }
    i64 hex(const std::string& text) {
        // Clears the message of an earlier load, so that the error seen belongs to this one.
        error.clear();
        return load_intel_hex(bus, dir.write("p.hex", text), error);
    }
    std::string where(int line, const std::string& message) const {
        return dir.file("p.hex") + ":" + std::to_string(line) + ": " + message;
    }

    TempFolder dir;
    qze::test::FlatBus bus;
    std::string error;
};

TEST_F(LoaderTest, RawImageFitsOrWritesNothing) {
    std::string image(4096, '\0');
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7);
    std::string path = dir.write("p.bin", image);

    // 4096 bytes from 0xF001 would end at 0x10000, one past the top; from 0xF000 they end exactly
    // at 0xFFFF.
    EXPECT_EQ(load_raw(bus, path, 0xF001), -1);
    EXPECT_TRUE(untouched());

    EXPECT_EQ(load_raw(bus, path, 0xF000), 4096);
    for (u32 i = 0; i < 4096; ++i) ASSERT_EQ(bus.memory[0xF000 + i], static_cast<u8>(i * 7)) << i;
    EXPECT_EQ(bus.memory[0xEFFF], 0xEE);
    EXPECT_TRUE(bus.log.empty()) << "pokes are no bus cycles";

    // An empty file is a successful load of 0 bytes even at the last address, distinct from the -1
    // of a failure.
    EXPECT_EQ(load_raw(bus, dir.write("empty.bin", ""), 0xFFFF), 0);
    EXPECT_EQ(load_raw(bus, dir.file("missing.bin"), 0), -1);
    EXPECT_EQ(load_raw(bus, dir.path(), 0), -1) << "a folder is no image";
}

TEST_F(LoaderTest, HexRecordsLoadInFileOrder) {
    // Two data records (the second overlapping the first), a segment base
    // of 0 and both start-address records, mixed case and CRLF endings.
    std::string text =
        ":0300300002337A1E\r\n"
        "\n"
        ":020000020000FC  \n"
        ":02003100ABcd55\n"
        ":0400000300003800C1\n"
        ":04000005000000CD2A\n"
        ":00000001FF\n";
    // The count is 3 + 2: bytes written twice count twice, and address records add nothing. The
    // second record replaces 0x33 and 0x7A at $0031 and $0032.
    EXPECT_EQ(hex(text), 5) << error;
    EXPECT_EQ(bus.memory[0x30], 0x02);
    EXPECT_EQ(bus.memory[0x31], 0xAB);
    EXPECT_EQ(bus.memory[0x32], 0xCD);
    EXPECT_EQ(bus.memory[0x33], 0xEE);

    EXPECT_EQ(hex(":00000001FF"), 0) << error;
    // A segment of $0FFF (base $FFF0) puts data at $FFF0 + $0005.
    EXPECT_EQ(hex(":020000020FFFEE\n:0100050042B8\n:00000001FF\n"), 1) << error;
    EXPECT_EQ(bus.memory[0xFFF5], 0x42);
}

// Nearly all cases open with a good data record, so untouched memory shows that the file is
// checked to its end before anything is stored. A record's bytes must add up to 0 modulo 256: the
// good one sums to 0xE2 and its checksum 0x1E completes 0x100, while 0x1F does not.
TEST_F(LoaderTest, BadHexFilesSayWhereAndWriteNothing) {
    const std::string data = ":0300300002337A1E\n";
    const std::string end = ":00000001FF\n";
    struct Case {
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases = {
        {data, dir.file("p.hex") + ": no end-of-file record (truncated?)"},
        {data + end + data, where(3, "data after the end-of-file record")},
        {data + ":0300300002337A1F\n" + end, where(2, "bad checksum")},
        {data + ":0300300002337A1\n" + end, where(2, "not an Intel HEX record")},
        {data + ":0300300002337A1E0\n" + end, where(2, "not an Intel HEX record")},
        {data + "0300300002337A1E\n" + end, where(2, "not an Intel HEX record")},
        {data + ":00000001F\n" + end, where(2, "not an Intel HEX record")},
        {data + " :00000001FF\n" + end, where(2, "not an Intel HEX record")},
        {data + ":03003000G2337A1E\n" + end, where(2, "not a hex digit")},
        {data + ":0400300002337A1D\n" + end, where(2, "byte count does not match the record length")},
        {data + ":00000006FA\n" + end, where(2, "unknown record type")},
        {data + ":0100000400FB\n" + end, where(2, "extended address record needs 2 bytes")},
        {data + ":020000040001F9\n" + data + end, where(3, "data past $FFFF")},
        {data + ":020000021000EC\n" + data + end, where(3, "data past $FFFF")},
        {data + ":02FFFF000102FD\n" + end, where(2, "data past $FFFF")},
        {data + ":02000004FFFFFC\n" + data + end, where(3, "data past $FFFF")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(hex(c.text), -1);
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(untouched());
    }
    error.clear();
    EXPECT_EQ(load_intel_hex(bus, dir.file("none.hex"), error), -1);
    EXPECT_EQ(error, dir.file("none.hex") + ": cannot open");
}

TEST_F(LoaderTest, OversizedFilesStopAtALimit) {
    // One byte over the limit is enough, and both loaders must refuse it.
    std::string big = dir.write("big.hex", std::string(MAX_INTEL_HEX_BYTES + 1, ':'));
    EXPECT_EQ(load_raw(bus, big, 0x0000), -1);
    EXPECT_EQ(load_intel_hex(bus, big, error), -1);
    EXPECT_EQ(error, big + ": too large for an Intel HEX file (at most 16 MB)");
    EXPECT_TRUE(untouched());
}

// Two bytes at $FFFE fill the last two addresses. The same count at $FFFF is refused among the bad
// files above.
TEST_F(LoaderTest, HexDataEndingAtTheTopFits) {
    EXPECT_EQ(hex(":02FFFE00ABCD89\n:00000001FF\n"), 2) << error;
    EXPECT_EQ(bus.memory[0xFFFE], 0xAB);
    EXPECT_EQ(bus.memory[0xFFFF], 0xCD);
}

}  // namespace
}  // namespace qze::emu
