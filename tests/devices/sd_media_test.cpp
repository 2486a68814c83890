/*
 * Checks the sector media behind a memory card, first one held in memory and then one backed by a
 * file on disk. The file tests share a fixture that gives each test its own temporary folder; they
 * create an image there, open it as media, write through the media and read the file back by a
 * separate stream. So what they compare is the file itself, not the media's view of it. Failures
 * come back in two ways: opening fills an error string, while a refused write leaves its reason in
 * the media and makes the later flush fail.
 */
#include "devices/SdMedia.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/unwritable.h"

namespace qze::emu {
namespace {

namespace fs = std::filesystem;

// The i >> 9 term tells sectors apart: 512 * 13 is a multiple of 256, so without it every sector
// would hold the same bytes. Byte 0 of sector k is therefore seed + k.
std::vector<u8> pattern(std::size_t n, u8 seed) {
    std::vector<u8> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<u8>(seed + i * 13 + (i >> 9));
    return v;
}

TEST(MemoryMedia, WholeSectorsOnlyAndChangedFlag) {
    // 1000 bytes hold one whole sector and a 488-byte tail, so sector 1 is refused both ways.
    MemoryMedia m("card", pattern(1000, 1));
    EXPECT_EQ(m.name, "card");
    EXPECT_EQ(m.write_protected, 0);
    ASSERT_EQ(m.sectors(), 1u);
    u8 buf[512];
    EXPECT_FALSE(m.read_sector(1, buf));
    EXPECT_FALSE(m.write_sector(1, buf));
    EXPECT_FALSE(m.changed);

    ASSERT_TRUE(m.read_sector(0, buf));
    EXPECT_EQ(buf[511], pattern(1000, 1)[511]);
    EXPECT_FALSE(m.changed);

    // The card heeds the flag, the media does not.
    m.write_protected = 1;
    std::fill(std::begin(buf), std::end(buf), u8{0xA5});
    ASSERT_TRUE(m.write_sector(0, buf));
    EXPECT_TRUE(m.changed);
    // Taking the copy also clears the changed flag, and the copy includes the tail that no sector
    // call can reach.
    std::vector<u8> out = m.copy_out();
    EXPECT_FALSE(m.changed);
    ASSERT_EQ(out.size(), 1000u);
    EXPECT_EQ(out[0], 0xA5);
    EXPECT_EQ(out[511], 0xA5);
    EXPECT_EQ(out[512], pattern(1000, 1)[512]);
    EXPECT_TRUE(m.flush());
}

class FileMediaTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id plus test name keeps test processes running side by side out of each other's
        // folders.
        dir = fs::temp_directory_path() / ("qze_sd_media_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ec;
        // One test takes write permission away from the folder, and its entries can't be removed
        // until that is given back. The error_code overloads keep a failed cleanup from throwing.
        fs::permissions(dir, fs::perms::owner_all, ec);
        fs::remove_all(dir, ec);
    }
    std::string make(const std::string& name, const std::vector<u8>& bytes) {
        std::string path = (dir / name).string();
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the path can be opened as media. Folders within the name must exist already.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    static std::vector<u8> contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Counts the entries directly in the folder, so a helper file left beside an image would show.
    std::size_t files() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {})); }

    fs::path dir;
};

TEST_F(FileMediaTest, OpenNamesAndErrors) {
    struct Case {
        std::string file;
        std::size_t size;
        std::string name;
    };
    // Backslashes are ordinary characters in a POSIX file name, so the first case is one file in
    // the test folder, yet the media's name still starts after the last backslash. The second has
    // 1636 bytes: three sectors, the last 100 bytes not counted.
    const Case cases[] = {
        {"C:\\cards\\boot.img", 1024, "boot.img"},
        {"x.img", 1536 + 100, "x.img"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string error;
        auto m = FileMedia::open(make(c.file, pattern(c.size, 3)), error);
        ASSERT_TRUE(m) << error;
        EXPECT_EQ(m->name, c.name);
        EXPECT_EQ(m->sectors(), c.size / 512);
        EXPECT_EQ(m->write_protected, 0);
    }
    // A relative path keeps its folders out of the name.
    fs::path here = fs::current_path();
    fs::current_path(dir);
    std::string error;
    fs::create_directory("cards");
    make("cards/x.img", pattern(512, 0));
    auto rel = FileMedia::open("cards/x.img", error);
    // Restored before the assertion, which would otherwise leave the test early with the process
    // still in the temporary folder.
    fs::current_path(here);
    ASSERT_TRUE(rel) << error;
    EXPECT_EQ(rel->name, "x.img");

    std::string small = make("small.img", pattern(511, 0));
    EXPECT_FALSE(FileMedia::open(small, error));
    EXPECT_EQ(error, small + ": not an SD card image (less than one 512-byte sector)");
    // A FIFO would block the open for good; a device has no end.
    std::string fifo = (dir / "fifo.img").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& bad : {(dir / "missing.img").string(), dir.string(), fifo, std::string("/dev/zero")}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(FileMedia::open(bad, error));
        EXPECT_EQ(error, bad + ": cannot open it");
    }
    // Four million characters: the message must quote only the first 64 of them and the file name,
    // not the whole path.
    std::string deep;
    for (int i = 0; i < 2'000'000; ++i) deep += "a/";
    EXPECT_FALSE(FileMedia::open(deep + "x.img", error));
    EXPECT_EQ(error, deep.substr(0, 64) + ".../x.img: path longer than the system takes (4095 bytes)");
}

TEST_F(FileMediaTest, ReadOnlyFileOpensWriteProtected) {
    std::string path = make("ro.img", pattern(2048, 5));
    test::Unwritable locked(path);
    // Permissions don't bind every user, so the test is skipped where the file stays writable.
    if (!locked.made()) GTEST_SKIP() << locked.why();
    std::string error;
    auto m = FileMedia::open(path, error);
    ASSERT_TRUE(m) << error;
    EXPECT_EQ(m->write_protected, 1);
    u8 buf[512];
    ASSERT_TRUE(m->read_sector(3, buf));
    // Sector 3 starts at 1536, where the pattern gives 5 + 3 = 8.
    EXPECT_EQ(buf[0], pattern(2048, 5)[1536]);
    std::fill(std::begin(buf), std::end(buf), u8{0});
    EXPECT_FALSE(m->write_sector(0, buf)) << "a file opened for reading takes no write";
    // Only the start is compared, as the text in the brackets is the system's own.
    EXPECT_NE(m->failure.find(path + ": writing sector 0 failed ("), std::string::npos) << m->failure;
    EXPECT_FALSE(m->flush());
    EXPECT_EQ(contents(path), pattern(2048, 5));
}

TEST_F(FileMediaTest, WritesGoIntoTheFileInPlace) {
    std::vector<u8> image = pattern(4 * 512 + 77, 9);  // a partial sector at the end stays as it was
    std::string path = make("card.img", image);
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    std::string error;
    auto m = FileMedia::open(path, error);
    ASSERT_TRUE(m) << error;
    ASSERT_EQ(m->sectors(), 4u);
    // Writing needs no room beside the file.
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);

    u8 in[512], out[512];
    for (int i = 0; i < 512; ++i) in[i] = static_cast<u8>(i ^ 0x5A);
    ASSERT_TRUE(m->write_sector(2, in));
    // Sector 4 would start at 2048, where just 77 bytes remain; writing it would have to grow the
    // file.
    EXPECT_FALSE(m->write_sector(4, in));
    std::copy(in, in + 512, image.begin() + 1024);
    EXPECT_EQ(contents(path), image) << "written at once, not held back";
    ASSERT_TRUE(m->read_sector(2, out));
    EXPECT_EQ(0, std::memcmp(in, out, 512));
    ASSERT_TRUE(m->flush());
    EXPECT_TRUE(m->failure.empty());
    EXPECT_EQ(files(), 1u);
    // A file replaced by a new one could lose its mode; writing in place keeps it.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // The write-protect flag is the card's business: the media still writes.
    m->write_protected = 1;
    in[0] = 0xEE;
    ASSERT_TRUE(m->write_sector(0, in));
    // Closing without a flush must not lose the write.
    m.reset();
    std::copy(in, in + 512, image.begin());
    EXPECT_EQ(contents(path), image);
}

// A write the file system refuses (here: past the process's file size limit)
// is reported, never dropped: the media turns write-protected and says why.
TEST_F(FileMediaTest, AFailedWriteWriteProtectsTheCardAndSaysWhy) {
    std::vector<u8> image = pattern(4 * 512, 4);
    std::string path = make("card.img", image);
    std::string error;
    auto m = FileMedia::open(path, error);
    ASSERT_TRUE(m) << error;
    u8 in[512];
    std::fill(std::begin(in), std::end(in), u8{0x11});

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process; ignored, it lets the write fail with an error the media
    // can report.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit low = saved;
    // Only the soft limit drops, so it can be raised again without privileges. Sector 0 ends at
    // byte 512 and fits; sector 3 starts at 1536, past the limit.
    low.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
    // The results are kept and checked after the limit is restored, so that no check runs or
    // leaves the test under it.
    const bool first = m->write_sector(0, in);
    const bool past = m->write_sector(3, in);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_TRUE(first);
    EXPECT_FALSE(past);
    EXPECT_EQ(m->write_protected, 1);
    EXPECT_EQ(m->failure, path + ": writing sector 3 failed (File too large); the card is write-protected now");
    EXPECT_FALSE(m->flush());
    std::copy(in, in + 512, image.begin());
    EXPECT_EQ(contents(path), image);
}

TEST_F(FileMediaTest, WritesThroughALinkReachTheLinkedFile) {
    std::string target = make("real.img", pattern(1024, 2));
    fs::create_symlink(target, dir / "link.img");
    std::string error;
    auto m = FileMedia::open((dir / "link.img").string(), error);
    ASSERT_TRUE(m) << error;
    EXPECT_EQ(m->name, "link.img");
    u8 in[512];
    std::fill(std::begin(in), std::end(in), u8{0x77});
    ASSERT_TRUE(m->write_sector(0, in));
    ASSERT_TRUE(m->flush());
    // Replacing the file by a rename would have turned the link into a plain file and left its
    // target unchanged.
    EXPECT_TRUE(fs::is_symlink(dir / "link.img"));
    EXPECT_EQ(contents(target)[0], 0x77);
}

}  // namespace
}  // namespace qze::emu
