// The debugger window on Qt's offscreen platform, found by its object names:
// run, halt, step, the listing, memory, breakpoints and the bus trace on a
// 6502 and a 65816 machine, with and without a console card; the texts its
// rows are made of; and the one window the application keeps.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTabBar>
#include <QTest>
#include <QToolButton>

#include "QZE6502/DebuggerWindow.h"
#include "QZE6502/QuezalEmulatorApp.h"
#include "tests/QZE6502/app_test.h"
#include "tests/system/exercise_machines.h"

namespace qze::app {
namespace {

namespace fs = std::filesystem;
using test::World;
using Tab = DebuggerModel::Tab;
using Cell = look::TextRows::Cell;

// Both strings are handed to Window as extra, the part of the machine description beyond processor
// and program. An empty extra stands for a machine without a console card, where Halt and Run work
// the frame loop instead.
const std::string console = "console C200-C27F\n";
const std::string console24 = "console C200-C27F rev=2\n";
// clc / xce / rep #$30 / lda #$1234 / bra *-3: native mode, 16-bit registers.
const test::Program native816 = {0x18, 0xFB, 0xC2, 0x30, 0xA9, 0x34, 0x12, 0x80, 0xFB};

// The order of the members matters: they are destroyed from the last to the first, so the window
// goes before the emulator it refers to, and the emulator before the world that started it.
struct Window {
    World world;
    std::unique_ptr<Emulator> e;
    std::unique_ptr<DebuggerWindow> w;

    // The application object has to exist before the first widget is made. The window is really
    // shown and made active, because the tests ask isVisible(), look at polling, which runs only
    // on screen, and send Ctrl+Down as a window shortcut. No frame has run when the constructor
    // returns.
    Window(const std::string& cpu, const std::string& extra, const test::Program& program = test::loopProgram) {
        test::ensureQtApp();
        e = world.start(test::writeMachine(world.dir, "kit", cpu, program, extra));
        w = std::make_unique<DebuggerWindow>(*e);
        w->resize(600, 620);
        w->show();
        QApplication::setActiveWindow(w.get());
    }
    // A name that is missing, or that belongs to a widget of another type than T, records a
    // failure and gives null. EXPECT does not end the test, so a caller that uses the result at
    // once, as text() and click() do, crashes right after the message.
    template <typename T = QWidget>
    T* find(const char* name) {
        T* found = w->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QString text(const char* name) { return find<QLabel>(name)->text(); }
    // The rows of a list: the named view, or the one inside it.
    QStringList rows(const char* name) {
        QWidget* view = find(name);
        if (!view) return {};
        auto* rows = qobject_cast<look::TextRows*>(view);
        if (!rows) rows = view->findChild<look::TextRows*>();
        // A view that holds no TextRows gives one entry, "no rows", and not an empty list, so that
        // a check that the rows are empty cannot pass because the list widget was not there.
        return rows ? rows->texts() : QStringList{"no rows"};
    }
    // click() acts like a press of the button, so a disabled one does nothing. What it changes in
    // the machine may take a frame to happen, which is why most callers follow it with frames(1).
    void click(const char* name) { find<QAbstractButton>(name)->click(); }
    // The frame loop runs, then the model polls.
    void frames(int n) {
        // The explicit refresh makes the labels show the state right after the last frame, without
        // waiting for the model's own timing.
        test::runFrames(*e, world, n);
        w->model().refresh();
    }
    void type(const char* field, const QString& text) {
        QLineEdit* line = find<QLineEdit>(field);
        // Selecting everything first makes the new text replace the old one. With an empty text
        // there are no keys to type, so Backspace deletes the selection; without it the old text
        // would be entered again by Return.
        line->selectAll();
        if (text.isEmpty())
            QTest::keyClick(line, Qt::Key_Backspace);
        else
            QTest::keyClicks(line, text);
        QTest::keyClick(line, Qt::Key_Return);
    }
    QTabBar* tabs() { return find<QTabBar>("dbg-tabs"); }
};

// What a screen reader reads as the control's value.
QString accessibleValue(QWidget* widget) {
    // Checks that the accessible description says the same as look::value(), so the callers'
    // comparisons hold for both. The widget must not be null.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Description), look::value(widget));
    return look::value(widget);
}
const QColor grey(0x80, 0x80, 0x80);  // stands for the secondary colour

TEST(DebuggerWindow, MemoryRowsShowCharactersWithBitSevenCleared) {
    struct Case {
        std::array<uint8_t, 16> bytes;
        QString text;
    };
    // Each byte is taken without bit 7 and then shown if printable: C1 becomes 41, "A"; A0 becomes
    // 20, a blank; FF becomes 7F, a dot like 00 and 1F. The first case lists eight bytes, the
    // other eight are zero, hence the eight dots at its end.
    const Case cases[] = {
        {{0xC1, 0xC2, 0xA0, 0x00, 0xFF, 0x7E, 0x1F, 0x41}, "AB ..~.A" + QString(8, '.')},
        {[] { std::array<uint8_t, 16> b; b.fill(0x20); return b; }(), QString(16, ' ')},
    };
    for (const Case& c : cases) EXPECT_EQ(DebuggerMemoryTab::characters(c.bytes), c.text);
    // The last argument chooses the 24-bit form, bank and offset with a colon between them. 000200
    // reads 00:0200 there, while the 16-bit form has just the four digits.
    EXPECT_EQ(DebuggerMemoryTab::addressText(0x000200, true), "00:0200");
    EXPECT_EQ(DebuggerMemoryTab::addressText(0xFFFF00, true), "FF:FF00");
    EXPECT_EQ(DebuggerMemoryTab::addressText(0x0200, false), "0200");
}

TEST(DebuggerWindow, TraceRowsNameTheirSignalsAndColourIo) {
    test::ensureQtApp();
    struct Case {
        kit::TraceRow row;
        bool wide;
        QStringList texts;
        QColor colour;
    };
    const std::vector<int> widths = {130, 60, 60, 60, 60, 150};
    // In flags, 1 turns R into W, 2 adds SYNC, and 6, which is 2 and 4, adds SYNC VPB. The module
    // is printed in hex, so 10 gives mA. Module 0 is a real module and is written out in its case;
    // a row that leaves the field out shows no I/O text. I/O rows are teal, rows with SYNC keep
    // the default colour and the plain ones are grey.
    const Case cases[] = {
        {{.cycle = 7, .physical = 0x0C030, .cpu = 0xC030, .data = 0x41, .module = 10, .flags = 1}, false,
         {"7", "0C030", "C030", "41", "W", "I/O mA"}, look::teal},
        {{.cycle = 8, .physical = 0x0E000, .cpu = 0xE000, .data = 0xEA, .flags = 2}, false,
         {"8", "0E000", "E000", "EA", "R", "SYNC"}, QColor()},
        {{.cycle = 9, .physical = 0x00200, .cpu = 0x0200, .data = 0x00}, false,
         {"9", "00200", "0200", "00", "R", ""}, grey},
        {{.cycle = 10, .physical = 0x0FFFE, .cpu = 0xFFFE, .data = 0x00, .flags = 6}, false,
         {"10", "0FFFE", "FFFE", "00", "R", "SYNC VPB"}, QColor()},
        {{.cycle = 11, .physical = 0xF80123, .cpu = 0x0123, .data = 0x5A, .module = 0, .bank = 0xF8}, true,
         {"11", "F80123", "F8:0123", "5A", "R", "I/O m0"}, look::teal},
        {{.cycle = 12, .physical = 0x00C030, .cpu = 0xC030, .data = 0x00, .bank = 0x00}, true,
         {"12", "00C030", "00:C030", "00", "R", ""}, grey},
    };
    for (const Case& c : cases) {
        std::vector<Cell> cells = DebuggerTraceTab::cells(c.row, c.wide, widths, grey);
        QStringList texts;
        for (const Cell& cell : cells) {
            texts << cell.text;
            // The colour belongs to the row, so each cell must carry the same one. The cycle
            // number in the message tells which case failed.
            EXPECT_EQ(cell.colour, c.colour) << c.row.cycle;
        }
        EXPECT_EQ(texts, c.texts);
    }

    // The cycle column holds the largest cycle number whole, undivided.
    QFontMetrics metrics(look::monospaced());
    // UINT64_MAX has twenty digits, the most a cycle number can have, so a column that holds it
    // holds any count.
    kit::TraceRow last{.cycle = UINT64_MAX};
    std::vector<int> columns = DebuggerTraceTab::columnWidths(metrics, false);
    Cell cycle = DebuggerTraceTab::cells(last, false, columns, grey)[0];
    EXPECT_EQ(cycle.text, "18446744073709551615");
    EXPECT_GE(cycle.width, metrics.horizontalAdvance(cycle.text));
    // 130 is the least width of the column; a font with wide digits may make it wider, which is
    // why this is a lower bound and not an equality.
    EXPECT_GE(cycle.width, 130);
    // Column 2 is the CPU address. It grows from 60 to 70 on the wide machine because the bank and
    // its colon make F8:0123 out of 0123.
    EXPECT_EQ(DebuggerTraceTab::columnWidths(metrics, true)[2], 70);
    EXPECT_EQ(columns[2], 60);
}

TEST(DebuggerWindow, ListingRowsMarkThePcAndNameTheirLabels) {
    struct Case {
        uint32_t address;
        std::vector<uint8_t> bytes;
        std::optional<std::string> label;
        bool wide, marked;
        QStringList texts;
        int bytesWidth;
    };
    // The bytes column is 90 wide for a 65816 and 70 for a 6502, whose instructions have at most
    // three bytes instead of four. A missing label gives an empty cell and not one cell fewer, so
    // that the instruction stays the fifth. An unmarked row has a blank where the arrow would be.
    const Case cases[] = {
        {0x120345, {0xEA}, std::nullopt, true, true, {"▶", "12:0345", "EA", "", "nop"}, 90},
        {0xF000, {0x4C, 0x00, 0xF0}, "start", false, false, {" ", "F000", "4C 00 F0", "start:", "nop"}, 70},
    };
    for (const Case& c : cases) {
        // The function is called without a window, so the texts, widths and colours of a row can
        // be checked for both address forms from plain values.
        std::vector<Cell> cells =
            DebuggerWindow::listingCells(c.address, c.bytes, c.label, "nop", c.wide, c.marked, 9, grey);
        QStringList texts;
        for (const Cell& cell : cells) texts << cell.text;
        EXPECT_EQ(texts, c.texts);
        EXPECT_EQ(cells[2].width, c.bytesWidth);
        EXPECT_EQ(cells[2].colour, grey);
        EXPECT_EQ(cells[3].colour, look::teal);
        EXPECT_EQ(cells[3].width, 110);
    }
    // The letters run from bit 7 down, so index 2 is bit 5, which the 6502 leaves unused. On a
    // 65816 the same place reads 1 in emulation mode and M in native mode, as a later test shows.
    EXPECT_EQ(DebuggerWindow::flagLetters(false, false)[2], std::string("-"));
}

TEST(DebuggerWindow, RunsHaltsStepsAndListsA6502WithAConsoleCard) {
    Window t("w65c02s", console);
    DebuggerWindow& w = *t.w;
    EXPECT_TRUE(w.model().polling()) << "on screen: polling";
    EXPECT_TRUE(w.windowTitle().startsWith("Debugger — ")) << w.windowTitle().toStdString();
    EXPECT_EQ(w.subtitle(), "kit's 6502");
    EXPECT_EQ(t.tabs()->count(), 4);
    EXPECT_EQ(t.tabs()->tabText(2), "Breakpoints");
    // The tooltip names the card's switches because this machine has a console card. The test
    // without a card expects other texts on the same buttons.
    EXPECT_EQ(t.find<QPushButton>("dbg-run")->toolTip(), "HALT to ENABLE, then CONT");

    t.click("dbg-halt");
    t.frames(1);
    EXPECT_EQ(t.text("dbg-state"), "halted");
    QLabel* pc = t.find<QLabel>("dbg-pc");
    EXPECT_EQ(pc->text(), "F000");
    EXPECT_EQ(accessibleValue(pc), "F000") << "the value reaches screen readers";
    EXPECT_EQ(t.text("dbg-a").size(), 2);
    // Flags that are set in the primary colour, the others in the secondary one at 40 %.
    const uint8_t p = uint8_t(t.text("dbg-p").toUInt(nullptr, 16));
    // Eight labels share one object name and come in the order of the row, so flags[0] is bit 7,
    // N.
    const QList<QLabel*> flags = w.findChildren<QLabel*>("dbg-flag");
    ASSERT_EQ(flags.size(), 8);
    // With all flags clear or all set, only one of the two colours would be compared, so the test
    // insists on a mixture.
    ASSERT_NE(p, 0);
    ASSERT_NE(p, 0xFF);
    for (int i = 0; i < 8; ++i) {
        // The shift binds tighter than the &, so this takes bit 7 for i = 0 and bit 0 for i = 7.
        const bool set = p >> (7 - i) & 1;
        EXPECT_NEAR(flags[i]->palette().color(QPalette::WindowText).alphaF(),
                    set ? w.palette().color(QPalette::WindowText).alphaF() : look::secondary(&w).alphaF() * 0.4, 0.01)
            << "flag " << flags[i]->text().toStdString();
    }
    QStringList listing = t.rows("dbg-disasm");
    ASSERT_EQ(listing.size(), 24);
    // The row starts with the marker cell and a blank, then the address. 4C 00 F0 is jmp $F000, a
    // jump to itself, so the PC is F000 whenever the machine is halted between instructions.
    EXPECT_TRUE(listing[0].startsWith("▶ F000 4C 00 F0")) << listing[0].toStdString();
    EXPECT_TRUE(listing[0].endsWith("jmp $F000")) << listing[0].toStdString();
    EXPECT_TRUE(listing[1].startsWith("  F003 EA")) << listing[1].toStdString();

    // Ctrl+Down is Step while the window is active: one JMP through the card.
    uint64_t cycles = w.model().cycles.get();
    QTest::keyClick(&w, Qt::Key_Down, Qt::ControlModifier);
    t.frames(1);
    // A JMP with an absolute address takes three cycles. An exact difference also shows that the
    // machine halted again after the one instruction, although a whole frame was run.
    EXPECT_EQ(w.model().cycles.get(), cycles + 3);

    // A pinned listing, and a refused address under the tabs in red.
    t.type("dbg-listing-field", "F003");
    EXPECT_TRUE(t.rows("dbg-disasm")[0].startsWith("  F003")) << "pinned, and the PC is not on it";
    t.type("dbg-listing-field", "nowhere");
    QLabel* error = w.findChild<QLabel*>("dbg-field-error");
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), "nowhere: not a label or a hex address");
    // An empty listing field is accepted and takes the refusal away. The memory field differs:
    // there an empty text is refused like a wrong one.
    t.type("dbg-listing-field", "");
    EXPECT_FALSE(error->isVisible());

    t.click("dbg-run");
    t.frames(1);
    EXPECT_EQ(t.text("dbg-state"), "running");

    // Power off: controls off, no registers, the listing stays.
    listing = t.rows("dbg-disasm");
    t.e->setPower(false);
    // With the power off, a refresh alone is enough to bring the window up to date; no frame is
    // run.
    w.model().refresh();
    EXPECT_FALSE(t.find<QPushButton>("dbg-run")->isEnabled());
    EXPECT_FALSE(t.find<QPushButton>("dbg-step")->isEnabled());
    EXPECT_EQ(t.text("dbg-state"), "off");
    EXPECT_EQ(w.subtitle(), "off");
    EXPECT_FALSE(t.find("dbg-pc")->isVisible()) << "no registers shown";
    bool offNote = false;
    // The note is looked for by its text among all labels, and it counts only when visible, so a
    // hidden label with the same words does not satisfy the check.
    for (QLabel* label : w.findChildren<QLabel*>())
        offNote |= label->text() == "The power is off." && label->isVisible();
    EXPECT_TRUE(offNote);
    QStringList kept = t.rows("dbg-disasm");
    ASSERT_EQ(kept.size(), listing.size());
    // mid(2) drops the marker and the blank behind it. The addresses, bytes and instructions must
    // be the same as before, while the arrow may have gone.
    for (qsizetype i = 0; i < kept.size(); ++i)
        EXPECT_EQ(kept[i].mid(2).toStdString(), listing[i].mid(2).toStdString()) << "no PC, so no marker";
}

// Halt holds a processor resting in WAI at once, also when a step or a Run
// let it wait there: the window says halted and the cycle count stands.
TEST(DebuggerWindow, HaltIsTakenInWai) {
    // sei / wai / jmp $F001: at rest for good.
    Window t("w65c02s", console, {0x78, 0xCB, 0x4C, 0x01, 0xF0});
    t.frames(1);
    EXPECT_EQ(t.text("dbg-state"), "waiting (WAI)");
    struct Click {
        const char* button;
        const char* state;
    };
    // The list visits Halt from each way into the wait: at rest from the start, after a Step that
    // ended in wai, and after Run. Each click starts from the state the one before it left, so the
    // order counts.
    const Click clicks[] = {{"dbg-halt", "halted"},        {"dbg-step", "waiting (WAI)"},
                            {"dbg-halt", "halted"},        {"dbg-step", "waiting (WAI)"},
                            {"dbg-run", "waiting (WAI)"}, {"dbg-halt", "halted"}};
    for (size_t i = 0; i < std::size(clicks); ++i) {
        const Click& c = clicks[i];
        SCOPED_TRACE(std::to_string(i) + ": " + c.button);
        t.click(c.button);
        t.frames(1);
        // The count is read one frame after the click, when the new state has been taken, and
        // compared two frames later.
        const uint64_t cycles = t.w->model().cycles.get();
        t.frames(2);
        EXPECT_EQ(t.text("dbg-state"), c.state);
        // This asks for both directions: a halted machine must not gain a cycle, and a waiting one
        // must, since its clock goes on while the processor rests.
        EXPECT_EQ(t.w->model().cycles.get() == cycles, std::string(c.state) == "halted") << "the cycle count stands";
    }
}

TEST(DebuggerWindow, MemoryTabTypesAndPages) {
    Window t("w65c02s", "");
    t.tabs()->setCurrentIndex(1);
    EXPECT_EQ(t.w->model().tab.get(), Tab::memory);
    // The field takes a leading $ and small letters; the rows show the address in capitals without
    // the sign.
    t.type("dbg-mem-field", "$f000");
    QStringList rows = t.rows("dbg-memory");
    ASSERT_EQ(rows.size(), 16);
    // One row shows sixteen bytes and then their characters: 4C is L, 00 a dot, F0 without bit 7
    // is 70, p, and each of the thirteen EA is 6A, j.
    EXPECT_EQ(rows[0], "F000 4C 00 F0 EA EA EA EA EA EA EA EA EA EA EA EA EA L.pjjjjjjjjjjjjj");
    EXPECT_EQ(accessibleValue(t.find("dbg-memory")).split('\n'), rows);

    // The two paging buttons are found by their tooltips. The lambda returns after the first
    // match, so one call pages once, and a tooltip that no button has fails the test by name.
    auto page = [&](const char* help) {
        for (QToolButton* b : t.w->findChildren<QToolButton*>())
            if (b->toolTip() == help) return b->click();
        ADD_FAILURE() << help;
    };
    // FFFF and 0100 make 100FF, which is 00FF in sixteen bits. Going back, 00FF less 0100 is FFFF,
    // and less 0100 again FEFF, so the wrap is crossed in both directions.
    t.type("dbg-mem-field", "FFFF");
    page("On 256 bytes");
    EXPECT_EQ(t.find<QLineEdit>("dbg-mem-field")->text(), "00FF");
    EXPECT_TRUE(t.rows("dbg-memory")[0].startsWith("00FF ")) << "wraps at 16 bits";
    page("Back 256 bytes");
    page("Back 256 bytes");
    EXPECT_TRUE(t.rows("dbg-memory")[0].startsWith("FEFF "));

    t.type("dbg-mem-field", "");
    // The message begins with the text that was typed. Here that is empty, so only the colon and
    // the reason are left.
    EXPECT_EQ(t.text("dbg-field-error"), ": not a label or a hex address");
    EXPECT_TRUE(t.rows("dbg-memory")[0].startsWith("FEFF ")) << "a refused address leaves the rows";
}

TEST(DebuggerWindow, BreakpointsTabAddsArmsSwitchesAndRemoves) {
    Window t("w65c02s", console);
    t.tabs()->setCurrentIndex(2);
    QLabel* error = t.find<QLabel>("dbg-bp-error");
    t.type("dbg-bp-field", "zzz");
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), "zzz: not a label or a hex address");
    EXPECT_EQ(error->palette().color(QPalette::WindowText), look::red);

    // This breakpoint goes in through the Add button, the next one through Return, so that both
    // ways are covered. The field is cleared by hand because the refused zzz may still stand in
    // it.
    t.find<QLineEdit>("dbg-bp-field")->setText("");
    QTest::keyClicks(t.find<QLineEdit>("dbg-bp-field"), "F003");
    t.click("dbg-bp-add");
    EXPECT_FALSE(error->isVisible()) << "a good add clears the refusal";
    EXPECT_TRUE(t.find<QLineEdit>("dbg-bp-field")->text().isEmpty());
    t.type("dbg-bp-field", "0300");

    // A row's name carries the breakpoint's id, not its place in the list, so the index is turned
    // into an id first. The row is looked up again at each call, so no pointer is kept while
    // breakpoints are added, armed or removed.
    auto row = [&](size_t i) {
        QWidget* list = t.find("dbg-bp-list");
        int64_t id = t.w->model().breakpoints->at(i).id;
        QWidget* found = list->findChild<QWidget*>(QString("dbg-bp-row-%1").arg(id));
        EXPECT_NE(found, nullptr);
        return found;
    };
    auto armed = [&](size_t i) { return row(i)->findChild<QToolButton*>("dbg-bp-arm")->property("armed").toBool(); };
    auto box = [&](size_t i, const char* name) { return row(i)->findChild<QCheckBox*>(name); };
    ASSERT_EQ(t.w->model().breakpoints->size(), 2u);
    // One breakpoint can be armed at a time. Adding 0300 took the comparator from F003, which
    // stays in the list unarmed.
    EXPECT_FALSE(armed(0));
    EXPECT_TRUE(armed(1)) << "the newest takes the comparator";
    EXPECT_TRUE(box(1, "dbg-bp-fetch")->isChecked());
    EXPECT_FALSE(box(1, "dbg-bp-read")->isChecked());
    EXPECT_EQ(row(1)->findChild<QLabel*>("dbg-bp-address")->text().toStdString(),
              t.w->model().breakpoints->at(1).addressText());

    // Fetch is the only kind ticked, so the click to untick it is refused: a breakpoint keeps at
    // least one kind of access. Write can then be added beside it.
    box(1, "dbg-bp-fetch")->click();
    EXPECT_TRUE(box(1, "dbg-bp-fetch")->isChecked()) << "F stays on while R and W are off";
    box(1, "dbg-bp-write")->click();
    EXPECT_TRUE(box(1, "dbg-bp-write")->isChecked());
    EXPECT_TRUE(t.w->model().breakpoints->at(1).write);

    // Disarming does not hand the comparator to the other breakpoint, so both are unarmed until
    // one is clicked.
    row(1)->findChild<QToolButton*>("dbg-bp-arm")->click();
    EXPECT_FALSE(armed(0));
    EXPECT_FALSE(armed(1)) << "clicking the filled symbol disarms";
    row(0)->findChild<QToolButton*>("dbg-bp-arm")->click();
    EXPECT_TRUE(armed(0));
    // Index 0 is F003, the armed one. When it goes, 0300 moves up to index 0 and must not be armed
    // in its place.
    row(0)->findChild<QToolButton*>("dbg-bp-remove")->click();
    ASSERT_EQ(t.w->model().breakpoints->size(), 1u);
    EXPECT_FALSE(armed(0)) << "removing the armed one leaves none armed";

    // Read and Write ticked in the window: the next breakpoint is for reads and writes, not fetches.
    for (QCheckBox* kind : t.w->findChildren<QCheckBox*>())
        if (kind->text() == "Read" || kind->text() == "Write") kind->click();
    EXPECT_TRUE(t.w->model().bpRead.get() && t.w->model().bpWrite.get());
    t.type("dbg-bp-field", "0200");
    ASSERT_EQ(t.w->model().breakpoints->size(), 2u);
    // This refers into the model's own list, so it is used only before the removal below, which
    // changes that list.
    const kit::Breakpoint& added = t.w->model().breakpoints->at(1);
    EXPECT_TRUE(added.read && added.write && !added.fetch);
    EXPECT_FALSE(box(1, "dbg-bp-fetch")->isChecked());
    EXPECT_TRUE(box(1, "dbg-bp-read")->isChecked());
    EXPECT_TRUE(box(1, "dbg-bp-write")->isChecked());
    // The new breakpoint goes, and the second click on Read and Write sets both back. Otherwise
    // the one added next at F000 would not be a fetch breakpoint.
    row(1)->findChild<QToolButton*>("dbg-bp-remove")->click();
    for (QCheckBox* kind : t.w->findChildren<QCheckBox*>())
        if (kind->text() == "Read" || kind->text() == "Write") kind->click();

    // The breakpoint halts the running machine, and the hit shows in orange.
    t.w->model().arm(t.w->model().breakpoints->at(0).id);
    t.type("dbg-bp-field", "F000");
    t.frames(2);
    QLabel* hit = t.find<QLabel>("dbg-hit");
    EXPECT_TRUE(hit->isVisible());
    // The address is the physical one with five digits, and the data is 4C, the opcode found at
    // F000.
    EXPECT_EQ(hit->text(), "Breakpoint: 0F000 fetch, data 4C");
    EXPECT_EQ(t.text("dbg-state"), "halted");
    // No frame is run between this click and the check. The program would fetch F000 again at
    // once, and the still armed breakpoint would hit once more.
    t.click("dbg-run");
    EXPECT_FALSE(hit->isVisible());
}

TEST(DebuggerWindow, EveryTabFollowsTheMachineThatIsOpenOrShowsNothing) {
    Window t("w65c02s", "");
    DebuggerModel& m = t.w->model();
    // The Trace tab is what turns the bus recorder on, so it is chosen before any frame is run.
    m.setTab(Tab::trace);
    t.frames(1);
    ASSERT_FALSE(t.rows("dbg-trace").isEmpty());

    // Another machine: its bus is recorded, from its own start.
    const test::Program other = {0xA9, 0x42, 0x4C, 0x02, 0xF0};  // lda #$42 / jmp *
    t.e->choose(MachineChoice(fs::path(test::writeMachine(t.world.dir, "other", "w65c02s", other, ""))));
    ASSERT_EQ(t.e->choice.get()->title, "other");
    t.frames(1);
    ASSERT_FALSE(m.trace->empty()) << "the new machine's recorder is on";
    // Both sides are the newest recorded access, one as the model copied it and one straight from
    // the machine now open. Equal cycles show that the rows are not left over from the machine
    // before.
    EXPECT_EQ(m.trace->back().cycle, t.e->machine.traceRows(1).front().cycle);
    m.setTab(Tab::cpu);
    t.frames(1);
    // The lda takes the two bytes at F000 and the jmp at F002 leads to itself, so after a frame
    // F002 is the only PC this program can have.
    EXPECT_EQ(m.registers.get()->pc, 0xF002);
    EXPECT_TRUE(t.rows("dbg-disasm").join("\n").contains("F002 4C 02 F0  jmp $F002")) << t.rows("dbg-disasm").join("\n").toStdString();

    // No machine: nothing of the last one stays.
    t.e->open(MachineChoice(t.world.dir.write("broken.machine", "cpu nothing\n")), false);
    ASSERT_FALSE(t.e->machine.isOpen());
    t.frames(1);
    EXPECT_EQ(t.text("dbg-off"), "No machine is open.");
    EXPECT_EQ(t.text("dbg-state"), "off");
    EXPECT_TRUE(t.rows("dbg-disasm").isEmpty()) << t.rows("dbg-disasm").join("\n").toStdString();
    EXPECT_FALSE(m.registers.get());
    // Both tabs normally fill their rows when chosen. Switching to each with no machine open
    // checks that neither brings back rows of the last one.
    for (Tab tab : {Tab::memory, Tab::trace}) {
        m.setTab(tab);
        EXPECT_TRUE(m.memory->empty() && m.trace->empty());
    }
}

TEST(DebuggerWindow, A65816ShowsBankedAddressesFlagsAndTheTrace) {
    Window t("w65c816s", console24, native816);
    DebuggerWindow& w = *t.w;
    EXPECT_EQ(w.subtitle(), "kit's 65816");
    // No frame has run yet, so Halt catches the processor before clc: the PC is still F000 and E
    // is 1, as after a reset.
    t.click("dbg-halt");
    t.frames(1);
    EXPECT_EQ(t.text("dbg-pc"), "00:F000");
    EXPECT_EQ(t.text("dbg-e"), "1");
    EXPECT_EQ(t.text("dbg-c").size(), 4);
    EXPECT_EQ(t.text("dbg-dbr").size(), 2);
    auto flags = [&] {
        QStringList letters;
        for (QLabel* label : w.findChildren<QLabel*>("dbg-flag")) letters << label->text();
        return letters.join(' ');
    };
    // Only bits 5 and 4 change their letters: 1 and B in emulation mode become M and X in native
    // mode.
    EXPECT_EQ(flags(), "N V 1 B D I Z C");
    EXPECT_EQ(accessibleValue(t.find("dbg-pc")), "00:F000");
    EXPECT_EQ(t.text("dbg-mode"), "emulation");
    // Three steps run clc, xce and rep #$30. Xce swaps the cleared carry into E, and the lengths
    // 1, 1 and 2 take the PC from F000 to F004.
    for (int i = 0; i < 3; ++i) {
        t.click("dbg-step");
        t.frames(1);
    }
    EXPECT_EQ(t.text("dbg-e"), "0");
    EXPECT_EQ(t.text("dbg-mode"), "native");
    EXPECT_EQ(flags(), "N V M X D I Z C");
    EXPECT_EQ(t.text("dbg-pc"), "00:F004");
    QStringList listing = t.rows("dbg-disasm");
    EXPECT_TRUE(listing[0].startsWith("  00:F000 18")) << "the PC is in the first lines: the listing stays";
    // The operand shows both bytes, 34 12, because rep cleared M and the accumulator is 16 bits
    // wide. With an 8-bit accumulator the lda would end after 34 and the lines below would be out
    // of step.
    EXPECT_TRUE(listing[3].startsWith("▶ 00:F004 A9 34 12")) << listing[3].toStdString();

    t.tabs()->setCurrentIndex(1);
    t.type("dbg-mem-field", "00:0000");
    // Paging back from 00:0000 wraps at 24 bits, not within the bank: 000000 less 000100 is
    // FFFF00.
    for (QToolButton* b : w.findChildren<QToolButton*>())
        if (b->toolTip() == "Back 256 bytes") b->click();
    EXPECT_TRUE(t.rows("dbg-memory")[0].startsWith("FF:FF00 ")) << t.rows("dbg-memory")[0].toStdString();

    t.tabs()->setCurrentIndex(2);
    EXPECT_EQ(t.find<QLineEdit>("dbg-bp-field")->placeholderText(),
              "Label, or 24-bit CPU address (FF0790, FF:0790)");

    t.tabs()->setCurrentIndex(3);
    // The chosen tab is stored by its title as soon as it changes. The window made by the
    // application reads the same key to open on the remembered tab.
    EXPECT_EQ(t.world.settings.stringValue(DebuggerModel::tabKey), "Trace");
    t.click("dbg-run");
    t.frames(1);
    QStringList trace = t.rows("dbg-trace");
    ASSERT_EQ(trace.size(), 64);
    // Split at blanks, the row gives the cycle, the physical address and the CPU address as its
    // first three parts. The program loops over F004 to F008, so the newest access lies in
    // 00:F0xx.
    QStringList last = trace.back().split(' ', Qt::SkipEmptyParts);
    EXPECT_EQ(last[1].size(), 6) << "six digits of physical address";
    EXPECT_TRUE(last[2].startsWith("00:F0")) << last[2].toStdString();

    // The newest row stays in view as new ones come.
    auto* area = t.find<QScrollArea>("dbg-trace");
    // The first pass finds the bar at its end and then pulls it to the top. The second finds it at
    // the end again after new rows have come. Events are processed first, because the bar gets its
    // range only when the layout has run.
    for (int i = 0; i < 2; ++i) {
        QApplication::processEvents();
        EXPECT_GT(area->verticalScrollBar()->maximum(), 0);
        EXPECT_EQ(area->verticalScrollBar()->value(), area->verticalScrollBar()->maximum());
        area->verticalScrollBar()->setValue(0);
        t.frames(1);
    }
}

// Lets the layouts settle after a resize or a change of rows.
void settle() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

TEST(DebuggerWindow, AtItsNarrowestNothingIsCutAndAt600TheTraceNeedsNoSideways) {
    Window t("w65c816s", console24, native816);
    DebuggerWindow& w = *t.w;
    // The narrowest size is the one the window itself allows, so this follows when the minimum
    // changes.
    w.resize(w.minimumSize());
    settle();

    t.tabs()->setCurrentIndex(1);
    t.type("dbg-mem-field", "FFFF00");
    settle();
    auto* memory = t.find<look::TextRows>("dbg-memory");
    ASSERT_EQ(memory->rows().size(), 16u);
    // The size hint is the width the rows ask for; a narrower widget would lose the characters at
    // the right end.
    EXPECT_GE(memory->width(), memory->sizeHint().width()) << "the character column is whole";

    // The placeholder draws as it does in a field with room to spare: not cut short.
    t.tabs()->setCurrentIndex(2);
    settle();
    auto* field = t.find<QLineEdit>("dbg-bp-field");
    // Moves the focus away from the field, so that no cursor or focus frame is drawn in one
    // picture and not in the other.
    t.find("dbg-bp-add")->setFocus();
    // A field twice as wide, as a child of the same window so that it takes the same font and
    // colours. It is never shown, since grab() draws a hidden widget too, and it is destroyed
    // before the window.
    QLineEdit roomy(&w);
    roomy.setPlaceholderText(field->placeholderText());
    roomy.setGeometry(0, 0, 2 * field->width(), field->height());
    const QImage narrow = field->grab().toImage(), wide = roomy.grab().toImage();
    // Leaves out the last four pixels, where the narrow field has its right edge and the wide one
    // goes on.
    const QRect text(0, 0, field->width() - 4, field->height());
    // A placeholder that does not fit would be drawn shortened, and its pixels would differ from
    // those of the roomy field.
    EXPECT_EQ(narrow.copy(text), wide.copy(text));

    w.resize(600, 620);
    t.tabs()->setCurrentIndex(3);
    t.frames(2);
    settle();
    ASSERT_FALSE(t.rows("dbg-trace").isEmpty());
    // A scroll bar whose maximum is 0 has nowhere to go, so the widest trace row fits the window.
    EXPECT_EQ(t.find<QScrollArea>("dbg-trace")->horizontalScrollBar()->maximum(), 0) << "no horizontal bar";
}

TEST(DebuggerWindow, SwitchingMachinesRedrawsInTheNewMachinesForm) {
    Window t("w65c02s", "");
    t.tabs()->setCurrentIndex(1);
    EXPECT_TRUE(t.rows("dbg-memory")[0].startsWith("0200 "));
    // Moves the 6502's rows off their first address, so that what the other family shows below can
    // be told from it.
    t.type("dbg-mem-field", "C000");
    auto* field = t.find<QLineEdit>("dbg-mem-field");
    std::string wide = test::writeMachine(t.world.dir, "wide", "w65c816s", test::loopProgram, "");
    t.e->open(MachineChoice(wide), false);
    ASSERT_TRUE(t.e->is65816.get());
    t.w->model().refresh();
    // The 65816 starts at 0200 and not at the C000 just typed, as each family remembers an address
    // of its own.
    EXPECT_TRUE(t.rows("dbg-memory")[0].startsWith("00:0200 ")) << t.rows("dbg-memory")[0].toStdString();
    // The rows write the bank with a colon, the field gives the same address as six plain digits.
    // FF:0000 typed below therefore comes back as FF0000.
    EXPECT_EQ(field->text().toStdString(), "000200") << "the field names the rows shown";
    bool note = false;
    // A W65C816S board without a north bridge: no map of one named.
    for (QLabel* label : t.w->findChildren<QLabel*>())
        note |= label->text() == DebuggerMemoryTab::noteText(true, false);
    EXPECT_TRUE(note);
    EXPECT_EQ(t.w->subtitle(), "wide's 65816");
    EXPECT_EQ(t.find<QLineEdit>("dbg-bp-field")->placeholderText(),
              DebuggerBreakpointsTab::placeholderText(true, false));

    // Each family keeps its own rows, and the field follows them both ways.
    t.type("dbg-mem-field", "FF:0000");
    // kit.machine is the description the constructor wrote for this same window, so this goes back
    // to the first 6502 machine.
    t.e->open(MachineChoice(t.world.dir / "kit.machine"), false);
    ASSERT_FALSE(t.e->is65816.get());
    t.w->model().refresh();
    EXPECT_TRUE(t.rows("dbg-memory")[0].startsWith("C000 ")) << t.rows("dbg-memory")[0].toStdString();
    EXPECT_EQ(field->text().toStdString(), "C000");
    t.e->open(MachineChoice(wide), false);
    t.w->model().refresh();
    EXPECT_TRUE(t.rows("dbg-memory")[0].startsWith("FF:0000 ")) << t.rows("dbg-memory")[0].toStdString();
    EXPECT_EQ(field->text().toStdString(), "FF0000");
}

// Scrolling past the tabs must not land on Trace, which turns the bus
// recorder on, nor anywhere else; with the keyboard focus neither.
TEST(DebuggerWindow, TheWheelOverTheTabsChangesNeitherTabNorRecorder) {
    Window t("w65c02s", "");
    t.tabs()->setCurrentIndex(2);  // Breakpoints: Trace is the next one
    for (bool focused : {false, true}) {
        SCOPED_TRACE(focused ? "focused" : "not focused");
        if (focused) t.tabs()->setFocus();
        // A positive count turns the wheel towards the user, which on a tab bar would mean the
        // next tab, Trace.
        test::wheelOver(t.tabs(), 1);
        EXPECT_EQ(t.tabs()->currentIndex(), 2);
        EXPECT_EQ(t.w->model().tab.get(), Tab::breakpoints);
        t.frames(1);
        // A frame has just run, so a recorder that was on would have at least one row to give.
        EXPECT_TRUE(t.e->machine.traceRows(1).empty()) << "the recorder stays off";
    }
}

TEST(DebuggerWindow, WithoutAConsoleCardItWorksTheFrameLoop) {
    Window t("w65c02s", "");
    DebuggerWindow& w = *t.w;
    EXPECT_EQ(t.find<QPushButton>("dbg-halt")->toolTip(), "The frame loop stops running the machine (no Console card)");
    EXPECT_EQ(t.find<QPushButton>("dbg-step")->toolTip(), "One instruction (Ctrl+↓)");
    t.tabs()->setCurrentIndex(2);
    EXPECT_TRUE(t.find("dbg-bp-field")->isVisible()) << "breakpoints the emulator keeps itself";
    EXPECT_EQ(t.find<QLineEdit>("dbg-bp-field")->placeholderText(),
              DebuggerBreakpointsTab::placeholderText(false, false));

    // Without a card, Halt pauses the frame loop directly, so the state is checked with no frame
    // run in between. Step and Run below take effect at once in the same way.
    t.click("dbg-halt");
    EXPECT_TRUE(t.e->paused.get());
    EXPECT_EQ(t.text("dbg-state"), "halted") << "a paused frame loop reads as halted";
    t.click("dbg-step");
    EXPECT_EQ(t.text("dbg-pc"), "F000") << "one JMP $F000";
    t.click("dbg-run");
    EXPECT_FALSE(t.e->paused.get());
    EXPECT_EQ(t.text("dbg-state"), "running");

    // Minimised or hidden, it stops polling; back on screen, it polls again.
    w.showMinimized();
    EXPECT_FALSE(w.model().polling());
    w.showNormal();
    EXPECT_TRUE(w.model().polling());
    w.hide();
    EXPECT_FALSE(w.model().polling());
}

TEST(DebuggerWindow, TheApplicationKeepsOneWindowThatHidesOnClose) {
    test::ensureQtApp();
    World world;
    world.env["QZE_MACHINE"] = test::writeMachine(world.dir, "kit", "w65c02s", test::loopProgram, "");
    world.env["QZE_SUPPORT_DIR"] = world.dir.file("support");
    // Set before the application is made, so that the window finds the remembered tab when it is
    // first opened.
    world.settings.setString(DebuggerModel::tabKey, "Memory");
    QuezalEmulatorApp app(world.host());
    auto* w = qobject_cast<DebuggerWindow*>(app.openWindow("debugger"));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->objectName(), "debugger");
    EXPECT_EQ(w->size(), QSize(600, 620)) << "the default size holds the widest rows";
    EXPECT_EQ(w->minimumHeight(), 480);
    EXPECT_GE(w->minimumWidth(), 520);
    EXPECT_EQ(w->model().tab.get(), Tab::memory) << "opens on the remembered tab";
    // The model and the tab bar hold the tab each for itself, so both are checked; Memory is the
    // second tab, index 1.
    EXPECT_EQ(w->findChild<QTabBar*>("dbg-tabs")->currentIndex(), 1);
    EXPECT_TRUE(w->model().polling());
    EXPECT_TRUE(w->close());
    EXPECT_FALSE(w->isVisible());
    EXPECT_FALSE(w->model().polling()) << "closed: hidden, and quiet";
    // The same pointer comes back, so closing hid the window and did not delete it, and w stays
    // good for the checks after it.
    EXPECT_EQ(app.openWindow("debugger"), w) << "one window, shown again";
    EXPECT_TRUE(w->model().polling());
}


// The breadboard's ROM with its labels (tests/machines/breadboard): the
// listing scrolls through memory by instructions, above the address typed
// as below it, and its bar's thumb stands where the list is in memory.
struct Board {
    World world;
    std::unique_ptr<Emulator> e;
    std::unique_ptr<DebuggerWindow> w;

    Board() {
        test::ensureQtApp();
        // Fixes the wheel at three lines a notch for the whole application, so that the counts
        // below do not depend on the desktop's setting.
        QApplication::setWheelScrollLines(3);
        e = world.start(world.dir.write("breadboard.machine", emu::test::breadboard_description()));
        w = std::make_unique<DebuggerWindow>(*e);
        w->resize(600, 620);
        w->show();
        // Halted, the machine has a PC that stays where it is, so only the tests move the listing.
        w->model().halt();
    }
    QStringList rows() { return w->findChild<QWidget*>("dbg-disasm")->findChild<look::TextRows*>()->texts(); }
    // Skips the marker and its blank and takes the four digits of the address: "▶ 8066 ..." gives
    // 8066. An empty list gives an empty text, not a crash.
    QString first() { return rows().value(0).mid(2, 4); }
    QScrollBar* bar() { return w->findChild<QScrollBar*>("dbg-disasm-bar"); }
    // Sets the field through the model and not by keys; where may be a label or a hex address.
    void go(const char* where) {
        w->model().listingField.set(where);
        w->model().goListing();
    }
};

TEST(DebuggerWindow, TheListingScrollsAboveTheAddressTyped) {
    Board b;
    b.go("irq_handler");
    ASSERT_EQ(b.first(), "8066");
    QWidget* listing = b.w->findChild<QWidget*>("dbg-disasm")->findChild<look::TextRows*>();
    test::wheelOver(listing, -1);  // one notch away from the user: three instructions up
    EXPECT_EQ(b.first(), "8060") << "rts at 8065, sta at 8062, bra at 8060";
    // The label acia_put belongs to 8062, the second row once the list starts at 8060.
    EXPECT_TRUE(b.rows()[1].contains("acia_put:")) << b.rows()[1].toStdString();
    test::wheelOver(listing, 1);
    EXPECT_EQ(b.first(), "8066") << "and back down";

    struct Case {
        int action;
        QString first;
    };
    const Case cases[] = {
        {QAbstractSlider::SliderSingleStepSub, "8065"},
        {QAbstractSlider::SliderSingleStepSub, "8062"},
        {QAbstractSlider::SliderSingleStepAdd, "8065"},
        {QAbstractSlider::SliderPageStepAdd, ""},  // the last line shown comes first
    };
    // The cases build on each other: from 8066 one line up is 8065, another 8062, one line down
    // 8065 again, and then a page down. The empty text stands for the line that was last on the
    // page before the action.
    for (const Case& c : cases) {
        const QString last = b.rows().value(b.w->listingLinesShown() - 1).mid(2, 4);
        b.bar()->triggerAction(QAbstractSlider::SliderAction(c.action));
        EXPECT_EQ(b.first(), c.first.isEmpty() ? last : c.first) << c.action;
        // The bar counts in addresses, not in lines, so its value is the address of the first row.
        EXPECT_EQ(b.bar()->value(), b.first().toInt(nullptr, 16)) << "the bar follows the list";
    }
    // A page back shows the first line of before on the page again.
    const QString top = b.first();
    b.bar()->triggerAction(QAbstractSlider::SliderPageStepSub);
    EXPECT_LT(b.first().toInt(nullptr, 16), top.toInt(nullptr, 16));
    bool again = false;
    // Only lines that are on the page count; the list may hold more rows than the window has room
    // for.
    for (int i = 0; i < b.w->listingLinesShown(); ++i) again |= b.rows().value(i).mid(2, 4) == top;
    EXPECT_TRUE(again) << top.toStdString();
    // Dragged, the thumb takes the list to its address.
    b.bar()->setSliderPosition(0x8000);
    b.bar()->triggerAction(QAbstractSlider::SliderMove);
    EXPECT_EQ(b.first(), "8000");
    EXPECT_TRUE(b.rows()[0].contains("reset:"));
}

TEST(DebuggerWindow, TheInstructionBeforeIsFoundInStepWithTheCode) {
    Board b;
    struct Case {
        uint32_t at;
        uint32_t before;
    };
    // 805D jsr (3 bytes), 8060 bra (2), 8062 sta (3), 8065 rts (1), 8066 pha.
    const Case cases[] = {{0x8066, 0x8065}, {0x8065, 0x8062}, {0x8062, 0x8060}, {0x8060, 0x805D}};
    for (const Case& c : cases) EXPECT_EQ(b.w->model().instructionBefore(c.at), c.before) << std::hex << c.at;
    // The byte before 0000 is at FFFF, and what lies there decides how long the last instruction
    // is, so the test accepts a range at the top of memory and not one address.
    const uint32_t wrapped = b.w->model().instructionBefore(0x0000);
    EXPECT_GE(wrapped, 0xFFF0u) << "below 0000 is the top of memory";
    EXPECT_LE(wrapped, 0xFFFFu);
}

TEST(DebuggerWindow, TheBarsThumbStandsWhereTheListIsInMemory) {
    Board b;
    b.w->resize(520, 480);  // too short for the whole listing
    QApplication::processEvents();
    // Gives the middle of the thumb as a fraction of the groove, 0 at the top and 1 at the bottom.
    // The style option is filled in by hand because QScrollBar's own initStyleOption() is
    // protected.
    auto thumb = [&] {
        QStyleOptionSlider option;
        option.initFrom(b.bar());
        option.orientation = Qt::Vertical;
        option.minimum = b.bar()->minimum();
        option.maximum = b.bar()->maximum();
        option.sliderPosition = b.bar()->sliderPosition();
        option.sliderValue = b.bar()->value();
        option.pageStep = b.bar()->pageStep();
        option.singleStep = b.bar()->singleStep();
        const QRect groove = b.bar()->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarGroove, b.bar());
        const QRect slider = b.bar()->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, b.bar());
        return double(slider.center().y() - groove.top()) / groove.height();
    };
    struct Case {
        const char* where;
        double low, high;  // where the thumb's middle is, from the groove's top
    };
    // The places follow from 64K of addresses: 8000 is half of 10000, so the thumb stands about
    // the middle, and FF00 is almost at the end. The margins leave room for the thumb's own
    // length.
    const Case cases[] = {{"0000", 0.0, 0.1}, {"8000", 0.45, 0.55}, {"FF00", 0.9, 1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        b.go(c.where);
        EXPECT_EQ(b.first(), c.where);
        EXPECT_GE(thumb(), c.low);
        EXPECT_LE(thumb(), c.high);
    }
}

// A label is shown whole however long: the column is as wide as the longest
// label in the listing, so "@no_key_pressed_yet" is never cut.
TEST(DebuggerWindow, LabelsOfAnyLengthShowWhole) {
    test::ensureQtApp();
    World world;
    // Names one below, at and one above what the column held before, then longer.
    look::TextRows probe(10);
    probe.setFont(look::monospaced());
    // Counts the characters that fit the column with a pixel to spare, less one for the colon
    // behind the label. With a column of 110 and characters 7 wide that is 109 / 7 = 15, less 1,
    // so 14.
    const int fit = (DebuggerWindow::labelWidth - 1) / probe.fontMetrics().horizontalAdvance('x') - 1;
    std::vector<std::string> names;
    // Each name is n characters long and ends in y, so a name cut at its end cannot be taken for a
    // whole one.
    for (int n : {fit - 1, fit, fit + 1, 40, 64}) names.push_back(std::string(size_t(n) - 1, 'x') + "y");
    names.push_back("@no_key_pressed_yet");
    std::string labels;
    // Gives the names to addresses one after another from F003. The program has one-byte nops
    // there, so each label gets its own row and row i shows names[i].
    for (size_t i = 0; i < names.size(); ++i) {
        char line[128];
        std::snprintf(line, sizeof line, "al %04X .", unsigned(0xF003 + i));
        labels += line + names[i] + "\n";
    }
    // The label file has the machine's name and stands beside its description. It is written
    // before the machine is started, so that it is there when the machine is opened.
    world.dir.write("kit.lbl", labels);
    std::unique_ptr<Emulator> e = world.start(test::writeMachine(world.dir, "kit", "w65c02s", test::loopProgram, ""));
    DebuggerWindow w(*e);
    w.resize(600, 620);
    w.show();
    w.model().halt();
    w.model().listingField.set("F003");
    w.model().goListing();
    auto* rows = w.findChild<QWidget*>("dbg-disasm")->findChild<look::TextRows*>();
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i].size());
        // Asks for the texts as they are drawn and not as they are stored, since a label cut short
        // on screen would still be whole in texts().
        const QStringList drawn = rows->drawnTexts(i);
        ASSERT_EQ(drawn.size(), 5);
        EXPECT_EQ(drawn[3].toStdString(), names[i] + ":");
    }
    // Row 3 has the label of 40 characters, so a wide label must push the instruction along and
    // not take its room.
    EXPECT_EQ(rows->drawnTexts(3)[4], "nop") << "the instruction after it whole too";
}

}  // namespace
}  // namespace qze::app
