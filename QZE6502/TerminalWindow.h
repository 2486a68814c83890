// The serial terminal window: the Emulator's terminal screen with its
// scrollback as white-on-black monospaced text, a Caps toggle, a Clear
// button and the pacing of what is sent (TerminalPacing). Typed keys and pasted text go to the machine's serial input while
// it is powered. Ctrl chords are the machine's Control keys here; Ctrl+Shift
// stands for Command, so copy and paste are Ctrl+Shift+C and Ctrl+Shift+V,
// and the chords the application keeps for its menus stay the application's.
//
// The text is a committed part (history lines, only appended at the end and
// cut at the start) and a screen part brought up to date on every refresh
// where it differs, so a refresh never rebuilds thousands of history lines
// and the lines laid out before stay laid out. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>

#include "QZE6502/Emulator.h"

class QAction;

namespace qze::app {

class TerminalTextView : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr const char* identifier = "terminal";
    static constexpr int fontSize = 13;
    static constexpr int inset = 6;

    explicit TerminalTextView(QWidget* parent = nullptr);
    ~TerminalTextView() override;

    // Connects the view to the Emulator, refreshes once and takes the
    // Emulator's serial refresh slot.
    void connectTo(Emulator* emulator);
    // Gives the slot back, only when it still holds this view's refresh.
    void disconnectFromEmulator();
    bool holdsSerialSlot() const;

    void refresh();
    void copySelection();
    void paste();
    static bool canPaste();

    QPointer<Emulator> emulator;
    int64_t shownScrolled = 0;
    int64_t shownDropped = 0;
    int64_t committedLength = 0;
    std::vector<int64_t> committedLines;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Whether new output scrolls into view: the user's last scroll decides,
    // not a maximum the lazy layout may not have caught up with yet.
    bool following_ = true;
    bool refreshing_ = false;
    // The text after the committed part, as it stands in the view.
    QString shownScreen_;
};

class TerminalWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* title = "Serial Terminal";

    explicit TerminalWindow(Emulator& emulator, QWidget* parent = nullptr);

    QString subtitle() const;
    TerminalTextView* view() const { return view_; }
    QAction* capsAction() const { return caps_; }
    QAction* clearAction() const { return clear_; }
    void clearTerminal();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void observe(Field field);

    Emulator& emulator_;
    TerminalTextView* view_;
    QAction* caps_;
    QAction* clear_;
};

}  // namespace qze::app
