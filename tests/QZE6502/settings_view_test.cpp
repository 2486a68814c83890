// The settings window offscreen: its Keyboard tab lists the assignable
// chords in order, edits the command-key map through the Emulator (which saves
// it), dims the rows while the map is off and restores the defaults.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QApplication>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>

#include "QZE6502/SettingsView.h"
#include "tests/QZE6502/app_test.h"

namespace qze::app {
namespace {

using test::World;
using kit::CommandChord;

// A fresh emulator on a looping program with the settings window open over it. Member order
// matters: destruction runs in reverse, so the view goes before the emulator it was built on, and
// the emulator before the world that started it.
struct Settings {
    World world;
    std::unique_ptr<Emulator> e;
    std::unique_ptr<SettingsView> view;

    Settings() {
        // Qt needs its application object before a widget can be built, so this comes first.
        test::ensureQtApp();
        e = world.start(test::writeMachine(world.dir, "m", "w65c02s", test::loopProgram, ""));
        view = std::make_unique<SettingsView>(*e);
        view->show();
    }
    // Looks a widget up by object name at any depth below the view. A missing one is recorded as a
    // failure but does not stop the test: null comes back, and a caller that uses the result at
    // once would crash.
    template <typename T>
    T* find(const QString& id) {
        T* w = view->findChild<T*>(id);
        EXPECT_NE(w, nullptr) << id.toStdString();
        return w;
    }
    // Reads the stored map from the settings, not the emulator's copy. A map that was never stored
    // reads as empty.
    kit::StringMap saved() { return world.settings.stringMap(kit::CommandKeyMap::mapKey).value_or(kit::StringMap{}); }
};

TEST(SettingsView, ListsTheChordsInOrderAndTheAppsOwn) {
    Settings s;
    auto* tabs = s.find<QTabWidget>("settings-tabs");
    ASSERT_EQ(tabs->count(), 1);
    EXPECT_EQ(tabs->tabText(0), "Keyboard");
    EXPECT_EQ(s.view->size(), QSize(520, 600));

    const std::vector<std::string> order = {
        "Ctrl+Shift+Z", "Ctrl+Alt+Shift+Z", "Ctrl+Shift+Y", "Ctrl+Shift+X", "Ctrl+Shift+C", "Ctrl+Shift+V",
        "Ctrl+Shift+A", "Ctrl+Shift+F",     "Ctrl+Shift+N", "Ctrl+Shift+B", "Ctrl+Shift+D", "Ctrl+Shift+G",
        "Ctrl+Shift+I", "Ctrl+Shift+J",     "Ctrl+Shift+K", "Ctrl+Shift+L", "Ctrl+Shift+P", "Ctrl+Shift+R",
        "Ctrl+Shift+T", "Ctrl+Shift+U"};
    // Fatal on a mismatch, because the loop further down indexes rows() up to order.size().
    ASSERT_EQ(KeyboardSettings::rows().size(), order.size());
    std::vector<std::string> shown;
    // Qt returns children in the order the parents hold them, so this compares the sequence of the
    // row widgets; the main switch is a check box too and is left out.
    for (QCheckBox* box : s.view->findChildren<QCheckBox*>())
        if (box->objectName() != "cmdkeys-on") shown.push_back(box->text().toStdString());
    EXPECT_EQ(shown, order);
    for (size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ(KeyboardSettings::rows()[i].description(), order[i]);

    QComboBox* sends = s.find<QComboBox>("cmdkey-shift-z-sends");
    EXPECT_EQ(sends->count(), 26);
    EXPECT_EQ(sends->itemText(0), "Ctrl+A");
    EXPECT_EQ(sends->currentText(), "Ctrl+Y");
    EXPECT_TRUE(s.find<QCheckBox>("cmdkey-c")->isChecked());
    EXPECT_FALSE(s.find<QCheckBox>("cmdkey-b")->isChecked());
    // The lookup is itself the check: find() fails the test if a row is missing.
    for (const kit::AppShortcut& row : kit::CommandKeyMap::appShortcuts())
        s.find<QWidget>(QString::fromStdString("cmdkey-app-" + row.keys));
    EXPECT_EQ(s.find<QCheckBox>("cmdkeys-on")->text(), "Send Ctrl+Shift shortcuts to the machine as Control keys");
}

TEST(SettingsView, EditsSaveTheMapAtOnce) {
    Settings s;
    Emulator& e = *s.e;
    // Item 0 is Ctrl+A, so 'Q' - 'A' = 16 picks Ctrl+Q.
    s.find<QComboBox>("cmdkey-c-sends")->setCurrentIndex('Q' - 'A');
    EXPECT_EQ(e.commandKeys->machineLetter(CommandChord('c')), 'q') << "Ctrl+Shift+C types Control-Q";
    // Only departures from the standard map are stored: the other chords that are on by default do
    // not appear.
    EXPECT_EQ(s.saved(), (kit::StringMap{{"c", "q"}}));

    // B is off by default; turning it on gives it its own letter, and turning it off again removes
    // the entry instead of storing an "off".
    s.find<QCheckBox>("cmdkey-b")->click();
    EXPECT_EQ(s.saved(), (kit::StringMap{{"b", "b"}, {"c", "q"}}));
    s.find<QCheckBox>("cmdkey-b")->click();
    EXPECT_EQ(s.saved(), (kit::StringMap{{"c", "q"}}));

    // Off: every chord row dims; the app's rows do not.
    s.find<QCheckBox>("cmdkeys-on")->click();
    EXPECT_FALSE(e.commandKeys->on);
    EXPECT_EQ(s.world.settings.boolValue(kit::CommandKeyMap::onKey), false);
    for (const CommandChord& chord : KeyboardSettings::rows()) {
        QString id = QString::fromStdString("cmdkey-" + chord.id());
        EXPECT_FALSE(s.find<QCheckBox>(id)->isEnabled()) << chord.id();
        EXPECT_FALSE(s.find<QComboBox>(id + "-sends")->isEnabled()) << chord.id();
    }
    EXPECT_TRUE(s.find<QWidget>("cmdkey-app-Ctrl+Shift+S")->isEnabled());

    // A change from elsewhere shows at once.
    kit::CommandKeyMap map = e.commandKeys.get();
    // The letter sent comes first, then the chord that sends it: V now types Control-X. This edits
    // a local copy, so nothing changes until set().
    map.setTarget('x', CommandChord('v'));
    e.commandKeys.set(map);
    EXPECT_EQ(s.find<QComboBox>("cmdkey-v-sends")->currentText(), "Ctrl+X");

    // The defaults cover the main switch as well, which is still off here from the step above.
    s.find<QPushButton>("cmdkeys-defaults")->click();
    EXPECT_EQ(e.commandKeys.get(), kit::CommandKeyMap::standard());
    EXPECT_TRUE(s.saved().empty());
    EXPECT_EQ(s.world.settings.boolValue(kit::CommandKeyMap::onKey), true);
    EXPECT_TRUE(s.find<QCheckBox>("cmdkey-c")->isEnabled());
    EXPECT_EQ(s.find<QComboBox>("cmdkey-c-sends")->currentText(), "Ctrl+C");
}

TEST(SettingsView, TheWheelOverAPickerScrollsTheListAndChangesNothing) {
    Settings s;
    // Keyboard focus needs an active window; without this the focus check below would pass for the
    // wrong reason and setFocus() would not take hold.
    QApplication::setActiveWindow(s.view.get());
    QScrollBar* bar = s.view->findChild<QScrollArea*>()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the list is longer than the window";
    auto* sends = s.find<QComboBox>("cmdkey-n-sends");
    test::wheelOver(sends, 2);
    EXPECT_EQ(sends->currentText(), "Ctrl+N");
    EXPECT_EQ(s.e->commandKeys.get(), kit::CommandKeyMap::standard());
    EXPECT_TRUE(s.saved().empty());
    EXPECT_GT(bar->value(), 0) << "the list scrolled";
    EXPECT_FALSE(sends->hasFocus()) << "the wheel gave it no focus";

    // Given the focus, it is the user's to turn.
    sends->setFocus();
    // One step moves the picker one item on, from N to O, and is saved like any other edit.
    test::wheelOver(sends, 1);
    EXPECT_EQ(sends->currentText(), "Ctrl+O");
    EXPECT_EQ(s.saved(), (kit::StringMap{{"n", "o"}}));
}

}  // namespace
}  // namespace qze::app
