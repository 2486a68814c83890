/*
 * Checks that writing a file either replaces its whole content or fails and leaves the old one
 * alone. Each test works in its own temporary folder, then reads the files back and counts the
 * folder's entries to catch temporary files left behind.
 */
#include "QZEKit/FileWrite.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/temp_folder.h"

namespace qze::kit {
namespace {

namespace fs = std::filesystem;
using emu::test::TempFolder;

std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The span only borrows the string. A temporary string lives until the end of the full expression,
// so pass the result straight to the call and do not store it.
std::span<const uint8_t> bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

size_t entries(const fs::path& folder) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(FileWrite, ReplacesTheFileKeepingItsMode) {
    TempFolder dir;
    fs::path card = dir.write("card.img", "old");
    ::chmod(card.c_str(), 0640);
    writeFileAtomically(card, bytes("new bytes"));
    EXPECT_EQ(contents(card), "new bytes");
    struct stat st {};
    ASSERT_EQ(::stat(card.c_str(), &st), 0);
    // The mode set above must survive the write; a replacement file with default permissions would
    // fail here.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    writeFileAtomically(dir.file("fresh.img"), bytes("x"));
    EXPECT_EQ(contents(dir.file("fresh.img")), "x");
    // The two entries are card.img and fresh.img.
    EXPECT_EQ(entries(dir.path()), 2u) << "no temporary file is left";
}

TEST(FileWrite, LinksStayInTheirFolder) {
    TempFolder dir, other;
    fs::path target = dir.write("disk.woz", "old");
    fs::path link = dir.file("current.woz");
    fs::create_symlink("disk.woz", link);
    writeFileAtomically(link, bytes("new"));
    EXPECT_TRUE(fs::is_symlink(link)) << "the link stays a link";
    // The new bytes went through the link into the file it names.
    EXPECT_EQ(contents(target), "new");

    fs::path away = other.write("far.img", "far");
    fs::path outward = dir.file("outward.img");
    fs::create_symlink(away, outward);
    EXPECT_THROW(writeFileAtomically(outward, bytes("new")), FileError);
    EXPECT_EQ(contents(away), "far");
}

TEST(FileWrite, AFailureLeavesTheOldFileAndNoLeftovers) {
    TempFolder dir;
    EXPECT_THROW(writeFileAtomically(dir.file("missing/x.img"), bytes("x")), FileError);
    fs::create_directory(dir.file("folder"));
    try {
        // A folder in the place of the file makes the write fail, and the message must say that
        // nothing changed.
        writeFileAtomically(dir.file("folder"), bytes("x"));
        FAIL() << "wrote over a folder";
    } catch (const FileError& e) {
        EXPECT_NE(std::string(e.what()).find("the file is as it was"), std::string::npos) << e.what();
    }
    // Only the folder itself remains, so neither failed write left a file.
    EXPECT_EQ(entries(dir.path()), 1u);
}

}  // namespace
}  // namespace qze::kit
