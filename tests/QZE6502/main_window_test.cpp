// The main window offscreen: its menus, toolbar, status line, file panels
// and failure alert follow the model; the About panel's texts.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QAbstractItemView>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include "QZE6502/About.h"
#include "QZE6502/ContentView.h"
#include "QZE6502/MachineCommands.h"
#include "QZEKit/CommandKeyMap.h"
#include "tests/QZE6502/app_test.h"

namespace qze::app {
namespace {

using test::TempFolder;
using test::World;

// The view works on the emulator by reference, so emulator is declared before it and destroyed
// after it. The view's callback captures this, so a Window must not be moved or copied. It records
// the ids of the windows asked for, in order, instead of opening them.
struct Window {
    explicit Window(World& world, const std::string& extra = "", const std::string& cpu = "w65c02s",
                    const test::Program& program = test::loopProgram) {
        // Qt needs its application object before a widget can be made.
        test::ensureQtApp();
        emulator = world.start(test::writeMachine(world.dir, "m", cpu, program, extra));
        view = std::make_unique<ContentView>(*emulator, [this](const QString& id) { opened.push_back(id); });
    }
    QAction* menu(const char* name) const { return view->commands()->action(name); }
    QAction* tool(const char* name) const { return view->toolbarAction(name); }

    std::unique_ptr<Emulator> emulator;
    std::unique_ptr<ContentView> view;
    std::vector<QString> opened;
};

TEST(MainWindow, MenusAndToolbarFollowAPlainMachine) {
    World world;
    Window w(world);
    Emulator& e = *w.emulator;
    ASSERT_TRUE(e.powered.get()) << e.failure.get().value_or("");
    EXPECT_EQ(w.view->windowTitle().toStdString(), "Quezal Emulator \u2014 m");
    EXPECT_EQ(w.menu("menu-power")->text(), "Power Off");
    EXPECT_TRUE(w.menu("menu-reset")->isEnabled());
    EXPECT_FALSE(w.menu("menu-break")->isEnabled()) << "a 6502-family machine has no Break";
    // Each of these needs something this machine lacks or has not been given, so they are all off
    // although the power is on.
    for (const char* name : {"menu-insert-sd", "menu-save-sd", "menu-save-sd-as", "menu-protect-sd", "menu-eject-sd",
                             "menu-catalog-sd", "menu-fresh-card", "menu-panel", "menu-load-roms", "menu-start-iie",
                             "menu-control-reset", "menu-drive1-insert", "menu-drive2-eject"})
        EXPECT_FALSE(w.menu(name)->isEnabled()) << name;
    EXPECT_FALSE(w.tool("tb-sd")->isEnabled()) << "no SD slot";
    EXPECT_FALSE(w.tool("tb-eject")->isVisible());
    EXPECT_EQ(w.view->commands()->menu("menu-drive2-menu")->title(), "Drive 2");
    EXPECT_EQ(w.view->commands()->menu("menu-clock")->actions()[0]->text(), "1.02 MHz");
    auto* clock = w.view->findChild<QComboBox*>("tb-clock");
    // The picker and the clock menu list the same rates in the same order: 1.02 MHz, native, Max.
    // That is why index 2 stands for Max in both below.
    ASSERT_EQ(clock->count(), 3);
    EXPECT_EQ(clock->itemText(1), "Native (1.02 MHz)") << "the toolbar names the native rate, the menu does not";
    EXPECT_EQ(w.view->commands()->menu("menu-clock")->actions()[1]->text(), "Native");
    EXPECT_TRUE(w.view->commands()->menu("menu-clock")->actions()[1]->isChecked());

    // The menu changes only the model's speed. The picker has to follow from there, which shows
    // that the two controls cannot drift apart.
    w.view->commands()->menu("menu-clock")->actions()[2]->trigger();
    EXPECT_EQ(e.speed.get(), kit::Speed::max());
    EXPECT_EQ(clock->currentIndex(), 2);

    w.menu("menu-power")->trigger();
    EXPECT_FALSE(e.powered.get());
    EXPECT_EQ(w.menu("menu-power")->text(), "Power On");
    EXPECT_FALSE(w.menu("menu-reset")->isEnabled());
    EXPECT_FALSE(w.tool("tb-reset")->isEnabled());
    EXPECT_FALSE(w.tool("tb-power")->isChecked());
    // Only the start of the line is compared, as other segments may follow "off".
    EXPECT_EQ(w.view->status().toStdString().rfind("off", 0), 0u);
    EXPECT_TRUE(clock->isEnabled());
    w.tool("tb-power")->trigger();
    EXPECT_TRUE(e.powered.get());

    w.menu("menu-joystick-keys")->trigger();
    EXPECT_TRUE(w.menu("menu-joystick-keys")->isChecked());
    EXPECT_EQ(world.settings.boolValue("joystickKeys"), true) << "kept for the next start";
    w.menu("menu-crt")->trigger();
    // The check mark is compared with the model rather than with a fixed value, so the test does
    // not depend on how crt starts out.
    EXPECT_EQ(w.menu("menu-crt")->isChecked(), e.crt.get());

    w.tool("tb-debugger")->trigger();
    w.menu("menu-terminal")->trigger();
    EXPECT_EQ(w.opened, (std::vector<QString>{"debugger", "terminal"}));
}

// The bytes the keys program latched from the USB card, up to the first empty one.
std::string latched(Emulator& e) {
    // Reading stops at a zero byte or after 0x21F, so at most 32 keys come back. The top bit is
    // masked off: 0xC3 reads as 0x43, the letter C.
    std::string keys;
    for (uint16_t at = 0x200; at < 0x220 && e.machine.peek(at); ++at) keys += char(e.machine.peek(at) & 0x7F);
    return keys;
}

TEST(MainWindow, KeysGoBackToTheMachineAfterTheToolbarAndTheMenus) {
    World world;
    Window w(world, test::usbAndVideo, "w65c02s", test::keysProgram);
    Emulator& e = *w.emulator;
    w.view->show();
    // QApplication::focusWidget() gives a widget only while one of the application's windows is
    // active, and type() sends its keys there.
    QApplication::setActiveWindow(w.view.get());
    w.view->screen()->link().stop();  // the test steps the frames
    w.view->screen()->setFocus();
    *world.clockStep = 0.002;  // at Max a frame runs until its time is spent
    // The focus is asked for again at each key, so a key that moved it would send the next one
    // elsewhere. Only lower-case letters work: 'c' is two past 'a' and becomes Qt::Key_C. The
    // frames afterwards give the program time to latch the keys.
    auto type = [&](const char* keys) {
        // Where the keyboard's keys go: the window's focus.
        for (const char* k = keys; *k; ++k)
            QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(Qt::Key_A + (*k - 'a')));
        test::runFrames(e, world, 20);
    };

    auto* clock = w.view->findChild<QComboBox*>("tb-clock");
    QTest::mouseClick(clock, Qt::LeftButton);
    QAbstractItemView* list = clock->view();
    ASSERT_TRUE(list->isVisible()) << "the click opened the picker";
    // While the list is open it takes the keys. End goes to the last entry, which is Max, and
    // Return picks it and closes the list.
    QTest::keyClick(list, Qt::Key_End);
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_FALSE(list->isVisible());
    EXPECT_EQ(e.speed.get(), kit::Speed::max());
    // A combo box with the focus searches its entries by the letters typed, so the speed is
    // checked as well as the latched keys.
    type("cls");
    EXPECT_EQ(latched(e), "CLS");
    EXPECT_EQ(e.speed.get(), kit::Speed::max()) << "the picker took none of the keys";

    // A control elsewhere had the keys: a toolbar button or a menu item gives them back.
    struct Case {
        QAction* action;
        const char* keys;
    };
    const Case cases[] = {{w.tool("tb-debugger"), "dir"}, {w.menu("menu-joystick-keys"), "run"}};
    std::string wanted = "CLS";
    for (const Case& c : cases) {
        clock->setFocusPolicy(Qt::StrongFocus);
        // Each case begins with the focus in the picker, so the letters can reach the machine only
        // if the action has moved the focus back to the screen.
        clock->setFocus();
        c.action->trigger();
        type(c.keys);
        // The program keeps what it latched before, so the wanted text grows: CLS, then CLSDIR,
        // then CLSDIRRUN.
        EXPECT_EQ(latched(e), wanted += QString(c.keys).toUpper().toStdString()) << c.action->objectName().toStdString();
    }
    EXPECT_EQ(e.speed.get(), kit::Speed::max());
}

TEST(MainWindow, MenuChordsTakeNoControlLetterAndNoTwoAreAlike) {
    World world;
    Window w(world);
    std::map<QString, QString> chords;  // as the menus show them, to the item
    for (QAction* item : w.view->findChildren<QAction*>()) {
        // Toolbar actions are children of the view too and are passed over by their name. Items
        // without a shortcut have to be skipped before shortcut()[0] is read.
        if (item->shortcut().isEmpty() || !item->objectName().startsWith("menu-")) continue;
        const QString chord = item->shortcut().toString(QKeySequence::NativeText);
        EXPECT_FALSE(chords.count(chord)) << chord.toStdString() << " twice";
        chords[chord] = item->objectName();
        EXPECT_EQ(item->shortcutContext(), Qt::ApplicationShortcut) << "from every window: " << chord.toStdString();
        const QKeyCombination key = item->shortcut()[0];
        // The modifiers are compared for equality, so only Control with a letter and nothing else
        // is refused. Ctrl+Shift+O passes.
        EXPECT_FALSE(key.key() >= Qt::Key_A && key.key() <= Qt::Key_Z &&
                     key.keyboardModifiers() == Qt::ControlModifier)
            << chord.toStdString() << " would take a Control letter from the machine";
    }
    // The chords the settings window names as the application's own are on the menus.
    for (const kit::AppShortcut& row : kit::CommandKeyMap::appShortcuts()) {
        // A row with " others" in it sums up several chords and has no single menu item to be
        // matched with.
        if (row.keys.find(" others") == std::string::npos) {
            EXPECT_TRUE(chords.count(QString::fromStdString(row.keys))) << row.keys;
        }
    }
    for (char letter : std::string("oprsjtdfk"))
        EXPECT_TRUE(chords.count(QString::fromStdString(kit::CommandChord(letter, true).description()))) << letter;
    // Command is shown as Ctrl+Shift, and Shift-Command as Ctrl+Alt+Shift, which keeps plain
    // Control free for the machine. The letter O shows the pair: one inserts a card, the other
    // opens a machine.
    EXPECT_EQ(chords.at("Ctrl+Alt+Shift+F"), "menu-panel");
    EXPECT_EQ(chords.at("Ctrl+Shift+O"), "menu-insert-sd");
    EXPECT_EQ(chords.at("Ctrl+Alt+Shift+O"), "menu-open-machine");
    EXPECT_EQ(chords.size(), 18u) << "nine chords of Command, nine of Shift-Command";
}

TEST(MainWindow, TheSdCardGoesInThroughItsPanelAndShowsInTheStatusLine) {
    World world;
    Window w(world, "sd C100-C17F\n");
    Emulator& e = *w.emulator;
    ASSERT_TRUE(e.powered.get()) << e.failure.get().value_or("");
    EXPECT_TRUE(w.menu("menu-insert-sd")->isEnabled());
    EXPECT_TRUE(w.menu("menu-catalog-sd")->isEnabled()) << "a 6502-family machine with a slot";
    EXPECT_FALSE(w.menu("menu-save-sd")->isEnabled()) << "no card yet";
    // The card is an image of 64 blocks of 512 bytes, 32,768 in all.
    const std::string card = world.dir.write("card.img", std::string(64 * 512, '\xE5'));
    // The answer is queued before the button is pressed, for the panel takes it as soon as it
    // opens.
    world.dialogs->openAnswers.push_back({card});
    w.tool("tb-sd")->trigger();
    // The trigger only raises choosingCard. The panel itself comes up from the event loop, so
    // nothing is inserted until processEvents runs.
    EXPECT_TRUE(e.choosingCard.get());
    QApplication::processEvents();
    EXPECT_FALSE(e.choosingCard.get()) << "the panel closed";
    ASSERT_EQ(world.dialogs->openPanels.size(), 1u);
    EXPECT_FALSE(world.dialogs->openPanels[0].several);
    EXPECT_EQ(e.sdName.get(), "card.img") << e.failure.get().value_or("");
    EXPECT_TRUE(w.tool("tb-eject")->isVisible());
    for (const char* name : {"menu-save-sd", "menu-save-sd-as", "menu-protect-sd", "menu-eject-sd"})
        EXPECT_TRUE(w.menu(name)->isEnabled()) << name;

    w.menu("menu-protect-sd")->trigger();
    EXPECT_TRUE(e.sdProtected.get());
    EXPECT_TRUE(w.menu("menu-protect-sd")->isChecked());
    // These values are set on the model by hand and the line is read before another frame is
    // stepped, so it shows each segment without the machine having to be busy or halted.
    e.sdBusy.set(true);
    e.measuredHz.set(1'020'484);
    e.halted.set(true);
    EXPECT_EQ(w.view->status().toStdString(),
              "1.02 MHz \u00B7 SD: card.img (protected) \u25CF \u00B7 halted");

    w.menu("menu-eject-sd")->trigger();
    EXPECT_FALSE(e.sdName->has_value());
    EXPECT_FALSE(w.tool("tb-eject")->isVisible());
    EXPECT_FALSE(w.menu("menu-save-sd")->isEnabled());
}

TEST(MainWindow, StatusLineSegments) {
    World world;
    test::ensureQtApp();
    auto e = world.start(test::writeMachine(world.dir, "m", "w65c02s", test::loopProgram, ""));
    struct Case {
        bool powered;
        std::optional<std::string> card;
        bool protect, busy;
        std::optional<std::string> note;
        bool halted;
        std::string line;
    };
    // With the power off the rate gives way to "off" and halted is not shown, though it is set;
    // the card and its protection stay. The last case gives the order: rate, card with its busy
    // dot, note, halted.
    const Case cases[] = {
        {true, std::nullopt, false, false, std::nullopt, false, "2.00 MHz"},
        {false, "games.img", true, false, std::nullopt, true, "off \u00B7 SD: games.img (protected)"},
        {true, "q.img", false, true, "looking", true, "2.00 MHz \u00B7 SD: q.img \u25CF \u00B7 looking \u00B7 halted"},
    };
    for (const Case& c : cases) {
        e->powered.set(c.powered);
        e->measuredHz.set(2e6);
        e->sdName.set(c.card);
        e->sdProtected.set(c.protect);
        e->sdBusy.set(c.busy);
        e->cardNote.set(c.note);
        e->halted.set(c.halted);
        EXPECT_EQ(statusLine(*e), c.line);
    }

    // The speed in a unit that reads, at a few Hz as at a few MHz.
    struct Speed {
        double hz;
        const char* shown;
    };
    e->sdName.set(std::nullopt);
    e->cardNote.set(std::nullopt);
    e->halted.set(false);
    e->powered.set(true);
    // The unit is chosen by the rounded figure, not the raw one. 999.994 still prints as 999.99
    // Hz, but 999.995 would round to 1000.00 Hz and so becomes 1.00 kHz; 999,994 and 999,995 do
    // the same between kHz and MHz. MHz is the largest unit, so 157,320,000 stays in it.
    for (const Speed& s : {Speed{0, "0.00 Hz"}, Speed{0.5, "0.50 Hz"}, Speed{1.5, "1.50 Hz"}, Speed{2, "2.00 Hz"},
                           Speed{999, "999.00 Hz"}, Speed{999.994, "999.99 Hz"}, Speed{999.995, "1.00 kHz"},
                           Speed{1'000, "1.00 kHz"}, Speed{1'001, "1.00 kHz"}, Speed{4'999, "5.00 kHz"},
                           Speed{999'994, "999.99 kHz"}, Speed{999'995, "1.00 MHz"}, Speed{999'999, "1.00 MHz"},
                           Speed{1'000'000, "1.00 MHz"}, Speed{1'000'001, "1.00 MHz"},
                           Speed{1'020'484, "1.02 MHz"}, Speed{157'320'000, "157.32 MHz"}}) {
        e->measuredHz.set(s.hz);
        EXPECT_EQ(statusLine(*e), s.shown) << s.hz;
    }
}

TEST(MainWindow, AFailureComesUpInAnAlertAndOkClearsIt) {
    World world;
    Window w(world);
    Emulator& e = *w.emulator;
    // One answer for each alert, both the index of the only button, OK.
    world.dialogs->answers = {0, 0};
    // The second failure arrives while the first is shown.
    world.dialogs->onAsk = [&](const Alert& alert) {
        // The hook runs for the second alert too. Without this condition it would set a failure
        // each time one was answered, and the alerts would not end.
        if (alert.message == "first") e.failure.set("second");
    };
    e.failure.set("first");
    // Alerts are shown from the event loop, not from within set(). This one call has to deal with
    // both, as clearing the first must not wipe out the second.
    QApplication::processEvents();
    ASSERT_EQ(world.dialogs->alerts.size(), 2u);
    EXPECT_EQ(world.dialogs->alerts[0].message, "first");
    EXPECT_EQ(world.dialogs->alerts[0].buttons, std::vector<std::string>{"OK"});
    EXPECT_EQ(world.dialogs->alerts[1].message, "second");
    EXPECT_FALSE(e.failure->has_value());
}

// The desktop's own alert: a file name wider than the alert wraps inside it,
// message and informative text alike, and no letter of it is lost.
TEST(MainWindow, TheAlertWrapsAVeryLongNameInsideItsEdges) {
    test::ensureQtApp();
    // The name has no blank in 300 letters, so wrapping at words alone would not keep it inside
    // the alert.
    const std::string name = std::string(300, 'n') + ".po";
    const Alert alert{"Cannot save the disk as " + name + ": it is in drive 2 already",
                      "A file with the same name already exists in " + std::string(200, 'f') + ".",
                      {"OK"},
                      Alert::Style::warning};
    bool seen = false;
    // ask() does not return until the alert is closed, so the checks are queued beforehand and run
    // inside the alert's own event loop.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_TRUE(box);
        seen = true;
        const QRect screen = box->screen()->availableGeometry();
        EXPECT_LE(box->frameGeometry().width(), screen.width());
        // These are the names Qt gives the two labels inside a QMessageBox.
        for (const char* part : {"qt_msgbox_label", "qt_msgbox_informativelabel"}) {
            SCOPED_TRACE(part);
            auto* label = box->findChild<QLabel*>(part);
            ASSERT_TRUE(label);
            // The minimum width of a wrapped label is that of its longest piece that cannot be
            // broken, so this fails if a part of the name has no place to break.
            EXPECT_LE(label->minimumSizeHint().width(), label->width()) << "nothing runs off the edge";
            EXPECT_LE(label->geometry().right(), box->width());
        }
        // U+200B is a space of no width that allows a line break. Such marks are taken out before
        // the comparison, which leaves the text as it was given.
        EXPECT_EQ(box->text().remove(QChar(0x200B)).toStdString(), alert.message);
        EXPECT_EQ(box->informativeText().remove(QChar(0x200B)).toStdString(), alert.informative);
        // The click ends the alert's event loop. Without it ask() would wait for ever; with it
        // ask() returns 0, the button's index.
        box->buttons().front()->click();
    });
    QtDialogs dialogs;
    EXPECT_EQ(dialogs.ask(alert), 0);
    EXPECT_TRUE(seen);
}

// The desktop's save panel gives the name back without a question of its own:
// the application asks before a file is replaced, in the same words however
// the name was typed.
TEST(MainWindow, TheSavePanelLeavesTheReplaceQuestionToTheApplication) {
    test::ensureQtApp();
    TempFolder dir;
    const std::filesystem::path taken = dir.write("taken.po", "old");
    std::vector<QString> questions;
    // A question of the panel's would come up once it takes the name: kept, and answered yes.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // While the save panel itself is the active window the cast gives null and the timer does
        // nothing.
        if (!box) return;
        questions.push_back(box->text());
        for (QAbstractButton* button : box->buttons())
            if (box->buttonRole(button) == QMessageBox::YesRole) button->click();
    });
    // The timer has to run before saveFile() blocks. It then fires every 10 ms in the panel's
    // event loop, so a question would be answered and could not hang the test.
    watch.start(10);
    QTimer::singleShot(0, [&] {
        auto* panel = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_TRUE(panel);
        // The field is found by the name it has in Qt's own file dialog, so the panel has to be
        // that one and not the platform's.
        auto* name = panel->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_TRUE(name);
        name->setText("taken.po");
        QTest::keyClick(name, Qt::Key_Return);
    });
    QtDialogs dialogs;
    // The name typed replaces the suggested disk.po, and as it was typed without a folder it is
    // taken to lie in the one the panel opened on.
    EXPECT_EQ(dialogs.saveFile({"disk.po", {{"po disk image", {"po"}}}, dir.path()}), taken);
    // GoogleTest evaluates the message only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(questions.empty()) << questions.front().toStdString();
}

TEST(MainWindow, StartAtLockIsShownDisabledWithTheReason) {
    World world;
    auto e = test::startQz1(world);
    ASSERT_TRUE(e->powered.get()) << e->failure.get().value_or("");
    ContentView view(*e, [](const QString&) {});
    QAction* reset = view.commands()->action("menu-reset");
    EXPECT_TRUE(reset->isEnabled());
    EXPECT_TRUE(view.toolbarAction("tb-reset")->isEnabled());
    EXPECT_TRUE(view.commands()->action("menu-panel")->isEnabled()) << "the QZ-1 has a console card";
    // The switches are published as one value, so they are copied, changed and set again as a
    // whole; the other switches keep their positions.
    PanelSwitches locked = e->panel.get();
    locked.locked = true;
    e->panel.set(locked);
    // The view is looked at only after a frame step has run with the key switch turned.
    test::runFrames(*e, world, 1);
    EXPECT_FALSE(reset->isEnabled());
    EXPECT_EQ(reset->toolTip(), "The key switch is at LOCK: START does nothing until it turns back to RUN.");
    EXPECT_FALSE(view.toolbarAction("tb-reset")->isEnabled());
    EXPECT_EQ(view.toolbarAction("tb-reset")->toolTip(), reset->toolTip());
}

TEST(MainWindow, FreshQzdosCardOnlyForTheKitFromTheApplication) {
    World world;
    auto e = test::startQz1(world);
    ContentView view(*e, [](const QString&) {});
    EXPECT_FALSE(view.commands()->action("menu-fresh-card")->isEnabled());
    // The view is never shown here, so isVisible() would be false for the lamp in any case.
    // isVisibleTo() asks whether it would show if the view did.
    EXPECT_FALSE(view.findChild<CapsLamp*>("caps-lamp")->isVisibleTo(&view)) << "no W65C816S";
}

TEST(About, NamesCreditsLinkAndVersion) {
    using Info = kit::AppVersion::Info;
    struct Case {
        Info info;
        std::string name, credits;
        std::optional<std::string> link, appVersion, version;
    };
    const std::string site = "https://example.org/qze";
    const Case cases[] = {
        {{}, "Quezal Emulator", "", std::nullopt, std::nullopt, std::nullopt},
        {{{"CFBundleDisplayName", 3LL}, {"NSHumanReadableCopyright", std::string("(c) us, " + site)}},
         "Quezal Emulator", "(c) us, " + site, site, std::nullopt, std::nullopt},
        {{{"CFBundleDisplayName", std::string("QZE")}, {"NSHumanReadableCopyright", std::string(site + " and more")}},
         "QZE", site + " and more", std::nullopt, std::nullopt, std::nullopt},
        {{{"CFBundleShortVersionString", std::string("1.2")}, {"CFBundleVersion", std::string("45")},
          {"QZEPrerelease", std::string("beta 3")}},
         "Quezal Emulator", "", std::nullopt, "1.2 beta 3", "45"},
    };
    for (const Case& c : cases) {
        AboutContent about = aboutContent(c.info);
        EXPECT_EQ(about.name, c.name);
        EXPECT_EQ(about.credits, c.credits);
        EXPECT_EQ(about.link, c.link) << c.credits;
        if (c.link) {
            // The link's place is an offset into the credits. After "(c) us, " it starts at 8,
            // which is the length of the credits less that of the link.
            EXPECT_EQ(about.linkAt, about.credits.size() - c.link->size());
        }
        EXPECT_EQ(about.applicationVersion, c.appVersion);
        EXPECT_EQ(about.version, c.version);
    }
    EXPECT_EQ(appDisplayName(), "Quezal Emulator");
    test::ensureQtApp();
    World world;
    Window w(world);
    EXPECT_EQ(w.menu("menu-about")->text(), "About Quezal Emulator");
}

}  // namespace
}  // namespace qze::app
