// The display link's timing: ticks at the screen's refresh rate from whole-
// millisecond waits, and a slow tick skips refreshes rather than catching up.
#include <gtest/gtest.h>

#include <cmath>

#include "QZE6502/DisplayLink.h"

namespace qze::app {
namespace {

TEST(DisplayLink, TicksKeepTheScreensRateOnAverage) {
    struct Case {
        double screenHz;  // as the screen tells it
        double hz;        // the link's rate
    };
    const Case cases[] = {{60, 60}, {59.94, 59.94}, {144, 144}, {75, 75}, {0, 60}, {5, 60}, {1e6, 60}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screenHz);
        RefreshSchedule schedule;
        schedule.setRate(c.screenHz);
        EXPECT_DOUBLE_EQ(schedule.rate(), c.hz);
        // The timer fires when asked; ten seconds of ticks.
        double now = 1000;
        schedule.start(now);
        const int ticks = static_cast<int>(10 * c.hz);
        const int period = static_cast<int>(1000 / c.hz);
        for (int i = 0; i < ticks; ++i) {
            int wait = schedule.wait(now);
            ASSERT_GE(wait, period) << "tick " << i;
            ASSERT_LE(wait, period + 1) << "tick " << i;
            now += wait / 1000.0;
        }
        EXPECT_NEAR(now - 1000, ticks / c.hz, 0.001) << "not a whole-millisecond rate";
    }
}

TEST(DisplayLink, ASlowTickSkipsTheRefreshesItMissed) {
    RefreshSchedule schedule;
    schedule.setRate(60);
    schedule.start(0);
    EXPECT_EQ(schedule.wait(0), 17);
    // The tick at 16.7 ms took 40 ms: the refreshes at 33.3 and 50 ms are gone.
    EXPECT_EQ(schedule.wait(0.0567), 10) << "to the refresh at 66.7 ms";
    EXPECT_EQ(schedule.wait(0.0667), 17);
}

}  // namespace
}  // namespace qze::app
