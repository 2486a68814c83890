/*
 * Checks the two questions asked of a file before it is used: whether it can be read whole within
 * a size cap, and whether it may be written back. Real files, links, a FIFO and locked folders are
 * made in temporary folders. Refusals to read are compared by their full message.
 */
#include "QZEKit/FileIO.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/temp_folder.h"
#include "tests/support/unwritable.h"

namespace qze::kit {
namespace {

namespace fs = std::filesystem;
using emu::test::TempFolder;

// Turns the FileError into its text so that one comparison covers both the refusal and its
// wording; a read that succeeds gives "no failure".
std::string readFailure(const fs::path& path, std::uint64_t cap) {
    try {
        readWholeFile(path, cap, "a disk image");
    } catch (const FileError& e) {
        return e.what();
    }
    return "no failure";
}

TEST(FileIO, WholeFilesAreReadWithinTheirCap) {
    TempFolder dir;
    const fs::path small = dir.write("small.dsk", std::string(100, 'x'));
    EXPECT_EQ(readWholeFile(small, 100, "a disk image").size(), 100u);
    // The cap is inclusive: 100 bytes pass at 100 and fail at 99.
    EXPECT_EQ(readFailure(small, 99), "small.dsk: too large for a disk image (at most 99 bytes)");
    EXPECT_EQ(readFailure(dir.file("none.dsk"), 99), "none.dsk: cannot open (No such file or directory)");
    EXPECT_EQ(readFailure(dir.path(), 99), fs::path(dir.path()).filename().string() + ": cannot open");
    const fs::path fifo = dir.file("pipe.dsk");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(readFailure(fifo, 99), "pipe.dsk: cannot open") << "a FIFO never blocks the read";
    // A huge sparse file is refused without reading it.
    const fs::path huge = dir.write("huge.img", "");
    // The 64-bit type is needed because 64 shifted left by 30 does not fit in an int.
    fs::resize_file(huge, std::uint64_t{64} << 30);
    EXPECT_EQ(readFailure(huge, 1 << 20), "huge.img: too large for a disk image (at most 1 MB)");
}

TEST(FileIO, WritableMeansTheFileAndItsFolderAndNoLinkOut) {
    TempFolder dir, other;
    const fs::path plain = dir.write("a.dsk", "x");
    EXPECT_TRUE(isWritable(plain));
    EXPECT_FALSE(isWritable(dir.file("missing.dsk")));
    // A relative link target is resolved from the link's own folder, so this one stays inside.
    fs::create_symlink("a.dsk", dir.file("inside.dsk"));
    EXPECT_TRUE(isWritable(dir.file("inside.dsk")));
    fs::create_symlink(other.write("b.dsk", "y"), dir.file("outside.dsk"));
    EXPECT_FALSE(isWritable(dir.file("outside.dsk")));

    {
        // The lock lasts until the end of this block, and the check after it relies on the file
        // being writable again.
        emu::test::Unwritable locked(plain);
        if (!locked.made()) GTEST_SKIP() << locked.why();
        EXPECT_FALSE(isWritable(plain));
    }
    EXPECT_TRUE(isWritable(plain));
    emu::test::Unwritable folder(dir.path());
    ASSERT_TRUE(folder.made()) << folder.why();
    EXPECT_FALSE(isWritable(plain)) << "a folder that cannot be written";
}

}  // namespace
}  // namespace qze::kit
