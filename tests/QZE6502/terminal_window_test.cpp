// The serial terminal window offscreen: its text follows the terminal model
// through patches and rebuilds, keys and pastes reach the machine only while
// it is powered, and the serial refresh slot is given back only by its holder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTest>
#include <QSpinBox>
#include <QToolButton>

#include "QZE6502/TerminalPacing.h"
#include "QZE6502/TerminalWindow.h"
#include "tests/QZE6502/app_test.h"
#include "tests/system/exercise_machines.h"
#include "tests/system/ring_board.h"

namespace qze::app {
namespace {

using test::TempFolder;
using test::World;

// Echoes what arrives on the terminal ACIA, keeping small letters small.
const test::Program serialEcho = {
    0xA9, 0x0B, 0x8D, 0x12, 0xD0,  // lda #$0B / sta COMMAND
    0xA9, 0x1F, 0x8D, 0x13, 0xD0,  // lda #$1F / sta CONTROL: 19,200 baud
    0xAD, 0x11, 0xD0, 0x29, 0x08,  // wait: lda STATUS / and #RDRF
    0xF0, 0xF9,                    // beq wait
    0xAD, 0x10, 0xD0,              // lda DATA
    0x8D, 0x10, 0xD0,              // sta DATA
    0x4C, 0x0A, 0xF0,              // jmp wait
};

// Keeps every byte that arrives on the terminal ACIA at $0200 on.
const test::Program serialKeep = {
    0xA9, 0x0B, 0x8D, 0x12, 0xD0,  // lda #$0B / sta COMMAND
    0xA9, 0x1F, 0x8D, 0x13, 0xD0,  // lda #$1F / sta CONTROL: 19,200 baud
    0xA2, 0x00,                    // ldx #0
    0xAD, 0x11, 0xD0, 0x29, 0x08,  // wait: lda STATUS / and #RDRF
    0xF0, 0xF9,                    // beq wait
    0xAD, 0x10, 0xD0,              // lda DATA
    0x9D, 0x00, 0x02,              // sta $0200,x
    0xE8,                          // inx
    0x4C, 0x0C, 0xF0,              // jmp wait
};

// Greets on the terminal ACIA and leaves its prompt's line open.
const test::Program serialBanner = {
    0xA9, 0x0B, 0x8D, 0x12, 0xD0,  // lda #$0B / sta COMMAND
    0xA2, 0x00,                    // ldx #0
    0xBD, 0x14, 0xF0,              // next: lda text,x
    0xF0, 0x06,                    // beq done
    0x8D, 0x10, 0xD0,              // sta DATA
    0xE8,                          // inx
    0x80, 0xF5,                    // bra next
    0x80, 0xFE,                    // done: bra done
    'Q', 'Z', ' ', 'B', 'A', 'N', 'N', 'E', 'R', '\r', '\n', '>', ' ', 0,  // text
};

std::string echoMachine(const TempFolder& dir, const test::Program& program = serialEcho) {
    std::vector<unsigned char> rom(0x1000, 0xEA);
    std::copy(program.begin(), program.end(), rom.begin());
    rom[0xFFC] = 0x00;
    rom[0xFFD] = 0xF0;
    return dir.write("echo.machine", "cpu w65c02s\nclock cpu hz=1020484\nram 0000-7FFF\nrom F000-FFFF " +
                                         dir.write("echo.rom", rom) + "\nacia6551 D010-D013 name=terminal\n");
}

struct Window {
    World world;
    std::unique_ptr<Emulator> e;
    std::unique_ptr<TerminalWindow> window;

    explicit Window(const test::Program& program = serialEcho)
        : Window([&program](const TempFolder& dir) { return echoMachine(dir, program); }) {}
    explicit Window(const std::function<std::string(const TempFolder&)>& describe) {
        test::ensureQtApp();
        e = world.start(describe(world.dir));
        window = std::make_unique<TerminalWindow>(*e);
        window->resize(700, 520);
        window->show();
    }
    TerminalTextView& view() { return *window->view(); }
    // The line at the top of the view: its text, and which of its rows
    // shows first when it wraps.
    struct Top {
        std::string text;
        int row = 0;
        bool operator==(const Top&) const = default;
        friend std::ostream& operator<<(std::ostream& out, const Top& top) {
            return out << '"' << top.text << "\" row " << top.row;
        }
    };
    Top topLine() {
        TerminalTextView& v = view();
        const QTextCursor at = v.cursorForPosition(QPoint(0, v.fontMetrics().lineSpacing() / 2));
        const QTextBlock block = at.block();
        return {block.text().toStdString(), block.layout()->lineForTextPosition(at.positionInBlock()).lineNumber()};
    }
    // Whether the view, painted, shows the end of the text whole: the last
    // text row of the viewport holds it and its row fits inside.
    bool lastLineShown() {
        TerminalTextView& v = view();
        v.viewport()->repaint();
        const QRect area = v.viewport()->rect();
        if (!v.cursorForPosition(area.bottomRight()).atEnd()) return false;
        QTextCursor end(v.document());
        end.movePosition(QTextCursor::End);
        return area.contains(v.cursorRect(end));
    }
    void frames(int n = 3) { test::runFrames(*e, world, n); }
    void feed(const std::string& text) {
        e->terminal.feed(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
        if (e->onSerial) e->onSerial();
    }
    // The view shows exactly the terminal, and its bookkeeping adds up.
    void expectInStep() {
        TerminalTextView& v = view();
        EXPECT_EQ(v.toPlainText().toStdString(), e->terminal.text());
        int64_t sum = 0;
        for (int64_t n : v.committedLines) sum += n;
        EXPECT_EQ(v.committedLength, sum);
        EXPECT_EQ(static_cast<int64_t>(v.committedLines.size()), e->terminal.historyCount());
        EXPECT_EQ(v.shownScrolled, e->terminal.scrolled());
        EXPECT_EQ(v.shownDropped, e->terminal.dropped());
    }
};

TEST(TerminalWindow, ShowsTheTerminalThroughPatchesAndRebuilds) {
    Window w;
    EXPECT_EQ(w.view().objectName(), "terminal");
    EXPECT_EQ(w.view().accessibleName(), "The serial terminal");
    EXPECT_TRUE(w.view().holdsSerialSlot());
    w.feed("HELLO\r\n\r\n");
    w.expectInStep();
    EXPECT_EQ(w.view().toPlainText(), "HELLO\n\n") << "blank lines below the cursor's row are left out";

    // Lines scroll into the history a few at a time, then the history drops its oldest.
    for (int batch = 0; batch < 60; ++batch) {
        std::string text;
        for (int i = 0; i < 100; ++i) text += "LINE " + std::to_string(batch * 100 + i) + "\r\n";
        w.feed(text);
    }
    EXPECT_GT(w.e->terminal.dropped(), 0);
    w.expectInStep();

    // More in one go than the history keeps: rebuilt from the terminal.
    std::string flood;
    for (int i = 0; i < 5'100; ++i) flood += "FLOOD " + std::to_string(i) + "\r\n";
    w.feed(flood);
    w.expectInStep();

    w.window->clearAction()->trigger();
    EXPECT_TRUE(w.view().toPlainText().isEmpty()) << "Clear empties the view at once";
    w.expectInStep();
}

TEST(TerminalWindow, FollowsTheOutputOnlyAtTheEnd) {
    Window w;
    std::string text;
    for (int i = 0; i < 300; ++i) text += "LINE " + std::to_string(i) + "\r\n";
    w.feed(text);
    QScrollBar* bar = w.view().verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());

    bar->setValue(10);
    w.feed(text);
    EXPECT_EQ(bar->value(), 10) << "scrolled back: new output leaves the view";
    // More at once than the scrollback holds: the text the user read is gone,
    // and the view stays at the top of the rebuilt text, through that and
    // what follows.
    std::string flood;
    for (int i = 0; i < 5'100; ++i) flood += "FLOOD " + std::to_string(i) + "\r\n";
    w.feed(flood);
    EXPECT_EQ(bar->value(), 0) << "not at the end";
    w.feed(text);
    EXPECT_EQ(bar->value(), 0);
    bar->setValue(bar->maximum());
    w.feed(text);
    EXPECT_EQ(bar->value(), bar->maximum());
}

// The history full, a view the user scrolled back keeps showing the same
// text while lines are cut above it, wrapped lines and all, and stays at the
// top once that text is gone. Clear sets it following the output again.
TEST(TerminalWindow, AScrolledBackViewKeepsItsPlaceWhileTheHistoryDropsLines) {
    Window w;
    w.window->resize(320, 300);  // each line wraps
    TerminalTextView& v = w.view();
    QScrollBar* bar = v.verticalScrollBar();
    int next = 0;
    auto lines = [&](int count) {
        std::string text;
        for (int i = 0; i < count; ++i, ++next)
            text += "LINE " + std::to_string(next) + " " + std::string(60, '=') + "\r\n";
        w.feed(text);
        QCoreApplication::processEvents();
    };
    for (int i = 0; i < 52; ++i) lines(100);
    ASSERT_GT(w.e->terminal.dropped(), 0);

    bar->setValue(bar->maximum() / 2);
    for (int step = 0; step < 3 && w.topLine().row == 0; ++step) bar->setValue(bar->value() + 1);
    const Window::Top read = w.topLine();
    ASSERT_EQ(read.text.rfind("LINE ", 0), 0u) << read;
    ASSERT_GT(read.row, 0) << "the view starts inside a wrapped line";
    for (int i = 0; i < 10; ++i) {
        const int before = bar->value();
        lines(40);
        ASSERT_EQ(w.topLine(), read) << "after " << i + 1 << " slices of output";
        EXPECT_LT(bar->value(), before) << "the view moved up by the lines cut";
    }
    w.expectInStep();

    for (int i = 0; i < 30; ++i) lines(100);
    EXPECT_EQ(bar->value(), 0) << "the text read is gone: the view stays at the top";
    EXPECT_EQ(w.topLine(), (Window::Top{w.e->terminal.line(0), 0}));
    lines(100);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(w.topLine(), (Window::Top{w.e->terminal.line(0), 0}));

    w.window->clearAction()->trigger();
    lines(100);
    EXPECT_EQ(bar->value(), bar->maximum()) << "after Clear the view follows the output again";
    EXPECT_GT(bar->maximum(), 0);
    w.expectInStep();
}

// With the history full as many lines are cut at the top as are added at
// the end. A view at the end shows the terminal's last line after every
// frame, whether the lines wrap or not, whole lines arrive in a frame or a
// line across frames, with focus or a selection.
TEST(TerminalWindow, AViewAtTheEndShowsTheLastLineWhileTheHistoryDropsLines) {
    struct Case {
        const char* what;
        int width;
        bool wraps;    // lines of 70 characters; else of many widths, none wider than the view
        int lines;     // in all, the first 4,900 before the test
        int perFrame;  // bytes fed a frame
        bool focus;
        bool select;
    };
    const Case cases[] = {
        {"40 wrapped lines a frame", 320, true, 5'150, 40 * 72, false, false},
        {"40 wrapped lines a frame, wider", 520, true, 5'150, 40 * 72, false, false},
        {"40 wrapped lines a frame, with focus and a selection", 320, true, 5'150, 40 * 72, true, true},
        {"a line across frames", 700, false, 5'150, 150, false, false},
        {"a line across frames, with focus", 700, false, 5'150, 150, true, false},
        {"a line across frames, with a selection", 700, false, 5'150, 150, false, true},
        {"200 lines a frame", 700, false, 5'400, 7'000, false, false},
        {"200 lines a frame, with focus and a selection", 700, false, 5'400, 7'000, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Window w;
        w.window->resize(c.width, 300);
        TerminalTextView& v = w.view();
        if (c.focus) {
            QApplication::setActiveWindow(w.window.get());
            v.setFocus();
        }
        std::string fill, rest;
        for (int i = 0; i < c.lines; ++i) {
            const std::string number = std::to_string(i) + " ";
            (i < 4'900 ? fill : rest) +=
                number + std::string(c.wraps ? 70 - number.size() : (i * 37) % 60, '=') + "\r\n";
        }
        w.feed(fill);
        QCoreApplication::processEvents();
        if (c.select) {
            // Rows the user dragged over, still in view.
            QTextCursor selection = v.cursorForPosition(QPoint(v.inset, 40));
            selection.movePosition(QTextCursor::Down, QTextCursor::KeepAnchor, 2);
            v.setTextCursor(selection);
            ASSERT_TRUE(v.textCursor().hasSelection());
            ASSERT_TRUE(w.lastLineShown());
        }
        int framesShort = 0;
        int64_t firstShort = -1;
        for (size_t at = 0; at < rest.size(); at += static_cast<size_t>(c.perFrame)) {
            w.feed(rest.substr(at, static_cast<size_t>(c.perFrame)));
            QCoreApplication::processEvents();
            if (!w.lastLineShown() && framesShort++ == 0) firstShort = w.e->terminal.dropped();
        }
        EXPECT_EQ(framesShort, 0) << "the last line out of view, first after " << firstShort << " lines cut";
        EXPECT_GT(w.e->terminal.dropped(), 100) << "the history was full and cut";
        w.expectInStep();
    }
}

// A listing's lines cost the view the same however much history it holds:
// a refresh changes the text only where the terminal changed (the lines
// that came, and those the full history drops), never the whole screen,
// and what the window shows is the text painted whole.
TEST(TerminalWindow, ARefreshChangesOnlyWhatTheTerminalChanged) {
    struct Case {
        int history;  // lines fed before
        int perFrame;
        const char* what;
    };
    const Case cases[] = {
        {0, 1, "an empty history, a line a frame"},
        {0, 4, "an empty history, four lines a frame"},
        {5'100, 1, "a full history, a line a frame"},
        {5'100, 4, "a full history, four lines a frame"},
    };
    auto line = [](int n) {
        char text[64];
        std::snprintf(text, sizeof text, "%04X: FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF\r\n", n * 16 & 0xFFFF);
        return std::string(text);
    };
    constexpr int lineLength = 54;  // with its newline
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Window w;
        std::string before;
        for (int i = 0; i < c.history; ++i) before += line(i);
        w.feed(before);
        QCoreApplication::processEvents();
        int64_t changed = 0;
        QObject::connect(w.view().document(), &QTextDocument::contentsChange,
                         [&changed](int, int removed, int added) { changed += removed + added; });
        constexpr int frames = 20;
        for (int f = 0; f < frames; ++f) {
            std::string text;
            for (int i = 0; i < c.perFrame; ++i) text += line(c.history + f * c.perFrame + i);
            w.feed(text);
            QCoreApplication::processEvents();
        }
        // Each line comes once and, with the history full, one goes; the
        // screen's thirty lines stay as they are.
        const int64_t most = int64_t(frames) * c.perFrame * lineLength * (c.history ? 2 : 1);
        EXPECT_LE(changed, most + 2 * frames) << "characters changed in " << frames << " refreshes";
        EXPECT_GE(changed, int64_t(frames) * c.perFrame * (lineLength - 1));
        w.expectInStep();
        TerminalTextView& v = w.view();
        const QPoint at = v.viewport()->mapTo(w.window.get(), QPoint(0, 0));
        EXPECT_EQ(v.screen()
                      ->grabWindow(w.window->winId(), at.x(), at.y(), v.viewport()->width(), v.viewport()->height())
                      .toImage()
                      .convertToFormat(QImage::Format_RGB32),
                  v.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32))
            << "the window shows the text as it is";
    }
}

TEST(TerminalWindow, ShowsThePanelNamedLcdOfAMachineWithoutASerialPort) {
    Window w(emu::test::write_panel_hello);
    ASSERT_TRUE(test::runUntil(*w.e, w.world, "second row", 0, 120));
    EXPECT_EQ(w.view().toPlainText(), "Hello, panel\nsecond row\n") << "the rows in place, not one after the other";
    w.expectInStep();
}

// The panel named lcd changes between the halves of every line the terminal
// ACIA sends: the window is the ACIA's, every line whole and in order.
TEST(TerminalWindow, ShowsTheTerminalPortAndNotThePanelBesideIt) {
    Window w([](const TempFolder& dir) { return emu::test::write_panel_count(dir, true); });
    w.frames(60);
    std::string lines;
    for (char n = '1'; n <= '9'; ++n) lines += std::string("LINE ") + n + "\n";
    EXPECT_EQ(w.view().toPlainText().toStdString(), lines);
    w.expectInStep();
}

TEST(TerminalWindow, FollowsTheOutputAfterReopeningWithAFullScrollback) {
    Window w;
    std::string flood;
    for (int i = 0; i < 5'100; ++i) flood += "LINE " + std::to_string(i) + "\r\n";
    w.feed(flood);
    QScrollBar* bar = w.view().verticalScrollBar();
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        w.window->close();
        QCoreApplication::processEvents();
        w.feed("WHILE CLOSED " + std::to_string(round) + "\r\n");
        w.window->show();
        QCoreApplication::processEvents();
        // On a real display the window's size comes after it shows, and
        // long lines wrap anew at the new width.
        w.window->resize(round % 2 ? QSize(700, 520) : QSize(520, 300));
        QCoreApplication::processEvents();
        for (int i = 0; i < 4; ++i) {
            w.feed("MORE " + std::to_string(round) + " " + std::to_string(i) + " " + std::string(70, '=') + "\r\n");
            QCoreApplication::processEvents();
        }
        EXPECT_EQ(bar->value(), bar->maximum());
        EXPECT_TRUE(w.lastLineShown()) << "the newest line is in view";
        w.expectInStep();
    }
    // Scrolled back by the user, it stays there through a reopen.
    bar->setValue(100);
    const Window::Top read = w.topLine();
    w.window->close();
    w.window->show();
    QCoreApplication::processEvents();
    w.feed("LATER\r\n");
    EXPECT_EQ(w.topLine(), read);
    EXPECT_EQ(bar->value(), 99) << "one line cut above it";
}

TEST(TerminalWindow, KeysAndPastesReachTheMachineOnlyWhilePowered) {
    Window w;
    TerminalTextView& v = w.view();
    QApplication::setActiveWindow(w.window.get());
    v.setFocus();
    QTest::keyClick(&v, Qt::Key_A);
    w.e->serialCaps.set(false);
    EXPECT_FALSE(w.window->capsAction()->isChecked()) << "the toggle follows the model";
    QTest::keyClick(&v, Qt::Key_A);
    w.window->capsAction()->trigger();
    EXPECT_TRUE(w.e->serialCaps.get());
    w.frames();
    EXPECT_EQ(w.e->terminal.text(), "Aa");

    QApplication::clipboard()->setText("hi there\r\n");
    v.paste();
    w.frames();
    EXPECT_EQ(w.e->terminal.text(), "AaHI THERE\n") << "CR LF goes as one 13";

    // Off: the subtitle says so, keys are swallowed and nothing is sent.
    w.e->setPower(false);
    EXPECT_EQ(w.window->subtitle(), "6551 ACIA · off");
    EXPECT_EQ(w.window->windowTitle(), "Serial Terminal — 6551 ACIA · off");
    QString before = v.toPlainText();
    QTest::keyClick(&v, Qt::Key_B);
    v.paste();
    EXPECT_EQ(v.toPlainText(), before) << "the key does not reach the text either";
    w.e->setPower(true);
    EXPECT_EQ(w.window->subtitle(), "6551 ACIA");
    w.frames();
    EXPECT_EQ(w.e->terminal.text(), "") << "nothing was queued while off";

    // Selection and copy stay the view's: Ctrl+Shift+C copies, plain Ctrl+C does not.
    w.feed("COPY ME");
    v.selectAll();
    QApplication::clipboard()->clear();
    QTest::keyClick(&v, Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(QApplication::clipboard()->text().isEmpty());
    QTest::keyClick(&v, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "COPY ME");
}

// Select All takes the text as it stands: what comes after is not
// selected, whether it adds lines or the full history drops some.
TEST(TerminalWindow, SelectAllKeepsWhatWasThereAsOutputArrives) {
    Window w;
    TerminalTextView& v = w.view();
    auto copied = [&v] {
        QApplication::clipboard()->clear();
        QTest::keyClick(&v, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        return QApplication::clipboard()->text().toStdString();
    };
    w.feed("FIRST\r\nSECOND\r\n> ");
    v.selectAll();
    w.feed("typed\r\nTHIRD\r\n> ");
    EXPECT_EQ(copied(), "FIRST\nSECOND\n>");

    // All selected, the view scrolled back to the top.
    std::string flood;
    for (int i = 0; i < 5'100; ++i) flood += "LINE " + std::to_string(i) + "\r\n";
    w.feed(flood.substr(0, flood.find("LINE 200\r")));
    v.selectAll();
    const std::string before = copied();
    v.verticalScrollBar()->setValue(0);
    w.feed("MORE\r\n");
    EXPECT_EQ(copied(), before);
    EXPECT_EQ(w.topLine().text, "FIRST") << "the view stays where the user reads";

    w.feed(flood.substr(flood.find("LINE 200\r")));
    v.setTextCursor(v.document()->find("LINE 4990"));
    w.feed("ONE MORE\r\nAND ANOTHER\r\n");
    ASSERT_GT(w.e->terminal.dropped(), 0) << "the history dropped lines before it";
    EXPECT_EQ(copied(), "LINE 4990");
    v.selectAll();
    const std::string all = copied();
    w.feed("LAST\r\n");
    const std::string kept = copied();
    EXPECT_TRUE(kept == all.substr(all.find('\n') + 1)) << "all less the line dropped, without LAST: ..."
                                                          << kept.substr(kept.size() - std::min<size_t>(kept.size(), 30));
}

// The title names the board's own device the terminal talks through, as
// each machine opens, with the power on and off.
TEST(TerminalWindow, TheTitleNamesTheDeviceOfTheBoardsTerminal) {
    Window w;
    struct Case {
        std::string machine;
        const char* port;
    };
    const Case cases[] = {
        {test::builtMachines + "/1.0/backplane.machine", "COM1"},
        {test::builtMachines + "/apple1/apple1.machine", "6821 PIA"},
        {emu::test::write_panel_hello(w.world.dir), "HD44780 LCD"},
        {echoMachine(w.world.dir), "6551 ACIA"},
    };
    for (const Case& c : cases) {
        w.e->open(MachineChoice(std::filesystem::path(c.machine)), false);
        ASSERT_TRUE(w.e->powered.get()) << c.machine << ": " << w.e->failure.get().value_or("");
        EXPECT_EQ(w.window->windowTitle().toStdString(), std::string("Serial Terminal — ") + c.port);
        w.e->setPower(false);
        EXPECT_EQ(w.window->windowTitle().toStdString(), std::string("Serial Terminal — ") + c.port + " · off");
    }
}

// The old machine's open line is not ended in the new machine's terminal.
TEST(TerminalWindow, AfterAPowerCycleTheFirstLineIsTheBanner) {
    Window w(serialBanner);
    w.frames();
    ASSERT_EQ(w.view().toPlainText().toStdString(), "QZ BANNER\n>");
    w.e->setPower(false);
    w.e->setPower(true);
    w.frames();
    EXPECT_EQ(w.view().toPlainText().toStdString(), "QZ BANNER\n>");
}

TEST(TerminalWindow, EveryControlLetterArrivesAsItsControlByte) {
    Window w(serialKeep);
    TerminalTextView& v = w.view();
    QApplication::setActiveWindow(w.window.get());
    v.setFocus();
    std::vector<uint8_t> wanted;
    for (int i = 0; i < 26; ++i) {
        QTest::keyClick(&v, static_cast<Qt::Key>(Qt::Key_A + i), Qt::ControlModifier);
        wanted.push_back(static_cast<uint8_t>(i + 1));
    }
    wanted['J' - 'A'] = 13;  // the machine's console turns every typed line feed into a carriage return
    // Ctrl+@ and Ctrl+_ need Shift on the keyboard: still Control keys, not Command chords.
    QTest::keyClick(&v, Qt::Key_At, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(&v, Qt::Key_Underscore, Qt::ControlModifier | Qt::ShiftModifier);
    wanted.insert(wanted.end(), {0x00, 0x1F, 0x00});
    // Given at once to a program that echoes none, they go 10 ms apart.
    w.frames(24);
    std::vector<uint8_t> arrived;
    for (uint16_t a = 0x200; a < 0x200 + wanted.size(); ++a) arrived.push_back(uint8_t(w.e->machine.peek(a)));
    EXPECT_EQ(arrived, wanted) << "Control-A to Control-Z, Control-@ and Control-_, and nothing after";
}

// A BASIC program, its LIST, a hex monitor's deposits and their listing,
// pasted at once into a board that reads its ACIA into a ring of 256 bytes
// (tests/system/ring_board.h), at 1 MHz: all of it stored, and the terminal
// shows it all once, in order. As the window paces it, and as the board's
// RTS holds it back with the pacing off.
TEST(TerminalWindow, APasteIntoABoardThatReadsIntoARingArrivesWhole) {
    struct Case {
        const char* what;
        const char* rts;
        bool echo;
    };
    const Case cases[] = {{"paced", "", true}, {"held back by RTS on a VIA pin, not paced", "ports.PB0", false}};
    std::string program, listing, rows;
    for (int i = 1; i <= 100; ++i) program += emu::test::basic_line(i) + "\n";
    const std::string deposits = emu::test::deposit_lines(32);
    for (int row = 0; row < 32; ++row) {
        const std::string line = deposits.substr(30 * row, 29);
        listing += line + "\n>";
        rows += line + "\n";
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Window w([&c](const TempFolder& dir) { return emu::test::write_ring_board(dir, 1, c.rts); });
        w.e->serialPacing.set({c.echo, 0, 0});
        w.frames();
        ASSERT_EQ(w.e->terminal.text(), "RING BOARD\n>");
        std::string paste = program + "LIST\n" + deposits + "1000.10FF\n";
        std::replace(paste.begin(), paste.end(), '\r', '\n');
        QApplication::clipboard()->setText(QString::fromStdString(paste));
        w.view().paste();
        const std::string wanted = "RING BOARD\n>" + program + "LIST\n" + program + ">" + listing + "1000.10FF\n" + rows + ">";
        // Some 25 s of the machine's time, in steps of a tenth.
        for (int step = 0; step < 400 && w.e->terminal.text() != wanted; ++step) {
            w.world.advance(Emulator::longestStep);
            w.e->frameStep();
        }
        EXPECT_EQ(w.e->terminal.text(), wanted);
        w.expectInStep();
        EXPECT_EQ(emu::test::stored_lines([&](uint16_t a) { return uint8_t(w.e->machine.peek(a)); }).size(), 100u);
    }
}

// The pacing menu sets what the model keeps and saves, the machine follows
// it, and the next start finds it again.
TEST(TerminalWindow, PacingIsChosenInTheWindowAndKept) {
    Window w(serialKeep);
    auto* pacing = w.window->findChild<TerminalPacing*>(TerminalPacing::identifier);
    ASSERT_TRUE(pacing);
    EXPECT_EQ(pacing->text(), "Pacing");
    ASSERT_TRUE(pacing->menu());
    EXPECT_TRUE(pacing->echoAction()->isChecked());
    EXPECT_EQ(pacing->charDelay()->value(), 0);
    EXPECT_EQ(pacing->lineDelay()->value(), 0);
    EXPECT_EQ(pacing->charDelay()->maximum(), 10'000);
    EXPECT_EQ(pacing->charDelay()->objectName(), "terminal-char-delay");
    EXPECT_EQ(pacing->lineDelay()->objectName(), "terminal-line-delay");

    pacing->echoAction()->trigger();
    pacing->lineDelay()->setValue(200);
    EXPECT_EQ(w.e->serialPacing.get(), (kit::SerialPacing{false, 0, 200}));
    EXPECT_EQ(w.world.settings.boolValue("serialPacing.echo"), false);
    EXPECT_EQ(w.world.settings.stringValue("serialPacing.lineDelay"), "200");

    // A and the line's end go at once, B 200 ms of the machine's time later.
    QApplication::clipboard()->setText("AB\nCD");
    w.view().paste();
    auto kept = [&] {
        std::string text;
        for (uint16_t a = 0x200; w.e->machine.peek(a); ++a) text += char(w.e->machine.peek(a));
        return text;
    };
    w.frames(6);
    EXPECT_EQ(kept(), "AB\r");
    w.frames(9);
    EXPECT_EQ(kept(), "AB\rCD");

    // The model's changes show, and a new start has them.
    w.e->serialPacing.set({true, 7, 0});
    EXPECT_TRUE(pacing->echoAction()->isChecked());
    EXPECT_EQ(pacing->charDelay()->value(), 7);
    EXPECT_EQ(pacing->lineDelay()->value(), 0);
    w.window.reset();
    w.e.reset();
    w.e = w.world.start();
    EXPECT_EQ(w.e->serialPacing.get(), (kit::SerialPacing{true, 7, 0}));
}

TEST(TerminalWindow, ClosingGivesBackTheSerialSlotOnlyWhenItHoldsIt) {
    Window w;
    TerminalTextView other;
    other.connectTo(w.e.get());
    EXPECT_TRUE(other.holdsSerialSlot());
    EXPECT_FALSE(w.view().holdsSerialSlot());
    w.window->close();
    ASSERT_TRUE(w.e->onSerial) << "the newer view keeps its refreshes";
    w.feed("STILL HERE");
    EXPECT_EQ(other.toPlainText(), "STILL HERE");
    other.disconnectFromEmulator();
    EXPECT_FALSE(w.e->onSerial);

    w.window->show();
    EXPECT_TRUE(w.view().holdsSerialSlot()) << "shown again, it takes the slot and catches up";
    w.expectInStep();
}

}  // namespace
}  // namespace qze::app
