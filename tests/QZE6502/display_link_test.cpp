// The display link: ticks at the screen's refresh rate, and a slow tick
// skips refreshes rather than catching up.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "QZE6502/DisplayLink.h"
#include "tests/QZE6502/app_test.h"

namespace qze::app {
namespace {

TEST(DisplayLink, TicksKeepTheScreensRate) {
    struct Case {
        double screenHz;  // as the screen tells it
        double hz;        // the link's rate
        long ns;          // between two ticks
    };
    const Case cases[] = {{60, 60, 16'666'667}, {59.94, 59.94, 16'683'350}, {144, 144, 6'944'444},
                          {75, 75, 13'333'333}, {20, 20, 50'000'000},       {19.9, 60, 16'666'667},
                          {1000, 1000, 1'000'000}, {1001, 60, 16'666'667}, {0, 60, 16'666'667}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screenHz);
        EXPECT_DOUBLE_EQ(DisplayLink::linkRate(c.screenHz), c.hz);
        const timespec period = DisplayLink::period(c.screenHz);
        EXPECT_EQ(period.tv_sec, 0);
        EXPECT_EQ(period.tv_nsec, c.ns) << "not a whole-millisecond rate";
    }
}

// Ticks go on until the link stops; a tick that took long is followed by
// one tick, not by one for each refresh it ran past.
TEST(DisplayLink, TicksComeUntilItStopsAndASlowOneSkipsTheRefreshesItMissed) {
    test::ensureQtApp();
    int ticks = 0;
    DisplayLink link([&] { ++ticks; });
    link.setRate(60);
    EXPECT_FALSE(link.isActive());
    link.start();
    EXPECT_TRUE(link.isActive());
    QElapsedTimer waited;
    waited.start();
    while (ticks < 3 && waited.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ASSERT_GE(ticks, 3) << "ticks within five seconds";

    // Six refreshes pass while the main thread is busy.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ticks = 0;
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(ticks, 1) << "not caught up";

    link.stop();
    ticks = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    QCoreApplication::processEvents();
    EXPECT_EQ(ticks, 0) << "stopped";
}

}  // namespace
}  // namespace qze::app
