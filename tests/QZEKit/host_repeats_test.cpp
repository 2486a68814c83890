#include "QZEKit/HostRepeats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qze::kit {
namespace {

// What the host sends, in order, and what comes of it: "up K" where a release
// goes on to the models, "new K" for a press that is a key of its own,
// "repeat K" for the press that ends a pair, "now K" for a release that
// cannot wait and is the caller's at once.
struct Step {
    char what;  // 'r' release, 'p' press, 'o' another key event, 'f' a display refresh
    uint16_t key = 0;
    uint64_t at = 0;  // the host's time stamp
};

struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> seen;
};

TEST(HostRepeats, APairWithOneTimeStampIsNoKeyChange) {
    const uint16_t D = 2, K = 40;
    const Case cases[] = {
        {"a pair with one time stamp", {{'r', D, 700}, {'p', D, 700}, {'f'}, {'f'}}, {"repeat 2"}},
        {"pairs while held, then let go",
         {{'r', D, 700}, {'p', D, 700}, {'f'}, {'r', D, 740}, {'p', D, 740}, {'f'}, {'r', D, 901}, {'f'}, {'f'}},
         {"repeat 2", "repeat 2", "up 2"}},
        {"let go: a refresh comes and goes", {{'r', D, 700}, {'f'}, {'f'}, {'f'}}, {"up 2"}},
        {"a double tap", {{'p', D, 600}, {'r', D, 680}, {'p', D, 750}, {'r', D, 830}, {'f'}, {'f'}},
         {"new 2", "up 2", "new 2", "up 2"}},
        {"the same key at another time", {{'r', D, 700}, {'p', D, 701}}, {"up 2", "new 2"}},
        {"another key with the time stamp", {{'r', D, 700}, {'p', K, 700}}, {"up 2", "new 40"}},
        {"another release", {{'r', D, 700}, {'r', K, 710}, {'f'}, {'f'}}, {"up 2", "up 40"}},
        {"any other key event", {{'r', D, 700}, {'o'}}, {"up 2"}},
        {"no time stamp", {{'r', D, 0}, {'p', D, 0}}, {"now 2", "new 2"}},
        {"no time stamp after one waited", {{'r', D, 700}, {'r', K, 0}}, {"up 2", "now 40"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> seen;
        HostRepeats repeats([&](uint16_t key) { seen.push_back("up " + std::to_string(key)); });
        for (const Step& s : c.steps) {
            switch (s.what) {
                case 'r':
                    if (!repeats.released(s.key, s.at, s.at / 1000.0)) seen.push_back("now " + std::to_string(s.key));
                    break;
                case 'p':
                    seen.push_back((repeats.pressed(s.key, s.at, s.at / 1000.0) ? "repeat " : "new ") + std::to_string(s.key));
                    break;
                case 'o': repeats.flush(); break;
                case 'f': repeats.refresh(); break;
            }
        }
        EXPECT_EQ(seen, c.seen) << c.name;
        EXPECT_FALSE(repeats.waiting()) << c.name;
    }
}

TEST(HostRepeats, AReleaseWaitsThroughOneRefreshAtMost) {
    std::vector<uint16_t> up;
    HostRepeats repeats([&](uint16_t key) { up.push_back(key); });
    repeats.released(7, 500, 0.5);
    EXPECT_EQ(repeats.waiting(), 7);
    repeats.refresh();
    EXPECT_TRUE(up.empty()) << "the pair's press may still be on its way";
    repeats.refresh();
    EXPECT_EQ(up, std::vector<uint16_t>{7});
}

// The key went up when the host says, by the time stamps' distance from its
// press, however late either reached this process.
TEST(HostRepeats, AReleaseThatWaitsWentUpAtItsOwnTime) {
    struct Case {
        const char* name;
        uint64_t pressStamp;
        double pressAt;
        uint16_t releasedKey;
        uint64_t releaseStamp;
        double releaseAt;
        double since;
    };
    const Case cases[] = {
        {"held 495 ms, the release 30 ms late", 9'000, 10.0, 4, 9'495, 10.525, 10.495},
        {"held 495 ms, the press 12 ms late", 9'000, 10.012, 4, 9'495, 10.507, 10.507},
        {"another key's press times nothing", 9'000, 10.0, 5, 9'495, 10.525, 10.525},
        {"a stamp before the press's", 9'000, 10.0, 4, 8'990, 10.2, 10.2},
        {"never later than it came", 9'000, 10.0, 4, 9'600, 10.5, 10.5},
    };
    for (const Case& c : cases) {
        HostRepeats repeats([](uint16_t) {});
        EXPECT_FALSE(repeats.pressed(4, c.pressStamp, c.pressAt)) << c.name;
        EXPECT_FALSE(repeats.upSince()) << c.name;
        ASSERT_TRUE(repeats.released(c.releasedKey, c.releaseStamp, c.releaseAt)) << c.name;
        ASSERT_TRUE(repeats.upSince()) << c.name;
        EXPECT_DOUBLE_EQ(*repeats.upSince(), c.since) << c.name;
        repeats.refresh();
        repeats.refresh();
        EXPECT_FALSE(repeats.upSince()) << c.name << ": gone on";
    }
}

}  // namespace
}  // namespace qze::kit
