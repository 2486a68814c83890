// The tool windows as the application opens them by identifier: one
// instance each, titled, and closing one only hides it; a hidden panel
// stops the lamp sampling and a hidden terminal gives back the serial slot.
#include <gtest/gtest.h>

#include "QZE6502/PanelWindow.h"
#include "QZE6502/QuezalEmulatorApp.h"
#include "QZE6502/SettingsView.h"
#include "QZE6502/TerminalWindow.h"
#include "tests/QZE6502/app_test.h"

namespace qze::app {
namespace {

TEST(ToolWindows, OpenOnceByIdentifierAndHideOnClose) {
    test::ensureQtApp();
    test::World world;
    world.env["QZE_MACHINE"] = test::writeMachine(world.dir, "m", "w65c02s", test::loopProgram, "console C200-C27F\n");
    QuezalEmulatorApp app(world.host());
    Emulator& e = app.emulator();
    ASSERT_TRUE(e.powered.get()) << e.failure.get().value_or("");

    struct Case {
        const char* id;
        const char* title;
    };
    for (const Case& c : {Case{"terminal", "Serial Terminal — COM1"}, Case{"panel", "Front Panel"},
                          Case{"settings", "Settings"}}) {
        QWidget* window = app.openWindow(c.id);
        ASSERT_NE(window, nullptr) << c.id;
        EXPECT_TRUE(window->isWindow() && window->isVisible()) << c.id;
        EXPECT_EQ(window->windowTitle(), c.title);
        window->close();
        EXPECT_FALSE(window->isVisible()) << c.id;
        EXPECT_EQ(app.openWindow(c.id), window) << "one instance: " << c.id;
    }
    EXPECT_TRUE(qobject_cast<TerminalWindow*>(app.openWindow("terminal")));
    EXPECT_TRUE(qobject_cast<SettingsView*>(app.openWindow("settings")));

    QWidget* panel = app.openWindow("panel");
    EXPECT_TRUE(qobject_cast<PanelWindow*>(panel));
    EXPECT_TRUE(e.lamps.wanted);
    panel->close();
    EXPECT_FALSE(e.lamps.wanted);

    app.openWindow("terminal")->close();
    EXPECT_FALSE(e.onSerial) << "the hidden terminal gave back its slot";
}

}  // namespace
}  // namespace qze::app
