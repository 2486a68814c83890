// The tool windows as the application opens them by identifier: one
// instance each, titled, and closing one only hides it; a hidden panel
// stops the lamp sampling and a hidden terminal gives back the serial slot;
// the application's chords work from each of them.
#include <gtest/gtest.h>

#include <filesystem>

#include <QApplication>
#include <QFontDatabase>
#include <QLineEdit>
#include <QProcess>
#include <QTest>

#include "QZE6502/DebuggerLook.h"
#include "QZE6502/DebuggerWindow.h"
#include "QZE6502/PanelWindow.h"
#include "QZE6502/QuezalEmulatorApp.h"
#include "QZE6502/SettingsView.h"
#include "QZE6502/TerminalWindow.h"
#include "QZE6502/ToolLook.h"
#include "tests/QZE6502/app_test.h"

namespace qze::app {
namespace {

// Each round of the loop ends by opening the window again, so all three are open when it finishes.
// The later checks reuse those same instances.
TEST(ToolWindows, OpenOnceByIdentifierAndHideOnClose) {
    test::ensureQtApp();
    test::World world;
    // The environment is filled in before the application is built, because the machine must
    // already be powered when the constructor returns.
    world.env["QZE_MACHINE"] = test::writeMachine(world.dir, "m", "w65c02s", test::loopProgram, "console C200-C27F\n");
    QuezalEmulatorApp app(world.host());
    Emulator& e = app.emulator();
    ASSERT_TRUE(e.powered.get()) << e.failure.get().value_or("");

    struct Case {
        const char* id;
        const char* title;
    };
    for (const Case& c : {Case{"terminal", "Serial Terminal — 6821 PIA"}, Case{"panel", "Front Panel"},
                          Case{"settings", "Settings"}}) {
        QWidget* window = app.openWindow(c.id);
        ASSERT_NE(window, nullptr) << c.id;
        EXPECT_TRUE(window->isWindow() && window->isVisible()) << c.id;
        EXPECT_EQ(window->windowTitle(), c.title);
        window->close();
        EXPECT_FALSE(window->isVisible()) << c.id;
        // Comparing pointers shows that close() hid the window and kept it alive; a rebuilt window
        // could pass the title check just as well.
        EXPECT_EQ(app.openWindow(c.id), window) << "one instance: " << c.id;
    }
    EXPECT_TRUE(qobject_cast<TerminalWindow*>(app.openWindow("terminal")));
    EXPECT_TRUE(qobject_cast<SettingsView*>(app.openWindow("settings")));

    QWidget* panel = app.openWindow("panel");
    EXPECT_TRUE(qobject_cast<PanelWindow*>(panel));
    EXPECT_TRUE(e.lamps.wanted);
    panel->close();
    // The panel still exists here, so the lamp flag has to follow whether it is visible; clearing
    // it in a destructor would come too late.
    EXPECT_FALSE(e.lamps.wanted);

    app.openWindow("terminal")->close();
    EXPECT_FALSE(e.onSerial) << "the hidden terminal gave back its slot";
}

// The steps build on one another: windows opened early stay open, and later steps press keys in
// them or check that they are still there.
TEST(ToolWindows, TheApplicationsChordsWorkFromEveryWindow) {
    test::ensureQtApp();
    test::World world;
    world.env["QZE_MACHINE"] = test::writeMachine(world.dir, "m", "w65c02s", test::loopProgram, "console C200-C27F\n");
    world.env["QZE_SUPPORT_DIR"] = world.dir.file("support");
    QuezalEmulatorApp app(world.host());
    // Shift is already part of the plain chord, so the shifted one adds Alt: Ctrl+Shift+F becomes
    // Ctrl+Shift+Alt+F.
    const auto command = Qt::ControlModifier | Qt::ShiftModifier, shiftCommand = command | Qt::AltModifier;
    // The chord goes to whatever has the keys in the window, as a user's would.
    auto press = [](QWidget* window, Qt::Key key, Qt::KeyboardModifiers modifiers) {
        // Qt matches a window's shortcuts only while that window is active, so it is activated
        // before the key is sent.
        QApplication::setActiveWindow(window);
        QWidget* keys = window->focusWidget() ? window->focusWidget() : window;
        QTest::keyClick(keys, key, modifiers);
    };
    // Looks the window up without openWindow, which would show it and make the check pass by
    // itself. A window not yet created counts as not shown.
    auto shown = [](const char* id) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == id) return w->isVisible();
        return false;
    };

    QWidget* terminal = app.openWindow("terminal");
    ASSERT_TRUE(qobject_cast<TerminalTextView*>(terminal->focusWidget())) << "typing goes to the terminal";
    press(terminal, Qt::Key_F, shiftCommand);
    EXPECT_TRUE(shown("panel")) << "Front Panel from the terminal";

    QWidget* debugger = app.openWindow("debugger");
    // A line edit handles key presses itself, so this shows that the chord gets past a text field.
    debugger->findChild<QLineEdit*>("dbg-listing-field")->setFocus();
    press(debugger, Qt::Key_Comma, command);
    EXPECT_TRUE(shown("settings")) << "Settings from the debugger's address field";

    press(app.openWindow("settings"), Qt::Key_P, shiftCommand);
    EXPECT_FALSE(app.emulator().powered.get()) << "Power Off from the settings";

    QWidget* panel = app.openWindow("panel");
    press(panel, Qt::Key_W, command);
    EXPECT_FALSE(panel->isVisible()) << "Close closes the panel, the window in front";
    // The debugger has been open since the second step; it must survive a Close meant for the
    // panel.
    EXPECT_TRUE(shown("debugger"));

    press(terminal, Qt::Key_M, command);
    EXPECT_TRUE(terminal->isMinimized()) << "Minimize from the terminal";
}

}  // namespace
}  // namespace qze::app

namespace qze::app {
namespace {

// A desktop without a fixed-pitch face answers the monospaced font's name
// with a proportional one; the debugger's columns then take the face the
// application carries. That host is this test run again in a program of
// its own, its fonts the sans face alone.
TEST(ToolWindows, TheDebuggersColumnsStayInAFixedPitchFaceOnAHostWithoutOne) {
    test::ensureQtApp();
    // The variable marks the second run. That run makes the font checks and returns, or it would
    // start yet another copy of itself.
    if (std::getenv("QZE_TEST_FONTCONFIG")) {
        const QFontMetricsF desktop(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        // If i and M were equally wide, the font setup did not take hold and the checks below
        // would prove nothing.
        ASSERT_NE(desktop.horizontalAdvance('i'), desktop.horizontalAdvance('M')) << "the host played";
        test::World world;
        auto e = world.start(test::writeMachine(world.dir, "m", "w65c02s", test::loopProgram, ""));
        DebuggerWindow window(*e);
        auto* rows = window.findChild<QWidget*>("dbg-disasm")->findChild<look::TextRows*>();
        ASSERT_TRUE(rows);
        const QFontMetricsF metrics = rows->fontMetrics();
        EXPECT_EQ(metrics.horizontalAdvance("iiii"), metrics.horizontalAdvance("MMMM"));
        EXPECT_EQ(metrics.horizontalAdvance("F000"), metrics.horizontalAdvance("1111"));
        return;
    }
    test::World world;
    namespace fs = std::filesystem;
    fs::create_directory(world.dir / "faces");
    fs::copy_file(fs::path(QZE_TEST_FONTS).parent_path() / "faces/DejaVuSans.ttf", world.dir / "faces/DejaVuSans.ttf");
    // The configuration names one directory and includes no other, so the sans face is the only
    // one fontconfig can offer. The cache stays in the test's directory too.
    const std::string fonts = world.dir.write(
        "fonts.conf", "<?xml version=\"1.0\"?>\n<fontconfig><dir>" + world.dir.file("faces") + "</dir><cachedir>" +
                          world.dir.file("cache") + "</cachedir></fontconfig>\n");
    QProcess host;
    // The child inherits the whole environment, display settings included, and gains just the one
    // variable.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QZE_TEST_FONTCONFIG", QString::fromStdString(fonts));
    host.setProcessEnvironment(env);
    host.setProcessChannelMode(QProcess::MergedChannels);
    // On Linux /proc/self/exe links to the running binary. The filter, suite name, dot, test name,
    // limits the child to this test.
    host.start(QString::fromStdString(fs::read_symlink("/proc/self/exe").string()),
               {"--gtest_filter=" + QString(testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()) +
                "." + testing::UnitTest::GetInstance()->current_test_info()->name()});
    // This is also false when the program could not start, so the exit status is read only after a
    // real run.
    ASSERT_TRUE(host.waitForFinished(120'000));
    EXPECT_EQ(host.exitStatus(), QProcess::NormalExit);
    // The child's exit code is nonzero when its checks fail; its merged output is then printed
    // here, so the reason shows in the parent's log.
    EXPECT_EQ(host.exitCode(), 0) << host.readAll().toStdString();
}

}  // namespace
}  // namespace qze::app
