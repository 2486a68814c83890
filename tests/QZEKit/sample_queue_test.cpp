#include "QZEKit/SampleQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace qze::kit {
namespace {

// Frames numbered from first: left n, right -n (0 never occurs, so it is silence).
std::vector<float> frames(int first, int count) {
    std::vector<float> v;
    for (int i = 0; i < count; ++i) {
        v.push_back(static_cast<float>(first + i));
        v.push_back(-static_cast<float>(first + i));
    }
    return v;
}

struct Pulled {
    std::vector<float> left, right;
    explicit Pulled(SampleQueue& q, size_t n) : left(n, 9.0f), right(n, 9.0f) { q.pull(n, left.data(), right.data()); }
    size_t real() const {
        size_t k = 0;
        while (k < left.size() && left[k] != 0.0f) ++k;
        for (size_t i = k; i < left.size(); ++i)
            if (left[i] != 0.0f || right[i] != 0.0f) return SIZE_MAX;  // silence only at the end
        return k;
    }
};

TEST(SampleQueue, ReserveLimitsFromTheRate) {
    struct Case {
        double rate;
        int64_t start, most, target;
    };
    const Case cases[] = {{48'000, 2'880, 12'000, 4'800}, {44'100, 2'646, 11'025, 4'410}, {0, 0, 0, 0}};
    for (const Case& c : cases) {
        SampleQueue q(c.rate);
        EXPECT_EQ(q.start(), c.start);
        EXPECT_EQ(q.most(), c.most);
        EXPECT_EQ(q.target(), c.target);
    }
}

TEST(SampleQueueDeathTest, RatesThatGiveNoCountStopTheProgram) {
    // A negative reserve would move the read position past the buffer's end.
    for (double rate : {-48'000.0, std::nan(""), 1e300}) EXPECT_DEATH(SampleQueue{rate}, "sample rate out of range");
}

TEST(SampleQueue, WaitsForTheReserveAndUnprimesWhenDry) {
    SampleQueue q(48'000);
    EXPECT_EQ(Pulled(q, 512).real(), 0u) << "nothing pushed yet";

    q.push(frames(1, 2'879));
    EXPECT_EQ(Pulled(q, 512).real(), 0u) << "one frame short of the reserve";
    q.push(frames(2'880, 1));
    Pulled first(q, 512);
    EXPECT_EQ(first.real(), 512u);
    EXPECT_EQ(first.left[0], 1.0f);
    EXPECT_EQ(first.right[511], -512.0f);

    // Drain to 100 frames, then ask for more than that.
    Pulled(q, 2'880 - 512 - 100);
    Pulled dry(q, 512);
    EXPECT_EQ(dry.real(), 100u);
    EXPECT_EQ(dry.left[99], 2'880.0f);
    q.push(frames(5'000, 2'000));
    EXPECT_EQ(Pulled(q, 64).real(), 0u) << "unprimed: silence until a fresh reserve";
    q.push(frames(7'000, 880));
    EXPECT_EQ(Pulled(q, 64).real(), 64u);
}

TEST(SampleQueue, DropsTheOldestWhenTooFarAheadAndClears) {
    SampleQueue q(48'000);
    q.push(frames(1, 12'000));
    EXPECT_EQ(q.frames(), 12'000) << "at most, nothing dropped";
    q.push(frames(12'001, 1));
    EXPECT_EQ(q.frames(), 4'800);
    Pulled newest(q, 4'800);
    EXPECT_EQ(newest.left[0], 12'001.0f - 4'799.0f) << "the newest frames are kept";
    EXPECT_EQ(newest.left[4'799], 12'001.0f);

    q.push(frames(1, 3'000));
    EXPECT_EQ(Pulled(q, 16).real(), 16u);
    q.clear();
    EXPECT_EQ(q.frames(), 0);
    q.push(frames(1, 100));
    EXPECT_EQ(Pulled(q, 16).real(), 0u) << "cleared means unprimed";
}

TEST(SampleQueue, ManyPushesKeepOrderThroughCompaction) {
    SampleQueue q(48'000);
    q.push(frames(1, 2'880));
    int next = 2'881;
    for (int round = 0; round < 100; ++round) {
        q.push(frames(next, 800));
        next += 800;
        Pulled p(q, 800);
        ASSERT_EQ(p.real(), 800u);
        ASSERT_EQ(p.left[799] - p.left[0], 799.0f);
    }
}

// The frame step and the audio callback at once: every frame the callback
// hears is whole (right = -left) and in order; silence only after the last.
TEST(SampleQueue, TwoThreadsSeeWholeFramesInOrder) {
    SampleQueue q(48'000);
    constexpr int total = 400'000;
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (int first = 1; first <= total; first += 500) q.push(frames(first, 500));
        done = true;
    });
    float last = 0.0f;
    bool ok = true;
    std::vector<float> left(256), right(256);
    for (;;) {
        bool finished = done;
        q.pull(left.size(), left.data(), right.data());
        bool silent = true;
        for (size_t i = 0; i < left.size(); ++i) {
            if (left[i] == 0.0f && right[i] == 0.0f) continue;
            silent = false;
            ok = ok && right[i] == -left[i] && left[i] > last;
            last = left[i];
        }
        // After the producer is done, a silent pull means the rest is below the reserve.
        if (finished && silent) break;
    }
    producer.join();
    EXPECT_TRUE(ok);
    EXPECT_GT(last, 0.0f);
}

}  // namespace
}  // namespace qze::kit
