/*
 * Points functions that take a file name at things other than a readable regular file and checks
 * that they refuse; one that opened the FIFO and waited would hang the test. read_bounded is tried
 * first on its own, with its result codes and size limit, then Machine::load and the label, hex,
 * raw, PROM and ROM loaders are handed a FIFO and a device. The texts that name a size are checked
 * at the edges of their units.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/files.h"
#include "core/labels.h"
#include "core/loaders.h"
#include "core/machine.h"
#include "core/memory.h"
#include "devices/Disk2Controller.h"
#include "system/builtin_devices.h"
#include "system/session.h"
#include "tests/support/flat_bus.h"
#include "tests/support/temp_folder.h"

using namespace qze::emu;

namespace {

TEST(Files, EndlessAndOddFilesAreRefusedByEveryTextReader) {
    test::TempFolder dir;
    std::string small = dir.write("small.txt", std::string(10, 'x'));
    std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case { const char* what; std::string path; u64 max; FileRead result; size_t size; };
    const Case cases[] = {
        {"fits", small, 10, FileRead::OK, 10},
        {"one byte over", small, 9, FileRead::TOO_LARGE, 0},
        {"a device that never ends", "/dev/zero", 1 << 20, FileRead::NOT_A_FILE, 0},
        {"a FIFO that would block for good", fifo, 100, FileRead::NOT_A_FILE, 0},
        {"a folder", dir.path(), 100, FileRead::NOT_A_FILE, 0},
        {"missing", dir.file("none"), 100, FileRead::CANNOT_OPEN, 0},
        {"a NUL in the path", small + std::string(1, '\0') + "x", 100, FileRead::CANNOT_OPEN, 0},
        {"a path longer than the system takes", dir.path() + std::string(MAX_PATH_BYTES, '/') + "small.txt", 100,
         FileRead::PATH_TOO_LONG, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The old content shows whether a refused read empties the string: those cases want size
        // 0, and "stale" left in place would give 5.
        std::string text = "stale";
        EXPECT_EQ(read_bounded(c.path, c.max, text), c.result);
        EXPECT_EQ(text.size(), c.size);
    }

    std::string error;
    EXPECT_FALSE(Machine::load(small, BuildOptions{}, error, builtin_registry()));
    // Blanks only, one byte past the limit, so that the size and not a bad line is what the
    // message is about.
    EXPECT_FALSE(Machine::load(dir.write("big.machine", std::string(Machine::MAX_DESCRIPTION_BYTES + 1, ' ')),
                               BuildOptions{}, error, builtin_registry()));
    EXPECT_EQ(error, dir.file("big.machine") + ": too large for a machine description (at most 4 MB)");

    // A description at the longest path the system takes opens; one byte more
    // is refused with the reason. Slashes before its name make up the length.
    const std::string description = dir.write("m.machine", "cpu w65c02s\nram 0000-FFFF\n");
    // The length adds up as folder + (length - whole path) slashes + the rest of the path. A run
    // of slashes counts as one to the system, so the same file is named. length must not be below
    // description.size(), or the unsigned subtraction wraps.
    auto at_length = [&](size_t length) {
        return dir.path() + std::string(length - description.size(), '/') + description.substr(dir.path().size());
    };
    // Linux counts the closing NUL in its limit of 4096 bytes, so 4095 characters are the most
    // that fit.
    EXPECT_TRUE(Machine::load(at_length(4'095), BuildOptions{}, error, builtin_registry())) << error;
    EXPECT_FALSE(Machine::load(at_length(4'096), BuildOptions{}, error, builtin_registry()));
    EXPECT_TRUE(error.ends_with(": " + path_too_long_reason())) << error;
}

// The limits' messages name a size in the largest unit it is a whole number
// of, one below, at and one above each unit.
TEST(Files, ASizeIsNamedInItsLargestWholeUnit) {
    struct Case { u64 bytes; const char* text; };
    const Case cases[] = {
        {1, "1 byte"},           {2, "2 bytes"},
        {1023, "1023 bytes"},    {1024, "1 KB"},          {1025, "1025 bytes"},    {1536, "1536 bytes"},
        {1047552, "1023 KB"},    {1048575, "1048575 bytes"},
        {1048576, "1 MB"},       {1048577, "1048577 bytes"}, {1049600, "1025 KB"},
        {4u << 20, "4 MB"},      {u64{1} << 32, "4096 MB"},
    };
    // Nothing is rounded: 1536 stays in bytes although it is 1.5 KB, 1049600 is 1025 KB, and 2^32
    // comes out as 4096 MB, with no larger unit used.
    for (const Case& c : cases) EXPECT_EQ(size_text(c.bytes), c.text) << c.bytes;
}

// Each reader of a named file returns at once with a clear error when the
// name is a FIFO (opening one blocks until a writer comes) or a device.
TEST(Files, EveryNamedFileReaderRefusesWhatIsNoRegularFile) {
    test::TempFolder dir;
    std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        std::string error;
        EXPECT_FALSE(Machine::load(path, BuildOptions{}, error, builtin_registry()));
        EXPECT_EQ(error, path + ": cannot open");
        LabelTable labels;
        EXPECT_FALSE(labels.load(path, error));
        EXPECT_EQ(error, path + ": cannot open");
        qze::test::FlatBus bus;
        EXPECT_EQ(load_intel_hex(bus, path, error), -1);
        EXPECT_EQ(error, path + ": cannot open");
        // load_raw takes no error string, so -1 is its whole report; the same goes for the false
        // from load_image below.
        EXPECT_EQ(load_raw(bus, path, 0x300), -1);
        Disk2Controller disk2;
        EXPECT_FALSE(disk2.load_proms(path, "", error));
        EXPECT_EQ(error, path + (path == fifo ? ": a FIFO, not a file" : ": a device, not a file"));
        EXPECT_FALSE(Session::read_apple_roms({path}, path).present);
        Rom rom(256);
        EXPECT_FALSE(rom.load_image(path, 0));
    }
}

}  // namespace
