#include "QZEKit/ClockCarry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace qze::kit {
namespace {

// A processor in a loop of 2, 4 and 3 cycles (lda #, sta abs, bra): a run
// ends after the instruction that reaches its budget.
struct Loop {
    static constexpr uint64_t longest = 4;
    uint64_t cycles = 0;
    size_t next = 0;
    uint64_t run(uint64_t budget) {
        static constexpr uint64_t lengths[] = {2, 4, 3};
        uint64_t done = 0;
        while (done < budget) {
            done += lengths[next];
            next = (next + 1) % std::size(lengths);
        }
        cycles += done;
        return done;
    }
};

// Ten minutes of host time in steps as qze-term takes them (10 ms) and as a
// display link does (60 a second, some late): at every step the machine is
// within one instruction of its clock, and the speed it stands for is the
// clock's.
TEST(ClockCarry, ASlowClockRunsItsRateOverAnySpan) {
    struct Case {
        ClockRate rate;
        std::vector<double> steps;  // repeated
    };
    const std::vector<double> slices = {0.01};
    const std::vector<double> frames = {1.0 / 60, 1.0 / 60, 1.0 / 30, 1.0 / 60, 0.004, 0.029};
    const Case cases[] = {
        {{1, 2}, slices}, {{3, 2}, slices}, {2, slices}, {4, slices},  {20, slices},
        {100, slices},    {{1, 2}, frames}, {{3, 2}, frames}, {4, frames}, {20, frames}, {100, frames},
    };
    for (const Case& c : cases) {
        const double hz = c.rate.hz();
        SCOPED_TRACE(testing::Message() << c.rate.num << "/" << c.rate.den << " Hz in steps of " << c.steps[0] << " s");
        ClockCarry carry;
        Loop loop;
        double time = 0, counted = 0, worst = 0;
        for (size_t k = 0; time < 600; ++k) {
            const double step = c.steps[k % c.steps.size()];
            time += step;
            const uint64_t due = carry.due(step, c.rate);
            counted += carry.ran(due ? loop.run(due) : 0, true);
            worst = std::max(worst, std::abs(static_cast<double>(loop.cycles) - time * hz));
        }
        EXPECT_LT(worst, static_cast<double>(Loop::longest));
        EXPECT_NEAR(counted / time, hz, 1e-6 * hz);
    }
}

// What a run left over is cycles of the clock it ran at. Kept at a new
// rate, those cycles would take another time: the board would stand, or
// hurry, for them. A rate written as another fraction is the same rate.
TEST(ClockCarry, ANewRateStartsWithNothingOwed) {
    struct Case {
        const char* change;
        ClockRate before, after;
        double step;  // of host time at the new rate
        uint64_t due;
    };
    // Before: a run of 3 cycles for 1 due, at the old rate: 2 run ahead.
    const Case cases[] = {
        {"1 MHz to 2 Hz", 1'000'000, 2, 0.5, 1},
        {"2 Hz to 4 Hz", 2, 4, 0.25, 1},
        {"4 Hz to 2 Hz", 4, 2, 0.5, 1},
        {"1/2 Hz to 3/2 Hz", {1, 2}, {3, 2}, 1.0, 2},
        {"2 Hz to 4/2 Hz, the same rate", 2, {4, 2}, 1.5, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        ClockCarry carry;
        ASSERT_EQ(carry.due(1 / c.before.hz(), c.before), 1u);
        carry.ran(3, true);
        EXPECT_EQ(carry.due(c.step, c.after), c.due);
    }
}

TEST(ClockCarry, NothingCarriedPastARunCutShortOrANewRate) {
    ClockCarry carry;
    EXPECT_EQ(carry.due(0.1, 1'000'000), 100'000u);
    EXPECT_EQ(carry.ran(40'000, false), 40'000) << "what it ran";
    EXPECT_EQ(carry.owed(), 0) << "held, stopped or out of time: no debt to pay in a burst";
    EXPECT_EQ(carry.due(0.01, 1'000'000), 10'000u);

    carry.ran(10'003, true);
    EXPECT_EQ(carry.owed(), -3) << "the overrun";
    EXPECT_EQ(carry.due(0.01, 1'000'000), 9'997u);
    carry.ran(9'997, true);
    EXPECT_EQ(carry.due(0.001, 2'000'000), 2'000u) << "a new rate starts afresh";

    carry.ran(2'000, true);
    EXPECT_EQ(carry.due(0.1, 4), 0u);
    carry.ran(0, true);
    EXPECT_NEAR(carry.owed(), 0.4, 1e-12);
    carry.drop();
    EXPECT_EQ(carry.owed(), 0);
}

}  // namespace
}  // namespace qze::kit
