// The whole application: started offscreen with its own support folder, a
// machine opened, frames run, keys typed, the screen read, and a clean quit;
// then the built program itself under SIGTERM and against a second instance.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <QAccessible>
#include <QApplication>
#include <QTest>

#include "QZE6502/QuezalEmulatorApp.h"
#include "QZE6502/ScreenView.h"
#include "tests/QZE6502/app_test.h"
#include "tests/support/built_card.h"
#include "tests/support/frame_text.h"

namespace qze::app {
namespace {

namespace fs = std::filesystem;
using test::World;

// The test is the display link, with its own clock, and reads the screen's
// picture as text in the kits' font.
struct ScreenLink {
    World& world;
    ScreenView& screen;
    // Loaded once per link, because rows() decodes with it on each call and the waiting loops call
    // that every frame.
    std::vector<uint8_t> font = emu::test::kit_font();

    // Moves the test's clock on by 1/60 s before each tick, so 60 frames are one second of the
    // world's time however long they really take.
    void frames(int n) {
        for (int i = 0; i < n; ++i) {
            world.advance(1.0 / 60);
            screen.tick();
        }
    }
    std::vector<std::string> rows() const {
        // Blank rows rather than an empty list, so a caller may index rows()[5] before the first
        // picture is there.
        if (screen.picture().isNull()) return std::vector<std::string>(emu::test::KIT_TEXT_ROWS);  // dark
        // The converted image stays in a local because constBits() points into it and must hold
        // until frame_text has read it. RGBX8888 fixes the byte order at R, G, B, X on every host.
        QImage picture = screen.picture().convertToFormat(QImage::Format_RGBX8888);
        return emu::test::kit_text(emu::test::frame_text(picture.constBits(), font));
    }
    // Runs frames until a row passes the test; the row's number, or -1.
    template <class Test>
    int runUntilRow(int most, Test test) {
        // Looks before running a frame, so a row already there is found without moving the clock.
        // A most of 60 gives up to 61 looks.
        for (int i = 0; i <= most; ++i) {
            std::vector<std::string> now = rows();
            // Goes from the top down, so the uppermost of several matching rows is returned.
            for (size_t r = 0; r < now.size(); ++r)
                if (test(now[r])) return int(r);
            frames(1);
        }
        return -1;
    }
};

TEST(Application, StartsOnTheQz1TypesReadsTheScreenAndQuits) {
    test::ensureQtApp();
    World world;
    world.builtKits = true;
    world.env["QZE_MACHINE"] = "qz1";
    world.env["QZE_SUPPORT_DIR"] = world.dir.file("support");
    QuezalEmulatorApp app(world.host());
    EXPECT_EQ(QuezalEmulatorApp::instance(), &app);
    QWidget* main = app.mainWindow();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->objectName(), "main");
    EXPECT_EQ(main->windowTitle().toStdString(), "Quezal Emulator \u2014 QZ-1") << "the version's title of the machine";
    EXPECT_EQ(main->size(), QSize(960, 720));
    EXPECT_TRUE(main->isVisible());
    EXPECT_EQ(app.openWindow("main"), main) << "an open window comes to the front";
    EXPECT_EQ(app.openWindow("nowhere"), nullptr);
    auto* screen = main->findChild<ScreenView*>("screen");
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(screen->link().isActive()) << "the display link drives the frame steps";
    Emulator& e = app.emulator();
    ASSERT_TRUE(e.powered.get()) << e.failure.get().value_or("");
    e.machine.setSwitchRegister(test::quietStart);  // no splash: the BIOS writes to the screen at once
    // The app has already powered the machine by now, so it takes a power cycle for the BIOS to
    // start over with the new switches.
    e.setPower(false);
    e.setPower(true);

    ScreenLink link{world, *screen};
    auto frames = [&](int n) { link.frames(n); };
    auto rows = [&] { return link.rows(); };
    for (int i = 0; i < 60 && rows()[3] != "*"; ++i) frames(1);
    ASSERT_EQ(rows()[3], "*") << "the prompt";
    EXPECT_EQ(rows()[0].rfind("QZ-1 BIOS 1.0", 0), 0u) << rows()[0];

    // Qt gives a widget the keyboard focus only in the active window, so the window is activated
    // before setFocus.
    QApplication::setActiveWindow(main);
    screen->setFocus();
    QTest::keyClicks(screen, "c800");
    QTest::keyClick(screen, Qt::Key_Return);
    // The command stays on row 3 and its answer goes to row 4, so a fresh prompt on row 5 means
    // the answer is complete before it is read.
    for (int i = 0; i < 60 && rows()[5] != "*"; ++i) frames(1);
    EXPECT_EQ(rows()[3].rfind("*C800", 0), 0u) << rows()[3];
    EXPECT_EQ(rows()[4].rfind("C800: ", 0), 0u) << "the monitor's answer, on the screen: " << rows()[4];
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(screen);
    EXPECT_EQ(a->text(QAccessible::Value), "lit");
    EXPECT_EQ(a->text(QAccessible::Name), "The QZ-1's screen");

    EXPECT_FALSE(main->close()) << "closing the main window asks to quit instead";
    EXPECT_FALSE(app.terminated());
    // The quit is still pending when close() returns: terminated() is false before the event loop
    // runs here and true after it.
    QApplication::processEvents();
    EXPECT_TRUE(app.terminated()) << "nothing unsaved: quits without a question";
    EXPECT_FALSE(main->isVisible());
}

TEST(Application, StartsOnTheQz2BootsQzdosFromTheBuiltCardAndQuits) {
    test::ensureQtApp();
    World world;
    world.builtKits = true;
    world.env["QZE_SUPPORT_DIR"] = world.dir.file("support");
    // As the run command starts it: no card named, no network. The card the
    // build made is kept in the support folder and goes into the slot.
    QuezalEmulatorApp app(world.host());
    QWidget* main = app.mainWindow();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->windowTitle().toStdString(), "Quezal Emulator \u2014 QZ-2") << "the QZ-2 is the machine at start";
    auto* screen = main->findChild<ScreenView*>("screen");
    ASSERT_NE(screen, nullptr);
    Emulator& e = app.emulator();
    ASSERT_TRUE(e.powered.get()) << e.failure.get().value_or("");
    // Waits in real time, since the fetch does not hang on the world's clock: 5000 rounds of at
    // least 1 ms, about five seconds or more, with events processed so that its result can arrive.
    for (int i = 0; i < 5000 && e.cardFetching.get(); ++i) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(e.sd) << e.cardNote.get().value_or("");
    EXPECT_EQ(e.sd->url(), fs::path(world.dir.file("support")) / "Cards" / emu::test::built_card_name());
    e.machine.setSwitchRegister(test::quietStart);
    // Starts the machine over now that the card is in the slot and the switches are set.
    e.setPower(false);
    e.setPower(true);

    ScreenLink link{world, *screen};
    // Matches by prefix, so a prompt with a command typed after it counts too.
    auto isPrompt = [](const std::string& row) { return row.starts_with("SD>"); };
    ASSERT_GE(link.runUntilRow(120, isPrompt), 0) << "QZDOS's prompt within two seconds";

    QApplication::setActiveWindow(main);
    screen->setFocus();
    QTest::keyClicks(screen, "ver");
    QTest::keyClick(screen, Qt::Key_Return);
    // Compares the whole row, so the echoed command cannot pass for the answer.
    const int answer = link.runUntilRow(60, [](const std::string& row) { return row == "QZDOS 0.1 (firmware 0.12)"; });
    // At least 1, not 0, because the next check reads the row above the answer.
    ASSERT_GE(answer, 1) << "QZDOS's answer, on the screen";
    EXPECT_EQ(link.rows()[answer - 1].rfind("SD> ver", 0), 0u) << "the command as typed, above it";

    EXPECT_FALSE(main->close()) << "closing the main window asks to quit instead";
    QApplication::processEvents();
    EXPECT_TRUE(app.terminated()) << "nothing unsaved: quits without a question";
}

TEST(Application, TheProgramQuitsCleanlyOnSigtermAndRunsOncePerFolder) {
    World world;
    fs::path support = fs::path(world.dir.path()) / "support";
    // Both processes get this same environment and so the same support folder, which is what makes
    // the second one collide with the first.
    std::vector<std::string> env = test::programEnvironment(world);
    env.push_back("QT_QPA_PLATFORM=offscreen");
    test::AppProcess first(env, world.dir.file("first.log"));
    // kill() below takes 0 or a negative pid as a whole group of processes, so a failed start has
    // to stop the test here.
    ASSERT_GT(first.pid, 0);
    // It holds the folder's lock from start-up on.
    for (int i = 0; i < 600 && !fs::exists(support / ".lock"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The second process may start only once the lock is there; otherwise either of the two could
    // win the folder.
    ASSERT_TRUE(fs::exists(support / ".lock")) << test::readFile(world.dir.file("first.log"));

    test::AppProcess second(env, world.dir.file("second.log"));
    EXPECT_EQ(second.wait(), 1);
    EXPECT_NE(test::readFile(world.dir.file("second.log")).find("already running"), std::string::npos);

    ASSERT_EQ(kill(first.pid, SIGTERM), 0);
    // SIGTERM's default action would end the process with no exit status of its own and leave the
    // lock file behind. Status 0 and the missing lock together show that it ran its own shutdown.
    EXPECT_EQ(first.wait(), 0) << test::readFile(world.dir.file("first.log"));
    EXPECT_FALSE(fs::exists(support / ".lock"));
    EXPECT_EQ(test::readFile(world.dir.file("first.log")).find("Quezal Emulator:"), std::string::npos)
        << "no failure reported: " << test::readFile(world.dir.file("first.log"));
}

}  // namespace
}  // namespace qze::app
