/*
 * Reads small, oversized, endless and unopenable paths through read_bounded, then gives the
 * endless device to the machine and label loaders, which must refuse it with their own messages.
 */
#include <gtest/gtest.h>

#include "core/files.h"
#include "core/labels.h"
#include "core/machine.h"
#include "tests/core/temp_folder.h"

using namespace qze::emu;

namespace {

TEST(Files, EndlessAndOddFilesAreRefusedByEveryTextReader) {
    test::TempFolder dir;
    std::string small = dir.write("small.txt", std::string(10, 'x'));
    struct Case { const char* what; std::string path; u64 max; FileRead result; size_t size; };
    const Case cases[] = {
        {"fits", small, 10, FileRead::OK, 10},
        {"one byte over", small, 9, FileRead::TOO_LARGE, 0},
        {"a device that never ends", "/dev/zero", 1 << 20, FileRead::TOO_LARGE, 0},
        {"a folder", dir.path(), 100, FileRead::CANNOT_OPEN, 0},
        {"missing", dir.file("none"), 100, FileRead::CANNOT_OPEN, 0},
        {"a NUL in the path", small + std::string(1, '\0') + "x", 100, FileRead::CANNOT_OPEN, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starting with old text shows that a refused read empties the string, since the expected
        // size is then 0.
        std::string text = "stale";
        EXPECT_EQ(read_bounded(c.path, c.max, text), c.result);
        EXPECT_EQ(text.size(), c.size);
    }

    std::string error;
    EXPECT_FALSE(Machine::load("/dev/zero", BuildOptions{}, error));
    EXPECT_EQ(error, "/dev/zero: too large for a machine description");
    LabelTable labels;
    EXPECT_FALSE(labels.load("/dev/zero", error));
    EXPECT_EQ(error, "/dev/zero: too large for a label file");
}

}  // namespace
