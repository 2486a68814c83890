#include "devices/SdMedia.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace qze::emu {
namespace {

namespace fs = std::filesystem;

std::vector<u8> pattern(std::size_t n, u8 seed) {
    std::vector<u8> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<u8>(seed + i * 13 + (i >> 9));
    return v;
}

TEST(MemoryMedia, WholeSectorsOnlyAndChangedFlag) {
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
        dir = fs::temp_directory_path() / ("qze_sd_media_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, ec);
        fs::remove_all(dir, ec);
    }
    std::string make(const std::string& name, const std::vector<u8>& bytes) {
        std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    static std::vector<u8> contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::size_t files() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {})); }

    fs::path dir;
};

TEST_F(FileMediaTest, OpenNamesAndErrors) {
    struct Case {
        std::string file;
        std::size_t size;
        std::string name;
    };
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
    fs::current_path(here);
    ASSERT_TRUE(rel) << error;
    EXPECT_EQ(rel->name, "x.img");

    std::string small = make("small.img", pattern(511, 0));
    EXPECT_FALSE(FileMedia::open(small, error));
    EXPECT_EQ(error, small + ": not an SD card image (less than one 512-byte sector)");
    std::string missing = (dir / "missing.img").string();
    EXPECT_FALSE(FileMedia::open(missing, error));
    EXPECT_EQ(error, missing + ": cannot open it");
    EXPECT_FALSE(FileMedia::open(dir.string(), error));
    EXPECT_EQ(error, dir.string() + ": cannot open it");
}

TEST_F(FileMediaTest, ReadOnlyFileOpensWriteProtected) {
    std::string path = make("ro.img", pattern(2048, 5));
    fs::permissions(path, fs::perms::owner_read);
    std::string error;
    auto m = FileMedia::open(path, error);
    ASSERT_TRUE(m) << error;
    if (m->write_protected == 0 && ::geteuid() == 0) GTEST_SKIP() << "root may write any file";
    EXPECT_EQ(m->write_protected, 1);
    u8 buf[512];
    ASSERT_TRUE(m->read_sector(3, buf));
    EXPECT_EQ(buf[0], pattern(2048, 5)[1536]);
    // Accepted, but there is no saving it to a file we may not write.
    std::fill(std::begin(buf), std::end(buf), u8{0});
    EXPECT_TRUE(m->write_sector(0, buf));
    EXPECT_FALSE(m->flush());
    EXPECT_EQ(contents(path), pattern(2048, 5));
}

TEST_F(FileMediaTest, WritesReachTheFileWholeAtFlush) {
    std::vector<u8> image = pattern(4 * 512 + 77, 9);  // a partial sector at the end stays as it was
    std::string path = make("card.img", image);
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    std::string error;
    auto m = FileMedia::open(path, error);
    ASSERT_TRUE(m) << error;
    ASSERT_EQ(m->sectors(), 4u);

    u8 in[512], out[512];
    for (int i = 0; i < 512; ++i) in[i] = static_cast<u8>(i ^ 0x5A);
    ASSERT_TRUE(m->write_sector(2, in));
    EXPECT_FALSE(m->write_sector(4, in));
    ASSERT_TRUE(m->read_sector(2, out));
    EXPECT_EQ(0, std::memcmp(in, out, 512));
    EXPECT_EQ(contents(path), image);  // nothing written in place

    ASSERT_TRUE(m->flush());
    std::copy(in, in + 512, image.begin() + 1024);
    EXPECT_EQ(contents(path), image);
    EXPECT_EQ(files(), 1u);  // no temporary left beside it
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // The media goes on reading the new file.
    ASSERT_TRUE(m->read_sector(2, out));
    EXPECT_EQ(0, std::memcmp(in, out, 512));
    ASSERT_TRUE(m->read_sector(3, out));
    EXPECT_EQ(out[0], image[1536]);

    // Closing saves what is still waiting.
    in[0] = 0xEE;
    ASSERT_TRUE(m->write_sector(0, in));
    m.reset();
    image[0] = 0xEE;
    std::copy(in + 1, in + 512, image.begin() + 1);
    EXPECT_EQ(contents(path), image);
}

TEST_F(FileMediaTest, FailedSaveKeepsOldImageAndPendingWrites) {
    fs::create_directory(dir / "sub");
    std::vector<u8> image = pattern(2048, 1);
    std::string path = make("sub/card.img", image);
    std::string error;
    auto m = FileMedia::open(path, error);
    ASSERT_TRUE(m) << error;
    u8 in[512], out[512];
    std::fill(std::begin(in), std::end(in), u8{0x11});
    ASSERT_TRUE(m->write_sector(1, in));
    // Its folder gone, there is nowhere to write the new image.
    fs::rename(dir / "sub", dir / "moved");
    EXPECT_FALSE(m->flush());
    EXPECT_EQ(m->pending(), 1u);
    ASSERT_TRUE(m->read_sector(1, out));
    EXPECT_EQ(out[0], 0x11);
    EXPECT_EQ(contents((dir / "moved" / "card.img").string()), image);
    fs::rename(dir / "moved", dir / "sub");
    EXPECT_TRUE(m->flush());
    EXPECT_EQ(m->pending(), 0u);
    EXPECT_EQ(contents(path)[512], 0x11);
}

TEST_F(FileMediaTest, WritesThroughALinkReplaceTheLinkedFile) {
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
    EXPECT_TRUE(fs::is_symlink(dir / "link.img"));
    EXPECT_EQ(contents(target)[0], 0x77);
}

TEST_F(FileMediaTest, ManyPendingWritesAreSavedOnTheWay) {
    std::string path = make("big.img", std::vector<u8>((FileMedia::MAX_PENDING + 2) * 512, 0));
    std::string error;
    auto m = FileMedia::open(path, error);
    ASSERT_TRUE(m) << error;
    u8 in[512] = {1};
    for (u64 s = 0; s <= FileMedia::MAX_PENDING; ++s) ASSERT_TRUE(m->write_sector(s, in));
    EXPECT_EQ(m->pending(), 1u);
    EXPECT_EQ(contents(path)[(FileMedia::MAX_PENDING - 1) * 512], 1);
}

}  // namespace
}  // namespace qze::emu
