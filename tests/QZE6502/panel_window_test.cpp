// The front panel window offscreen: what the face works out from the lamps
// (brightness, latched address and data, readouts, colours), the controls
// found by their identifiers on both panel widths, and lamp sampling that
// runs only while the window is on screen.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QTest>

#include "QZE6502/ContentView.h"
#include "QZE6502/PanelWindow.h"
#include "QZE6502/ToolLook.h"
#include "tests/QZE6502/app_test.h"

namespace qze::app {
namespace {

using test::World;

// Tests the functions behind the panel's face alone, then a shown PanelWindow, clicked by control
// identifiers and read through labels, accessibility values and painted pixels. A click reaches
// the Emulator and its card, and switch positions can be read back at once. What comes from the
// bus, such as lamps and the address and data readouts, needs frames first: they run the machine
// and bring its readings to the window. The programs are short loops at $F000, so the bytes a
// halted panel may show can be written out in the tests.
const std::string console = "console C200-C27F\n";
const std::string console24 = "console C200-C27F rev=2\n";

TEST(PanelFace, BrightnessAndLampStates) {
    struct Case {
        float reading;
        float brightness;
        const char* state;
    };
    // Readings outside 0 to 1 are clamped, so -1 gives 0 and 2 gives 1. The curve between isn't
    // linear: a reading of 0.001 still gives 0.134, enough to be seen glowing, and 0.5 gives about
    // 0.70.
    for (const Case& c : {Case{0, 0, "off"}, Case{-1, 0, "off"}, Case{0.001f, 0.134f, "glowing"},
                          Case{0.5f, 0.7006f, "on"}, Case{1, 1, "on"}, Case{2, 1, "on"}}) {
        float b = face::brightness(c.reading);
        EXPECT_NEAR(b, c.brightness, 0.001) << c.reading;
        // The state is worked out from the brightness, not from the raw reading.
        EXPECT_STREQ(face::lampState(b), c.state) << c.reading;
    }
}

TEST(PanelFace, SwitchColoursAlternateByGroupFromTheLeft) {
    struct Case {
        bool wide;
        int bit;
        bool first;
    };
    // The cases fit groups of four bits counted from the top one, so the width decides the colour
    // of a bit. Bit 3 is in the fifth group of 20 bits and takes the first colour, but in the
    // sixth group of 24 and takes the second.
    for (const Case& c : {Case{false, 19, true}, Case{false, 16, true}, Case{false, 15, false}, Case{false, 3, true},
                          Case{false, 0, true}, Case{true, 23, true}, Case{true, 19, false}, Case{true, 3, false},
                          Case{true, 0, false}})
        EXPECT_EQ(face::firstColour(c.bit, c.wide), c.first) << c.wide << " " << c.bit;
}

TEST(PanelFace, AddressLampsTakeTheirReadings) {
    face::Reading lights = std::vector<float>(37);
    // Each reading is its own index divided by 100, so a result names the slot it came from. A19
    // gives 0.19, slot 19, while A20 gives 0.32: the top four address lamps sit in slots 32 to 35,
    // not right after A19.
    for (size_t i = 0; i < 37; ++i) (*lights)[i] = float(i) / 100;
    EXPECT_FLOAT_EQ(face::addressReading(lights, 0), 0.0f);
    EXPECT_FLOAT_EQ(face::addressReading(lights, 19), 0.19f);
    EXPECT_FLOAT_EQ(face::addressReading(lights, 20), 0.32f);
    EXPECT_FLOAT_EQ(face::addressReading(lights, 23), 0.35f);
    // Every slot holds 1, so the 0 expected for A20 can't come from some other lamp's slot.
    face::Reading narrow = std::vector<float>(32, 1.0f);
    EXPECT_FLOAT_EQ(face::addressReading(narrow, 20), 0.0f) << "a short reading has no A20";
    EXPECT_FLOAT_EQ(face::addressReading(std::nullopt, 3), 0.0f);
}

struct Panel {
    World world;
    std::unique_ptr<Emulator> e;
    std::unique_ptr<PanelWindow> window;

    explicit Panel(const std::string& cpu = "w65c02s", const std::string& extra = console,
                   const test::Program& program = test::loopProgram) {
        // Qt needs its application object before any widget is made, so this comes before the
        // window.
        test::ensureQtApp();
        e = world.start(test::writeMachine(world.dir, "m", cpu, program, extra));
        window = std::make_unique<PanelWindow>(*e, e->lamps);
        // Showing the window is also what makes the lamps wanted, so tests need not turn the
        // sampling on themselves.
        window->show();
    }
    // The window holds references to the emulator and its lamps, so it has to go first.
    ~Panel() { window.reset(); }
    // findChild searches all levels below the window and returns null when nothing has the name.
    // The tests use that to show that a control is absent; value, text and click need a name that
    // exists.
    template <typename T = QWidget>
    T* find(const QString& id) {
        return window->findChild<T*>(id);
    }
    QString value(const QString& id) { return look::value(find(id)); }
    QString text(const QString& id) { return find<QLabel>(id)->text(); }
    // Sends mouse events to the button instead of calling the Emulator, so the click takes the
    // user's path and a disabled button ignores it.
    void click(const QString& id) { QTest::mouseClick(find<QAbstractButton>(id), Qt::LeftButton); }
    void frames(int n = 2) { test::runFrames(*e, world, n); }
    // Matches by the start of the name, so "lamp-A" counts AMODE along with the address lamps, and
    // callers have to allow for that.
    int count(const QString& prefix) {
        int n = 0;
        for (QWidget* w : window->findChildren<QWidget*>())
            if (w->objectName().startsWith(prefix)) ++n;
        return n;
    }
};

TEST(PanelWindow, AMachineWithoutAConsoleCardShowsOnlyTheSentence) {
    Panel p("w65c02s", "");
    ASSERT_FALSE(p.e->hasPanel.get());
    auto* text = p.find<QLabel>("panel-none");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), "This machine has no Console card, so no front panel.");
    // The one match is the sentence itself, since panel-none begins with "panel-".
    EXPECT_EQ(p.count("lamp-") + p.count("swr-") + p.count("panel-"), 1);
    EXPECT_TRUE(p.window->findChildren<QAbstractButton*>().isEmpty());
}

TEST(PanelWindow, PanelWidthFollowsTheProcessor) {
    struct Case {
        const char* cpu;
        // A reference is enough here because both card strings are constants of this namespace and
        // outlive the cases.
        const std::string& card;
        int lines;
        int status;
        const char* swr;
    };
    for (const Case& c : {Case{"w65c02s", console, 20, 10, "00000"}, Case{"w65c816s", console24, 24, 11, "000000"}}) {
        Panel p(c.cpu, c.card);
        ASSERT_TRUE(p.e->hasPanel.get()) << c.cpu;
        EXPECT_EQ(p.count("swr-"), c.lines) << c.cpu;
        EXPECT_EQ(p.count("lamp-A"), c.lines + 1) << "A0 up, and AMODE";
        EXPECT_EQ(p.count("lamp-D"), 8) << c.cpu;
        // The highest lamp is there and the next one isn't: A19 without A20 on the narrow panel,
        // A23 without A24 on the wide one.
        EXPECT_NE(p.find("lamp-A" + QString::number(c.lines - 1)), nullptr);
        EXPECT_EQ(p.find("lamp-A" + QString::number(c.lines)), nullptr);
        EXPECT_EQ(p.find("lamp-TOPRAM") != nullptr, c.lines == 24) << c.cpu;
        // Taking away the address lamps and the eight data lamps leaves the status lamps: 38 - 20
        // - 8 = 10, or 43 - 24 - 8 = 11 with TOPRAM.
        EXPECT_EQ(p.count("lamp-") - c.lines - 8, c.status) << c.cpu;
        EXPECT_EQ(p.text("panel-readout-swr"), c.swr);
        EXPECT_EQ(p.value("panel-readout-swr"), c.swr) << "exposed as the accessibility value";
        for (const char* id : {"panel-load", "panel-exam", "panel-dep", "panel-cont", "panel-halt", "panel-step",
                               "panel-start", "panel-key"})
            EXPECT_NE(p.find(id), nullptr) << id;
    }

    // The window rebuilds when another machine opens.
    Panel p;
    World& w = p.world;
    p.e->open(MachineChoice(std::filesystem::path(test::writeMachine(w.dir, "wide", "w65c816s", test::loopProgram, console24))),
              false);
    // Exactly 24 also shows that the 20 switches of the first machine are gone and not merely
    // joined by new ones.
    EXPECT_EQ(p.count("swr-"), 24);
}

// Any pixel of the focus ring's blue.
bool showsRing(QWidget* control) {
    // grab() paints the control into an image, so the ring is looked for in what would be drawn
    // and not in the focus state.
    const QImage image = control->grab().toImage();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Blue has to exceed red by more than 80, so greys and warm colours don't count. One
            // such pixel is enough.
            if (c.blue() > c.red() + 80) return true;
        }
    return false;
}

TEST(PanelWindow, StatusLampsAreCentredAndNoSwitchShowsFocusAtOpening) {
    for (const char* cpu : {"w65c02s", "w65c816s"}) {
        Panel p(cpu, std::string(cpu) == "w65c02s" ? console : console24);
        // Maps each widget into the window's coordinates, since widgets with different parents
        // can't be compared by their own positions.
        auto place = [&](QWidget* w) { return QRect(w->mapTo(p.window.get(), QPoint(0, 0)), w->size()); };
        const int lines = p.e->is65816.get() ? 24 : 20;
        const QRect address = place(p.find("lamp-A" + QString::number(lines - 1))).united(place(p.find("lamp-A0")));
        // The status block: its names and lamps.
        const QStringList names = {"POWER", "RUN", "HALT", "SYNC", "RWB", "VPB", "RDY", "BE", "IRQ", "AMODE", "TOPRAM"};
        // Starts as a null rectangle, which adds nothing to a union, so the first match sets the
        // block and each later one widens it.
        QRect status;
        for (QWidget* w : p.window->findChildren<QWidget*>()) {
            auto* name = qobject_cast<QLabel*>(w);
            // A status name matches either as a label's text or as a lamp's identifier without its
            // first five characters: "lamp-RUN" gives RUN.
            if ((name && names.contains(name->text())) || names.contains(w->objectName().mid(5))) status |= place(w);
        }
        EXPECT_NEAR(status.center().x(), address.center().x(), 2)
            << cpu << ": the status lamps stand centred under the address lamps";
    }

    Panel p;
    // Keyboard focus goes to a child of the active window, so the window is made active before the
    // Tab key is sent.
    QApplication::setActiveWindow(p.window.get());
    QWidget* first = p.window->focusWidget();
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(showsRing(first)) << first->objectName().toStdString() << " has the focus, unshown";
    QTest::keyClick(p.window.get(), Qt::Key_Tab);
    QWidget* next = p.window->focusWidget();
    ASSERT_NE(next, first);
    EXPECT_TRUE(showsRing(next)) << "once the keyboard moves it, the focus shows";
}

TEST(PanelWindow, LampsAreSampledOnlyWhileTheWindowShows) {
    Panel p;
    EXPECT_TRUE(p.e->lamps.wanted);
    p.frames();
    ASSERT_TRUE(p.e->lamps.lights);
    EXPECT_EQ(p.value("lamp-POWER"), "on");
    EXPECT_EQ(p.value("lamp-RUN"), "on");
    EXPECT_EQ(p.value("lamp-HALT"), "off");
    EXPECT_EQ(p.value("lamp-BE"), "off");
    EXPECT_EQ(p.value("lamp-RWB"), "on") << "the loop only reads";
    EXPECT_EQ(p.value("lamp-SYNC"), "on") << "a third of its cycles fetch opcodes";
    // The loop's addresses $F000 to $F002 have bits 12 to 15 set and bits 2 to 11 clear, so A15 is
    // lit by each fetch and A8 by none.
    EXPECT_EQ(p.value("lamp-A15"), "on") << "the loop runs at $F000";
    EXPECT_EQ(p.value("lamp-A8"), "off");
    // While the processor runs there is no single cycle to show, so each digit is a dash. With the
    // power off the readouts are empty instead, as checked below.
    EXPECT_EQ(p.text("panel-readout-addr"), "-----");
    EXPECT_EQ(p.text("panel-readout-data"), "--");

    p.window->hide();
    EXPECT_FALSE(p.e->lamps.wanted);
    // The reading is dropped by hiding itself, before another frame runs.
    EXPECT_FALSE(p.e->lamps.lights) << "dark the next time it opens";
    p.frames();
    EXPECT_FALSE(p.e->lamps.lights) << "no reading while hidden";
    p.window->show();
    p.frames();
    EXPECT_TRUE(p.e->lamps.lights);

    p.click("panel-key-OFF");
    EXPECT_FALSE(p.e->powered.get());
    // The key cuts the power at once, but the lamps need a frame to go dark.
    p.frames();
    for (const char* lamp : {"lamp-POWER", "lamp-RUN", "lamp-HALT", "lamp-AMODE", "lamp-SYNC", "lamp-A15", "lamp-D0"})
        EXPECT_EQ(p.value(lamp), "off") << lamp;
    EXPECT_EQ(p.text("panel-readout-addr"), "");
    EXPECT_EQ(p.text("panel-readout-data"), "");
    EXPECT_EQ(p.value("panel-key"), "OFF");
}

TEST(PanelWindow, WhileHaltedTheReadoutsShowTheLatchedAddressAndData) {
    Panel p;
    p.frames();
    p.click("panel-halt");
    EXPECT_TRUE(p.e->panel->halt);
    EXPECT_EQ(p.value("panel-halt"), "down");
    // The switch is down right after the click, yet the processor is seen as halted only once
    // frames have run.
    p.frames();
    ASSERT_TRUE(p.e->halted.get());
    EXPECT_EQ(p.value("lamp-HALT"), "on");
    EXPECT_EQ(p.value("lamp-RUN"), "off");
    // The loop is jmp $F000: 4C 00 F0.
    const std::map<QString, QString> bytes = {{"0F000", "4C"}, {"0F001", "00"}, {"0F002", "F0"}};
    QString addr = p.text("panel-readout-addr");
    // HALT may catch any of the three cycles of the JMP, so each address is accepted. The data
    // must then be the byte at that very address.
    ASSERT_TRUE(bytes.count(addr)) << addr.toStdString();
    EXPECT_EQ(p.text("panel-readout-data"), bytes.at(addr));
    // For 0F001 this expects A0 and A12 to A15 on and the other fifteen off.
    for (int n = 0; n < 20; ++n)
        EXPECT_EQ(p.value("lamp-A" + QString::number(n)), (addr.toUInt(nullptr, 16) >> n & 1) ? "on" : "off") << n;
}

// Whether the lamp's centre shows it lit: the lamp colour, not the panel's dark.
bool litOnScreen(QWidget* lamp) {
    // Reads the painted colour, because a lamp could report "on" as its value without having been
    // drawn again.
    const QImage image = lamp->grab().toImage();
    const QColor c = image.pixelColor(image.width() / 2, image.height() / 2);
    return c.red() > 200 && c.green() > 100;
}

// At a few Hz most frames see no cycle: between its cycles the lamps hold
// the last bus state, and HALT shows the cycle it holds at once, not when
// the next cycle comes; on both panels.
TEST(PanelWindow, ASlowBoardsLampsHoldTheBusBetweenItsCycles) {
    struct Case {
        const char* cpu;
        const std::string& card;
        int digits;
    };
    for (const Case& c : {Case{"w65c02s", console, 5}, Case{"w65c816s", console24, 6}}) {
        SCOPED_TRACE(c.cpu);
        Panel p(c.cpu, c.card + "clock cpu hz=2\n");
        p.frames(150);  // the reset and the first JMP $F000 are run
        int lit = 0;
        // Frames run one at a time and each is checked, since a lamp that went dark between two
        // cycles would be missed by one look at the end. A frame counts only if the pixel and the
        // value agree.
        for (int i = 0; i < 40; ++i) {
            p.frames(1);
            lit += litOnScreen(p.find("lamp-A15")) && p.value("lamp-A15") == "on";
        }
        EXPECT_EQ(lit, 40) << "A15 of the loop at $F000, in every frame";
        EXPECT_FALSE(litOnScreen(p.find("lamp-A8")));

        p.click("panel-halt");
        p.frames(1);
        ASSERT_TRUE(p.e->halted.get());
        // The loop is jmp $F000: 4C 00 F0.
        const QString addr = p.text("panel-readout-addr");
        const QString data = p.text("panel-readout-data");
        const std::map<uint32_t, QString> bytes = {{0xF000, "4C"}, {0xF001, "00"}, {0xF002, "F0"}};
        // The address is compared as a number because the panels pad it differently: 0F001 and
        // 00F001 are both 0xF001.
        const uint32_t at = addr.toUInt(nullptr, 16);
        ASSERT_EQ(addr.size(), c.digits);
        ASSERT_TRUE(bytes.count(at)) << addr.toStdString() << " " << data.toStdString();
        EXPECT_EQ(data, bytes.at(at));
        EXPECT_TRUE(litOnScreen(p.find("lamp-A15")));
        // Each data lamp must match its bit: for 4C that is D2, D3 and D6 lit, the others dark.
        for (int n = 0; n < 8; ++n)
            EXPECT_EQ(litOnScreen(p.find("lamp-D" + QString::number(n))), (data.toUInt(nullptr, 16) >> n & 1) != 0) << n;
    }
}

TEST(PanelWindow, LoadAdrsExamDepAndContWorkThroughTheCard) {
    // ldx #0 / loop: inx / jmp loop
    Panel p("w65c02s", console, {0xA2, 0x00, 0xE8, 0x4C, 0x02, 0xF0});
    Emulator& e = *p.e;
    // The processor is held first, because this card ignores EXAM and DEP while it runs.
    p.click("panel-halt");
    p.frames();
    ASSERT_TRUE(e.halted.get());

    // The switch register: address $00200, then its low eight bits the data $42.
    p.click("swr-9");
    p.click("panel-load");
    // Bit 9 stays up from the address, so the register becomes 0x200 + 0x02 + 0x40 = 0x242, of
    // which DEP stores only 0x42.
    for (int bit : {1, 6}) p.click("swr-" + QString::number(bit));
    ASSERT_EQ(e.panel->swr, 0x242u);
    p.click("panel-dep");
    p.frames(1);
    EXPECT_EQ(e.machine.peek(0x200), 0x42) << "DEP wrote the data switches where LOAD ADRS pointed";
    EXPECT_EQ(p.text("panel-readout-addr"), "00200");
    EXPECT_EQ(p.text("panel-readout-data"), "42");
    // The first EXAM shows $00200, the address just deposited to, and only the next one steps on.
    p.click("panel-exam");
    p.click("panel-exam");
    p.frames(1);
    EXPECT_EQ(p.text("panel-readout-addr"), "00201") << "a second EXAM moves on";
    // The test never wrote to $0201, so the expected text is made from what memory holds there, as
    // two upper-case hex digits.
    EXPECT_EQ(p.text("panel-readout-data"), QString("%1").arg(e.machine.peek(0x201), 2, 16, QChar('0')).toUpper());

    // CONT with HALT down: one instruction, then held again.
    uint16_t pc = e.machine.registers().pc;
    p.click("panel-cont");
    p.frames(1);
    EXPECT_TRUE(e.halted.get());
    // Each instruction of this program leaves the program counter on another address, INX on the
    // JMP and the JMP back on INX, so a single step is sure to show.
    EXPECT_NE(e.machine.registers().pc, pc) << "one instruction ran";
    // HALT up, then CONT: it runs on.
    p.click("panel-halt");
    p.click("panel-cont");
    p.frames(2);
    EXPECT_FALSE(e.halted.get());
    EXPECT_EQ(p.value("lamp-RUN"), "on");
}

// As on the cards: the first ignores EXAM and DEP while the processor
// runs, the second does them unseen. The status line says so while it
// holds; at LOCK it says why nothing moves.
TEST(PanelWindow, TheStatusLineSaysWhatLoadAdrsExamAndDepDoWhileTheProcessorRuns) {
    struct Case {
        const char* cpu;
        const std::string& card;
        // What memory at $0200 holds after a DEP made while the processor runs: still 0 where the
        // card ignores it, 0x42 where the card carries it out.
        uint8_t written;
        std::string note;
    };
    const Case cases[] = {
        {"w65c02s", console, 0x00, "EXAM and DEP do nothing while the processor runs: turn ENABLE/HALT to HALT first."},
        {"w65c816s", console24, 0x42,
         "EXAM and DEP reach memory while the processor runs; ADDR and DATA show them only at HALT."},
    };
    // The note has to be the last part of the status line, after a middle dot.
    auto says = [](const Emulator& e, const std::string& note) { return statusLine(e).ends_with(" \u00B7 " + note); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cpu);
        Panel p(c.cpu, c.card);
        Emulator& e = *p.e;
        p.frames();
        // Address $00200, then the data $42 on the low switches.
        p.click("swr-9");
        p.click("panel-load");
        // No frame has run since LOAD ADRS, so the note has to appear with the key press itself.
        EXPECT_TRUE(says(e, c.note)) << statusLine(e);
        for (int bit : {1, 6}) p.click("swr-" + QString::number(bit));
        p.click("panel-dep");
        p.frames(1);
        EXPECT_EQ(e.machine.peek(0x200), c.written);
        EXPECT_TRUE(says(e, c.note)) << statusLine(e);

        p.click("panel-halt");
        p.frames();
        EXPECT_EQ(statusLine(e).find("EXAM"), std::string::npos) << "at HALT the note is gone: " << statusLine(e);
        // EXAM works normally at HALT, so pressing it must not bring the note back.
        p.click("panel-exam");
        EXPECT_EQ(statusLine(e).find("EXAM"), std::string::npos) << statusLine(e);
        // The first EXAM shows the loaded address on both cards, whether or not the earlier DEP
        // was carried out. The wide panel writes it with six digits.
        p.frames();
        EXPECT_EQ(p.text("panel-readout-addr").toStdString(), c.written ? "000200" : "00200") << "LOAD ADRS's address";

        p.click("panel-key-LOCK");
        // EXAM is pressed at LOCK so that the line has a reason to say why nothing moved.
        p.click("panel-exam");
        const std::string locked = "The key switch is at LOCK: the panel's keys do nothing until it turns back to RUN.";
        EXPECT_TRUE(says(e, locked)) << statusLine(e);
        p.click("panel-key-RUN");
        p.frames(1);
        EXPECT_FALSE(says(e, locked)) << "gone with the LOCK: " << statusLine(e);
    }
}

TEST(PanelWindow, ControlsDriveThePanelAndStartIsRefusedAtLock) {
    // ldx #0 / loop: inx / jmp loop: X counts the instructions since the reset.
    Panel p("w65c02s", console, {0xA2, 0x00, 0xE8, 0x4C, 0x02, 0xF0});
    Emulator& e = *p.e;
    p.click("swr-3");
    p.click("swr-19");
    EXPECT_EQ(e.panel->swr, 0x80008u);
    EXPECT_EQ(p.value("swr-3"), "up");
    EXPECT_EQ(p.value("swr-2"), "down");
    EXPECT_EQ(p.text("panel-readout-swr"), "80008");
    p.click("panel-step");
    EXPECT_TRUE(e.panel->busCycle);
    EXPECT_EQ(p.value("panel-step"), "down");
    // The second click puts the switch back to S INST before the START check.
    p.click("panel-step");

    // The pointer is used to the end of the test, which holds because turning the key keeps the
    // controls; opening another machine would rebuild them.
    auto* start = p.find<QAbstractButton>("panel-start");
    e.machine.run(1'000);
    ASSERT_GT(e.machine.registers().x, 10);
    p.click("panel-start");
    // Only a few cycles after START, X can have been counted up once or twice at most, while
    // without a reset it would still be above 10.
    e.machine.run(12);
    EXPECT_LE(e.machine.registers().x, 2) << "START resets";
    EXPECT_TRUE(start->toolTip().isEmpty());

    p.click("panel-key-LOCK");
    EXPECT_EQ(p.value("panel-key"), "LOCK");
    EXPECT_TRUE(e.panel->locked);
    EXPECT_FALSE(start->isEnabled()) << "START is shown refused at LOCK";
    // The tooltip carries the reason for the refusal and is empty whenever START is allowed.
    EXPECT_NE(start->toolTip().indexOf("LOCK"), -1) << start->toolTip().toStdString();
    p.click("swr-0");
    p.click("panel-halt");
    // Bit 0 would have made this 0x80009.
    EXPECT_EQ(e.panel->swr, 0x80008u) << "nothing moves at LOCK";
    EXPECT_FALSE(e.panel->halt);

    p.click("panel-key-RUN");
    EXPECT_TRUE(start->isEnabled());
    EXPECT_TRUE(start->toolTip().isEmpty());
    p.click("panel-key-OFF");
    // START is refused only for a reason such as LOCK. With the power off there is none, so the
    // button stays enabled, and clicking it must not turn the power on.
    EXPECT_TRUE(start->isEnabled()) << "off, START simply does nothing";
    p.click("panel-start");
    EXPECT_FALSE(e.powered.get());
}

}  // namespace
}  // namespace qze::app
