// The screen view on Qt's offscreen platform: geometry, keys, mouse, wheel,
// focus, the close guard and what it tells accessibility.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QPaintEvent>
#include <QScreen>
#include <QTest>

#include "QZE6502/ScreenView.h"
#include "tests/QZE6502/app_test.h"

namespace qze::app {
namespace {

using test::World;

// A base class is constructed before the members of the class derived from it, so Screen's window
// finds the Qt application already there.
struct QtFirst {
    QtFirst() { test::ensureQtApp(); }
};

// The order of the members matters: they are destroyed from the last to the first, so the window
// goes, and with it the view that points to the emulator, before the emulator and the world do.
struct Screen : QtFirst {
    World world;
    std::unique_ptr<Emulator> e;
    std::unique_ptr<QMainWindow> window = std::make_unique<QMainWindow>();
    // Owned by the window once it is the central widget, so it is not deleted here.
    ScreenView* view = nullptr;
    std::vector<std::pair<uint8_t, bool>> usb;  // what reached the USB keyboard's send function

    explicit Screen(const test::Program& program = test::echoProgram, const std::string& extra = test::usbAndVideo,
                    const std::string& cpu = "w65c02s") {
        e = world.start(test::writeMachine(world.dir, "echo", cpu, program, extra));
        view = new ScreenView(e.get());
        window->setCentralWidget(view);
        window->resize(960, 720);
        window->show();
        // A widget gets the keyboard focus only in the active window, so the window is activated
        // before setFocus().
        QApplication::setActiveWindow(window.get());
        view->setFocus();
        view->link().stop();  // the test steps the frames
    }
    void press(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) { QTest::keyPress(view, key, mods); }
    // A release sent this way takes effect at once in the tests below, whereas the time-stamped
    // events that play() sends are held back for a refresh or two.
    void release(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) { QTest::keyRelease(view, key, mods); }
    // The set holds USB key codes, in which the letters count up from A at 4: C is 6, D is 7, K is
    // 14 and Q is 20.
    std::set<uint8_t> held() { return e->keyboard().held(); }
};

TEST(ScreenView, ScreenRectangleIsCentredAndSnapped) {
    test::ensureQtApp();
    ScreenView view(nullptr);
    // Here the height is the limit: 700 * 4 / 3 is 933.33, which leaves 13.33 on either side. The
    // edges at 13.33 and 946.67 round to 13 and 947.
    view.resize(960, 700);
    QRectF r = view.screenRect();
    EXPECT_EQ(r, QRectF(QPointF(13, 0), QPointF(947, 700))) << "933.33 wide, edges on whole pixels";
    // Now the width is the limit: 640 allows 480 lines, and the 120 left over are split into 60
    // above and 60 below.
    view.resize(640, 600);
    EXPECT_EQ(view.screenRect(), QRectF(0, 60, 640, 480));

    struct Case {
        QPointF at;
        int x, y;
        bool inside;
    };
    // The view is still 640 by 600, so one unit is one machine pixel and the picture starts at y
    // 60. The far edges are exclusive: 639.9 is still pixel 639, but 640 is outside. Points
    // outside are reported unclamped, so y 10 gives -50.
    const Case cases[] = {
        {{0, 60}, 0, 0, true},
        {{639.9, 539.9}, 639, 479, true},
        {{640, 540}, 640, 480, false},
        {{-3, 10}, -3, -50, false},
    };
    for (const Case& c : cases) {
        ScreenView::MachinePoint p = view.machinePoint(c.at);
        EXPECT_EQ(p.x, c.x) << c.at.x();
        EXPECT_EQ(p.y, c.y) << c.at.y();
        EXPECT_EQ(p.inside, c.inside) << c.at.x();
    }
}

TEST(ScreenView, KeysReachTheMachineThroughTheUsbKeyboard) {
    Screen s;
    s.press(Qt::Key_A);
    EXPECT_EQ(s.held(), std::set<uint8_t>{4});
    s.release(Qt::Key_A);
    EXPECT_TRUE(s.held().empty());
    // The key went up before a single frame ran, so the echo also shows that a short press is not
    // lost.
    test::runFrames(*s.e, s.world, 3);
    EXPECT_EQ(s.e->terminal.text(), "A") << "the program echoed the key";

    auto* other = new QLineEdit(s.window.get());  // somewhere Tab could move the focus to
    other->show();
    s.press(Qt::Key_Tab);
    EXPECT_EQ(s.held(), std::set<uint8_t>{43}) << "Tab is the machine's, not a focus move";
    EXPECT_TRUE(s.view->hasFocus());
    s.release(Qt::Key_Tab);

    // Off: key downs are dropped, key ups still release.
    s.press(Qt::Key_B);
    // B is held across the loss of power on purpose: its release afterwards must still empty the
    // set, or the key would be stuck.
    s.e->setPower(false);
    s.press(Qt::Key_C);
    EXPECT_FALSE(s.held().count(6));
    s.release(Qt::Key_B);
    EXPECT_TRUE(s.held().empty());
}

TEST(ScreenView, LeftShiftAsFireDoesNotShiftKeys) {
    Screen s;
    s.e->joysticks().setKeysOn(true);
    s.press(Qt::Key_Shift);  // offscreen: no scan code, so Shift counts as the left one
    EXPECT_EQ(s.e->joysticks().bits(1), kit::StickBits::button);
    // Qt reports Shift with the Q because the key is physically down, but the joystick owns it, so
    // no Shift may show up among the held keys.
    s.press(Qt::Key_Q, Qt::ShiftModifier);
    EXPECT_EQ(s.held(), std::set<uint8_t>{20}) << "Q without Shift";
    s.release(Qt::Key_Q, Qt::ShiftModifier);
    s.release(Qt::Key_Shift);
    EXPECT_EQ(s.e->joysticks().bits(1), kit::StickBits());
    // The arrows are joystick 0 while the keys are on.
    s.press(Qt::Key_Up);
    EXPECT_EQ(s.e->joysticks().bits(0), kit::StickBits::up);
    EXPECT_TRUE(s.held().empty());
}

// The keys the machine's program took, as the USB card latched them.
std::vector<uint8_t> keysTaken(Screen& s, size_t count) {
    test::runFrames(*s.e, s.world, 60);
    std::vector<uint8_t> keys;
    // A fixed number of bytes is read, zeros included. A caller that expects a final 0 thereby
    // checks that nothing followed the last key.
    for (size_t i = 0; i < count; ++i) keys.push_back(static_cast<uint8_t>(s.e->machine.peek(0x200 + i)));
    return keys;
}

// A key event as X11 sends it, with the server's time stamp, never marked as
// a repeat.
struct HostKey {
    double ms;  // from the first; the time stamp follows it
    QEvent::Type type;
    Qt::Key key = Qt::Key_D;
    bool autoRepeat = false;  // marked so, as Qt marks a repeat it found queued
};

// Key D held from 0 to `ms`: with `pairs`, X11's own repeat after 660 ms,
// 25 a second, each a release and a press with one time stamp.
std::vector<HostKey> heldD(double ms, bool pairs) {
    std::vector<HostKey> keys = {{0, QEvent::KeyPress}};
    // For a hold of 2000 ms the pairs fall at 660, 700 and so on up to 1980, which makes 34 of
    // them. Without pairs the loop is skipped, leaving one press and one release.
    for (double at = 660; pairs && at < ms; at += 40) {
        // The release comes before the press, and play() keeps that order when it sends both in
        // the same refresh.
        keys.push_back({at, QEvent::KeyRelease});
        keys.push_back({at, QEvent::KeyPress});
    }
    keys.push_back({ms, QEvent::KeyRelease});
    return keys;
}

// Display refreshes 1/60 s apart for `ms`, each key event sent before the
// first refresh at or after its time.
void play(Screen& s, const std::vector<HostKey>& keys, double ms) {
    size_t next = 0;
    // Time here is local to the call and starts from 0 again each time, as do the time stamps. A
    // second call on the same Screen with keys of its own would send stamps that go backwards.
    for (double now = 0; now <= ms; now += 1000.0 / 60) {
        for (; next < keys.size() && keys[next].ms <= now; ++next) {
            const HostKey& k = keys[next];
            QKeyEvent e(k.type, k.key, Qt::NoModifier, k.key == Qt::Key_D ? "d" : "", k.autoRepeat);
            // The stamp carries the time of the key, not of its delivery: an event at 6 ms is sent
            // at the refresh at 16.67 ms but stamped 5,000,006. The large base keeps the first
            // stamp from being 0, the value an event has when none was set.
            e.setTimestamp(static_cast<quint64>(5'000'000 + keys[next].ms));
            QApplication::sendEvent(s.view, &e);
        }
        // The clock moves before the tick, so that the view and the machine find a sixtieth of a
        // second to account for.
        s.world.advance(1.0 / 60);
        s.view->tick();
    }
}

// Every key the program took, as the USB card latched them.
std::vector<uint8_t> allKeysTaken(Screen& s) {
    std::vector<uint8_t> keys;
    // The first zero ends the list, which works because the key codes stored have their high bit
    // set. The range allows for 256 keys at most.
    for (uint16_t at = 0x200; at < 0x300 && s.e->machine.peek(at); ++at) keys.push_back(s.e->machine.peek(at));
    return keys;
}

TEST(ScreenView, TheHostsOwnRepeatNeverReachesTheMachine) {
    // This is the ASCII code of D, 0x44, with the high bit set.
    const uint8_t D = 0xC4;
    {
        SCOPED_TRACE("held for 2 s while the machine stands, then it goes on");
        Screen s(test::keysProgram);
        s.e->setPaused(true);
        // The 100 ms after the release let it get past its wait while the machine is still paused.
        play(s, heldD(2000, true), 2100);
        s.e->setPaused(false);
        // Nothing is sent this time; the machine merely gets a second in which to take what had
        // piled up.
        play(s, {}, 1000);
        EXPECT_EQ(allKeysTaken(s), std::vector<uint8_t>{D});
    }
    {
        SCOPED_TRACE("held for 2 s while it runs: the card's own repeat");
        Screen pairs(test::keysProgram), plain(test::keysProgram);
        play(pairs, heldD(2000, true), 2500);
        play(plain, heldD(2000, false), 2500);
        // About 45 repeats fit between 500 ms and 2000 ms and the press comes on top, so 40 leaves
        // some room. The check also keeps the comparison below from passing on two empty lists.
        EXPECT_GT(allKeysTaken(plain).size(), 40u) << "a press, and a repeat every 33 ms from 500 ms on";
        EXPECT_EQ(allKeysTaken(pairs), allKeysTaken(plain));
    }
    {
        SCOPED_TRACE("a quick double tap, pressed again while the release waits");
        Screen s(test::keysProgram);
        // The release of 40 ms is sent at the refresh at 50 ms and the press of 60 ms at the next
        // one, 66.67 ms, before its tick. The release is thus still waiting, and the differing
        // stamps are what tell a second tap from a repeat.
        play(s, {{0, QEvent::KeyPress}, {40, QEvent::KeyRelease}, {60, QEvent::KeyPress}, {100, QEvent::KeyRelease}},
             500);
        EXPECT_EQ(allKeysTaken(s), (std::vector<uint8_t>{D, D}));
    }
}

// The card repeats a key held 500 ms. A release reaches it a refresh or two
// late, so that the host's own repeats stay out; still the card sees the key
// up when it came, wherever in a refresh the press and release fall.
TEST(ScreenView, AKeyLetGoBeforeTheRepeatDelayNeverRepeats) {
    const uint8_t D = 0xC4;
    struct Case {
        double held;  // ms
        size_t keys;
    };
    // The delay is 500 ms and the repeats are 33 ms apart, so a hold of 520 ms gives the press and
    // one repeat, the next being due at 533 ms.
    const Case cases[] = {{450, 1}, {480, 1}, {495, 1}, {520, 2}};
    for (const Case& c : cases) {
        // The phases spread over one refresh of 16.67 ms. With phase 6 and a hold of 495 ms, the
        // press is sent at 16.67 ms and the release, due at 501 ms, at 516.67 ms: 500 ms apart by
        // delivery, though the stamps say 495.
        for (double phase : {0.0, 6.0, 11.0, 16.0}) {
            Screen s(test::keysProgram);
            // The program gets 100 ms to start up before the first key.
            play(s, {}, 100);
            play(s, {{phase, QEvent::KeyPress}, {phase + c.held, QEvent::KeyRelease}}, 900);
            EXPECT_EQ(allKeysTaken(s), std::vector<uint8_t>(c.keys, D))
                << "held " << c.held << " ms, " << phase << " ms into a refresh";
        }
    }
}

// A modifier the host repeats is held all along: Caps Lock on a machine whose
// light is not synced is tapped once, and the held D repeats through it.
TEST(ScreenView, AModifierHeldWhileAnotherKeyRepeatsChangesOnce) {
    const uint8_t D = 0xC4, d = 0xE4;
    std::vector<HostKey> keys = {{0, QEvent::KeyPress}, {600, QEvent::KeyPress, Qt::Key_CapsLock}};
    // Twenty rounds, from 700 to 1460 ms, mix both forms a host's repeat can take: a release and
    // press with the same stamp, and 20 ms later a press marked as a repeat.
    for (double at = 700; at < 1500; at += 40) {
        keys.push_back({at, QEvent::KeyRelease, Qt::Key_CapsLock});
        keys.push_back({at, QEvent::KeyPress, Qt::Key_CapsLock});
        keys.push_back({at + 20, QEvent::KeyPress, Qt::Key_CapsLock, true});
    }
    keys.push_back({1500, QEvent::KeyRelease, Qt::Key_CapsLock});
    keys.push_back({2000, QEvent::KeyRelease});
    // The second machine gets the same D without Caps Lock and so provides the number of repeats
    // to expect.
    Screen held(test::keysProgram), alone(test::keysProgram);
    ASSERT_FALSE(held.e->capsLockSynced());
    play(held, keys, 2500);
    play(alone, {{0, QEvent::KeyPress}, {2000, QEvent::KeyRelease}}, 2500);
    EXPECT_EQ(allKeysTaken(held).size(), allKeysTaken(alone).size()) << "D repeated all along";
    EXPECT_EQ(held.e->machine.usbPendingKeys(), 0);
    std::vector<uint8_t> taken = allKeysTaken(held);
    ASSERT_GT(taken.size(), 40u);
    // Toggled once, Caps Lock turns the D's into d's, and only once.
    const auto turn = std::find(taken.begin(), taken.end(), d);
    // D is taken at the press and again at about 500, 533 and 567 ms, all before Caps Lock goes
    // down at 600 ms, so at least four come first.
    EXPECT_GT(turn - taken.begin(), 3);
    // Everything before the turn has to be D and everything from it on d. A second toggle would
    // bring D back and make the count below fall short.
    EXPECT_EQ(std::count(taken.begin(), turn, D), turn - taken.begin());
    EXPECT_EQ(std::count(turn, taken.end(), d), taken.end() - turn);
}

TEST(ScreenView, AKeyLetGoIsReleasedByTheSecondRefresh) {
    Screen s;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_D, Qt::NoModifier, "d");
    // The stamps are set by hand, because it is a stamped release that the view holds back in case
    // a press with the same stamp follows.
    press.setTimestamp(9'000);
    QApplication::sendEvent(s.view, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_D, Qt::NoModifier, "d");
    release.setTimestamp(9'300);
    QApplication::sendEvent(s.view, &release);
    EXPECT_EQ(s.held(), std::set<uint8_t>{7}) << "a press with its time stamp may follow";
    s.view->tick();
    EXPECT_EQ(s.held(), std::set<uint8_t>{7});
    s.view->tick();
    EXPECT_TRUE(s.held().empty());

    // The same two events are sent again, this time with no tick after them, so only the loss of
    // focus can have let the key go.
    QApplication::sendEvent(s.view, &press);
    QApplication::sendEvent(s.view, &release);
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(s.view, &out);
    EXPECT_TRUE(s.held().empty()) << "losing the keys lets go of all at once";
}

TEST(ScreenView, EveryControlLetterReachesTheMachine) {
    Screen s(test::keysProgram);
    std::vector<uint8_t> wanted;
    for (int i = 0; i < 26; ++i) {
        auto letter = static_cast<Qt::Key>(Qt::Key_A + i);
        // Qt asks with this event before it looks for a shortcut; a widget that accepts it gets
        // the chord as an ordinary key press. Unaccepted, a letter could go to a menu.
        QKeyEvent override(QEvent::ShortcutOverride, letter, Qt::ControlModifier);
        QApplication::sendEvent(s.view, &override);
        EXPECT_TRUE(override.isAccepted()) << "Ctrl+" << char('A' + i) << " comes before any shortcut";
        QTest::keyClick(s.view, letter, Qt::ControlModifier);
        // Control and a letter give the letter's place in the alphabet, with the high bit set:
        // 0x81 for A up to 0x9A for Z.
        wanted.push_back(static_cast<uint8_t>(0x80 | (i + 1)));
    }
    wanted.push_back(0);
    EXPECT_EQ(keysTaken(s, 27), wanted) << "Control-A to Control-Z, each once, nothing after";
}

TEST(ScreenView, CtrlShiftChordsAreTheApplicationsOrGoThroughTheCommandKeyMap) {
    Screen s(test::keysProgram);
    const auto ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
    // Ctrl+Shift+C is Command-C: with the map on it types Control-C.
    s.press(Qt::Key_C, ctrlShift);
    EXPECT_TRUE(s.held().empty()) << "tapped, not held";
    s.release(Qt::Key_C, ctrlShift);
    // Ctrl+Shift+B is off in the map: it reaches nothing.
    QTest::keyClick(s.view, Qt::Key_B, ctrlShift);
    // Ctrl+@ needs Shift on the keyboard, and is no Command chord.
    QTest::keyClick(s.view, Qt::Key_At, ctrlShift);
    // The map off: Ctrl+Shift+C stays with the host.
    kit::CommandKeyMap off = s.e->commandKeys.get();
    off.on = false;
    // The map is changed in a copy and set back as a whole, so its other entries stay as they
    // were.
    s.e->commandKeys.set(off);
    QTest::keyClick(s.view, Qt::Key_C, ctrlShift);
    QTest::keyClick(s.view, Qt::Key_C, Qt::ControlModifier);
    // In order: Ctrl+Shift+C through the map, Ctrl+@, and the plain Ctrl+C at the end. The final 0
    // shows that Ctrl+Shift+B and the Ctrl+Shift+C sent with the map off typed nothing.
    EXPECT_EQ(keysTaken(s, 4), (std::vector<uint8_t>{0x83, 0x80, 0x83, 0}));

    // The application's chords are never taken from its menus.
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool machines;
    };
    const Case cases[] = {
        {Qt::Key_S, ctrlShift, false},                      // Save SD Card
        {Qt::Key_Period, ctrlShift, false},                 // Break
        {Qt::Key_Comma, ctrlShift, false},                  // Settings
        {Qt::Key_F, ctrlShift | Qt::AltModifier, false},   // Front Panel
        {Qt::Key_S, Qt::ControlModifier, true},             // Control-S, XOFF
        {Qt::Key_X, ctrlShift, true},                       // through the map
        {Qt::Key_Z, ctrlShift | Qt::AltModifier, true},    // Shift-Command-Z, through the map
    };
    for (const Case& c : cases) {
        QKeyEvent override(QEvent::ShortcutOverride, c.key, c.modifiers);
        QApplication::sendEvent(s.view, &override);
        EXPECT_EQ(override.isAccepted(), c.machines) << QKeySequence(c.key | c.modifiers).toString().toStdString();
    }
    // Sent as a key press directly, without the question that comes first, to reach the view's own
    // check. An event left unaccepted can go on to the parent widget.
    QKeyEvent save(QEvent::KeyPress, Qt::Key_S, ctrlShift);
    QApplication::sendEvent(s.view, &save);
    EXPECT_FALSE(save.isAccepted()) << "a chord of the application's that came through anyway is not the machine's";
    EXPECT_TRUE(s.held().empty());
}

TEST(ScreenView, CapsLockTapsOnlyWhereTheLightIsNotSynced) {
    Screen plain;
    ASSERT_FALSE(plain.e->capsLockSynced());
    plain.press(Qt::Key_CapsLock);
    plain.release(Qt::Key_CapsLock);
    EXPECT_TRUE(plain.e->hostCapsLock);
    EXPECT_TRUE(plain.held().empty()) << "tapped on the 6502 machine";
    EXPECT_EQ(plain.e->machine.usbPendingKeys(), 1) << "the release waits its 8 ms";

    // This machine has the 65816 and a card with the later firmware, and here capsLockSynced()
    // holds. The key then only records the host's state and queues nothing for the card.
    Screen synced(test::loopProgram, "usb C000-C07F rev=2 fw=1.1\n", "w65c816s");
    ASSERT_TRUE(synced.e->capsLockSynced());
    synced.press(Qt::Key_CapsLock);
    synced.release(Qt::Key_CapsLock);
    EXPECT_EQ(synced.e->machine.usbPendingKeys(), 0) << "left to the light's sync";
    EXPECT_TRUE(synced.e->hostCapsLock);
}

TEST(ScreenView, CapsLockFollowsTheSystemsStateWhereItCanBeRead) {
    test::ensureQtApp();
    test::World world;
    *world.capsLock = true;
    std::unique_ptr<Emulator> e =
        world.start(test::writeMachine(world.dir, "k", "w65c816s", test::loopProgram, "usb C000-C07F rev=2 fw=1.1\n"));
    ASSERT_TRUE(e->capsLockSynced());
    // The light is not switched on the spot: frames have to run for the sync to carry the host's
    // state to the machine.
    test::runFrames(*e, world, 10);
    EXPECT_TRUE(e->capsLight.get()) << "on at the host, though no key said so";
    e->hostCapsLock = true;  // what the keys last said: stale
    *world.capsLock = false;
    test::runFrames(*e, world, 10);
    EXPECT_TRUE(e->capsLight.get()) << "no key and no return of the focus: the system is not asked";
    QEvent active(QEvent::ApplicationStateChange);
    QCoreApplication::sendEvent(qApp, &active);
    test::runFrames(*e, world, 10);
    EXPECT_FALSE(e->capsLight.get()) << "the system's state wins over the keys'";
    *world.capsLock = true;
    // There is no ScreenView in this test. The key goes to the application object, so the question
    // to the system does not depend on a view having the focus.
    QKeyEvent key(QEvent::KeyPress, Qt::Key_CapsLock, Qt::NoModifier);
    QCoreApplication::sendEvent(qApp, &key);
    test::runFrames(*e, world, 10);
    EXPECT_TRUE(e->capsLight.get()) << "asked again after a key";
}

TEST(ScreenView, LosingFocusReleasesEverything) {
    Screen s;
    s.e->joysticks().setKeysOn(true);
    s.press(Qt::Key_K);
    // With the joystick keys on, K still goes to the keyboard while the arrow goes to joystick 0,
    // so the loss of focus has both to let go of.
    s.press(Qt::Key_Left);
    ASSERT_EQ(s.held(), std::set<uint8_t>{14});
    ASSERT_EQ(s.e->joysticks().bits(0), kit::StickBits::left);
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(s.view, &out);
    EXPECT_TRUE(s.held().empty());
    EXPECT_EQ(s.e->joysticks().bits(0), kit::StickBits());
}

TEST(ScreenView, MouseAndWheelGoToTheUsbMouse) {
    Screen s(test::mouseProgram);
    test::runFrames(*s.e, s.world, 2);  // the program puts the mouse in absolute mode
    s.view->resize(960, 720);
    QRectF r = s.view->screenRect();
    ASSERT_EQ(r, QRectF(0, 0, 960, 720));
    // At 960 by 720 the picture is drawn at 1.5 times its size, so this is pixel 320 of 640. The
    // mouse's range is 32,768 steps wide, and half of it is 16,384.
    s.view->trackMouse(QPointF(480, 360), Qt::NoButton);
    EXPECT_TRUE(s.view->cursorHidden()) << "absolute mode hides the pointer over the screen";
    test::runFrames(*s.e, s.world, 1);
    // The program stores the position with its low byte first; the shift binds tighter than the
    // bitwise or.
    EXPECT_EQ(s.e->machine.peek(0x200) | s.e->machine.peek(0x201) << 8, 16'384);
    s.view->trackMouse(QPointF(1000, 360), Qt::LeftButton);  // a drag that left the screen
    EXPECT_FALSE(s.view->cursorHidden());
    test::runFrames(*s.e, s.world, 1);
    // 639 * 32,768 / 640 is 32,716.8, cut to a whole number.
    EXPECT_EQ(s.e->machine.peek(0x200) | s.e->machine.peek(0x201) << 8, 32'716) << "clamped to pixel 639";

    // The fields are what is fed in, what scrolled() has left over afterwards, and the byte the
    // program stored, in which 0xFF is -1.
    struct Step {
        double delta;
        bool precise;
        double scrolled;
        uint8_t seen;  // the last wheel step the program saw
    };
    // Precise 5, 5, 5 sends -1 at the third; a wheel's -0.5 sends +1 at once.
    const Step steps[] = {{5, true, 5, 0}, {5, true, 10, 0}, {5, true, 0, 0xFF}, {-0.5, false, 0, 1}};
    for (const Step& step : steps) {
        s.view->scroll(QPointF(100, 100), step.delta, step.precise);
        EXPECT_EQ(s.view->scrolled(), step.scrolled) << step.delta;
        test::runFrames(*s.e, s.world, 1);
        EXPECT_EQ(s.e->machine.peek(0x204), step.seen) << step.delta;
    }
    // A precise delta of 50 would be more than enough for a step, so the 0 comes from the
    // position, left of the picture.
    s.view->scroll(QPointF(-100, 100), 50, true);
    EXPECT_EQ(s.view->scrolled(), 0) << "outside the screen: ignored";
}

TEST(ScreenView, AccessibilityNamesTheMachineAndTellsItsState) {
    Screen s;
    EXPECT_EQ(s.view->objectName(), "screen");
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(s.view);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::Graphic);
    EXPECT_EQ(a->text(QAccessible::Name), "The echo's screen");
    EXPECT_EQ(a->text(QAccessible::Value), "dark") << "powered, no frame yet";
    test::runFrames(*s.e, s.world, 2);
    EXPECT_EQ(a->text(QAccessible::Value), "lit") << "the card's splash";
    EXPECT_FALSE(s.view->picture().isNull());
    s.e->setPower(false);
    EXPECT_EQ(a->text(QAccessible::Value), "off");
    EXPECT_TRUE(s.view->picture().isNull()) << "the screen went dark";

    s.e->open(MachineChoice(std::filesystem::path(
                  test::writeMachine(s.world.dir, "other", "w65c02s", test::loopProgram, ""))),
              true);
    // The interface fetched at the start is asked again, so the name is worked out when asked for
    // and follows the machine.
    EXPECT_EQ(a->text(QAccessible::Name), "The other's screen");
}

TEST(ScreenView, CrtLookThatCannotBeMadeFallsBackToThePlainPicture) {
    Screen s;
    // Setting the model's value makes the view try the look. When that fails it puts the value
    // back, in the model and in the stored setting, so that both agree with what is on the screen.
    s.e->crt.set(true);
    EXPECT_FALSE(s.view->crt());
    EXPECT_FALSE(s.e->crt.get());
    EXPECT_EQ(s.world.settings.boolValue(crtLookKey), false);
    ASSERT_TRUE(s.e->failure.get());
    EXPECT_EQ(s.e->failure.get()->rfind("The CRT look needs OpenGL: ", 0), 0u);
}

TEST(ScreenView, TheCrtMessageKeepsAFailureFromBeforeIt) {
    test::ensureQtApp();
    World world;
    world.env["QZE_CRT"] = "1";
    std::unique_ptr<Emulator> e = world.start(world.dir.file("missing.machine"));
    ASSERT_TRUE(e->crt.get());
    ASSERT_TRUE(e->failure.get()) << "the machine did not open";
    // A copy is needed, since making the view below rewrites the failure.
    const std::string earlier = *e->failure.get();
    ScreenView view(e.get());  // the look cannot be made offscreen
    ASSERT_TRUE(e->failure.get());
    EXPECT_EQ(e->failure.get()->find(earlier + "\n\nThe CRT look needs OpenGL: "), 0u) << "both, the earlier first";
}

TEST(ScreenView, OpenGlDrawnByTheCpuIsToldByItsRenderersName) {
    struct Case {
        const char* renderer;
        bool software;
    };
    // The AMD name contains "LLVM 15.0.6" just as llvmpipe's does, so LLVM in a name must not
    // count as a sign of software drawing. An empty name counts as hardware.
    const Case cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"Google SwiftShader", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)", false},
        {"NVIDIA GeForce GTX 1650/PCIe/SSE2", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isSoftwareRenderer(c.renderer), c.software) << c.renderer;
}

TEST(ScreenView, AppleModeCropsTheInnerPicture) {
    Screen s;
    s.view->setApple(true);
    EXPECT_TRUE(s.view->apple());
    s.e->appleMode.set(false);  // the model's state is passed on at every change
    EXPECT_FALSE(s.view->apple());
}

// Where the view paints the picture itself, a new frame paints again only
// where it differs from the one on show (at a prompt, the cursor), and the
// window then shows the whole new picture.
TEST(ScreenView, ANewFramePaintsOnlyWhereItDiffers) {
    // The filter adds up the regions of the paint events it sees and returns false, so the view
    // still gets each event and paints.
    struct PaintWatch : QObject {
        QRegion painted;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) painted += static_cast<QPaintEvent*>(event)->region();
            return false;
        }
    };
    struct Case {
        QRect change;  // in the frame's pixels
        bool apple;
        const char* what;
    };
    const Case cases[] = {
        {QRect(320, 240, 8, 16), false, "a cell in the middle"},
        {QRect(0, 0, 1, 1), false, "the top left pixel"},
        {QRect(639, 479, 1, 1), false, "the bottom right pixel"},
        {QRect(0, 0, 640, 480), false, "every pixel"},
        {QRect(40, 48, 14, 16), true, "the IIe's first cell"},
        {QRect(0, 0, 30, 30), true, "the border round the IIe's picture: nothing"},
    };
    Screen s;
    QApplication::processEvents();
    std::vector<uint8_t> bytes(static_cast<size_t>(kit::Machine::frameBytes));
    // Bits 24 to 31 of the product give neighbouring bytes unlike values, 158 for index 1 and 60
    // for index 2, so a picture painted in the wrong place would not match by chance.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 2654435761u >> 24);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        s.view->setApple(c.apple);
        // The starting picture is shown and painted before the watch is installed; otherwise its
        // own painting, or the change of mode, would be counted as well.
        s.view->showFrame(makeFrameImage(bytes.data(), bytes.size()));
        QApplication::processEvents();
        PaintWatch watch;
        s.view->installEventFilter(&watch);
        // QRect's bottom and right are the last row and column inside it, hence the <=. Flipping
        // all bits of a pixel's first byte makes sure that it differs.
        for (int y = c.change.top(); y <= c.change.bottom(); ++y)
            for (int x = c.change.left(); x <= c.change.right(); ++x) bytes[(size_t(y) * 640 + x) * 4] ^= 0xFF;
        s.view->showFrame(makeFrameImage(bytes.data(), bytes.size()));
        QApplication::processEvents();
        s.view->removeEventFilter(&watch);

        const QRectF target = s.view->screenRect();
        // In Apple mode only the 560 by 384 pixels from (40, 48) are on show, stretched over the
        // same target rectangle.
        const QRectF source = c.apple ? QRectF(40, 48, 560, 384) : QRectF(0, 0, 640, 480);
        const double sx = target.width() / source.width(), sy = target.height() / source.height();
        // The change is carried over to the view's coordinates: at a scale of 1.5 the cell at
        // (320, 240), 8 by 16, becomes (480, 360), 12 by 24. Clipping to the target leaves nothing
        // of the border case, which ends at 30, short of both 40 and 48.
        const QRect shown = (QRectF(target.left() + (c.change.x() - source.x()) * sx,
                                    target.top() + (c.change.y() - source.y()) * sy, c.change.width() * sx,
                                    c.change.height() * sy)
                                 .toAlignedRect() &
                             target.toAlignedRect());
        if (shown.isEmpty()) {
            EXPECT_TRUE(watch.painted.isEmpty());
        } else {
            // The limits allow for rounding at the edges: up to a pixel less on each side, and up
            // to four more.
            EXPECT_TRUE(watch.painted.contains(shown.adjusted(1, 1, -1, -1))) << "all it shows";
            EXPECT_TRUE(shown.adjusted(-4, -4, 4, 4).contains(watch.painted.boundingRect())) << "and little more";
        }
        // What the window shows is the picture painted whole.
        const QPoint at = s.view->mapTo(s.window.get(), QPoint(0, 0));
        // grabWindow() reads what the window already shows, while grab() has the view paint itself
        // afresh, so a spot that should have been repainted shows up as a difference. Both are
        // brought to one format, as images of different formats compare unequal.
        const QImage onScreen = s.view->screen()
                                    ->grabWindow(s.window->winId(), at.x(), at.y(), s.view->width(), s.view->height())
                                    .toImage()
                                    .convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(onScreen, s.view->grab().toImage().convertToFormat(QImage::Format_RGB32));
    }
}

// Through the model, which tells the view the rows each frame changed: a
// kit's keys, listing and cursor leave the window showing the picture whole.
TEST(ScreenView, AKitsFramesPaintedWhereTheModelSaysShowThePictureWhole) {
    test::ensureQtApp();
    World world;
    auto e = test::startQz1(world);
    ASSERT_TRUE(e->powered.get()) << e->failure.get().value_or("");
    e->machine.setSwitchRegister(test::quietStart);
    e->setPower(false);
    e->setPower(true);
    // Declared after the emulator, so that the window and its view are destroyed first.
    QMainWindow window;
    auto* view = new ScreenView(e.get());
    window.setCentralWidget(view);
    window.resize(960, 720);
    window.show();
    view->link().stop();  // the test steps the frames
    ASSERT_TRUE(test::runUntil(*e, world, "\n*")) << e->terminal.text();
    const std::string keys = "C800.C87F\r";
    // The ten characters go in one every third frame, the last at frame 27, and the rest of the 70
    // frames leave time for the listing and the cursor.
    for (size_t frame = 0; frame < keys.size() * 3 + 40; ++frame) {
        if (frame % 3 == 0 && frame / 3 < keys.size()) e->machine.typeBytes(keys.substr(frame / 3, 1));
        // One frame at a time, with its paint events handled before the next, so that each set of
        // changed rows is painted by itself.
        test::runFrames(*e, world, 1);
        QApplication::processEvents();
        // Typing has a period of three frames and checking one of four, so the checks fall at
        // differing distances from a key.
        if (frame % 4 != 0) continue;
        const QPoint at = view->mapTo(&window, QPoint(0, 0));
        const QImage onScreen = view->screen()
                                    ->grabWindow(window.winId(), at.x(), at.y(), view->width(), view->height())
                                    .toImage()
                                    .convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(onScreen, view->grab().toImage().convertToFormat(QImage::Format_RGB32)) << "frame " << frame;
    }
}

TEST(ScreenView, TheDisplayLinkStepsUnlessAModalHoldsIt) {
    Screen s;
    // The emulator's time of the last frame step, by which the test sees whether a tick did
    // anything.
    double last = s.e->last;
    s.world.advance(0.5);
    {
        // The hold lasts as long as this object, so the end of the block lifts it and the next
        // tick steps again.
        Emulator::FrameHold alert(*s.e);
        s.view->tick();
        EXPECT_EQ(s.e->last, last);
    }
    s.view->tick();
    EXPECT_EQ(s.e->last, *s.world.clock);
}

TEST(ScreenView, ClosingTheWindowAsksToQuitInstead) {
    Screen s;
    s.view->guardWindow(s.window.get());
    // close() returns false when the close event was refused.
    EXPECT_FALSE(s.window->close()) << "the guard refuses the close";
    EXPECT_TRUE(s.window->isVisible());
}

TEST(ScreenView, TheWindowTakesTheScreensShapeOnce) {
    test::ensureQtApp();
    QMainWindow window;
    auto* view = new ScreenView(nullptr);
    window.setCentralWidget(view);
    // For a width of 960 the 4:3 height is 720, so a window 900 high needs correcting. The later
    // 800 is not 4:3 either, which makes it show that no second correction comes.
    window.resize(960, 900);
    window.show();
    for (int i = 0; i < 3; ++i) QApplication::processEvents();  // the layout, then the correction it queued
    EXPECT_EQ(view->height(), 720) << "one correction to 4:3, the width kept";
    EXPECT_EQ(view->width(), 960);
    window.resize(960, 800);
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    EXPECT_EQ(view->height(), 800) << "only once";
}

}  // namespace
}  // namespace qze::app
