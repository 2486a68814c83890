// A second instance of the built program on a display, while the first
// holds the folder: it says so in a dialog, and SIGTERM ends it there as it
// ends the first.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <QGuiApplication>

#include "tests/QZE6502/app_test.h"

namespace qze::app {
namespace {

namespace fs = std::filesystem;

TEST(SecondInstance, ItsAlreadyRunningDialogEndsOnSigtermAsTheFirstDoes) {
    test::ensureDisplayApp();
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "no X display here (run the tests under xvfb-run)";
    test::World world;
    std::vector<std::string> env = test::programEnvironment(world);
    std::vector<std::string> offscreen = env;
    offscreen.push_back("QT_QPA_PLATFORM=offscreen");
    test::AppProcess first(offscreen, world.dir.file("first.log"));
    ASSERT_GT(first.pid, 0);
    const fs::path lock = fs::path(world.dir.file("support")) / ".lock";
    for (int i = 0; i < 600 && !fs::exists(lock); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(lock)) << test::readFile(world.dir.file("first.log"));

    env.push_back("QT_QPA_PLATFORM=xcb");
    // On X, libxkbcommon strndup()s names that end where X's reply ends: sound
    // C, which AddressSanitizer's strict string checks take for an overflow.
    for (std::string& v : env)
        if (v.starts_with("ASAN_OPTIONS=")) v += ":strict_string_checks=0";
    test::AppProcess second(env, world.dir.file("second.log"));
    ASSERT_GT(second.pid, 0);
    for (int i = 0; i < 600 && test::readFile(world.dir.file("second.log")).find("already running") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_NE(test::readFile(world.dir.file("second.log")).find("already running"), std::string::npos)
        << test::readFile(world.dir.file("second.log"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // its dialog comes up
    ASSERT_EQ(kill(second.pid, SIGTERM), 0);
    EXPECT_EQ(second.wait(20), 1) << "the dialog ends, and the program with it";

    ASSERT_EQ(kill(first.pid, SIGTERM), 0);
    EXPECT_EQ(first.wait(), 0) << "the first ran on: " << test::readFile(world.dir.file("first.log"));
}

}  // namespace
}  // namespace qze::app
