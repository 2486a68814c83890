#include "QZE6502/TerminalWindow.h"

#include <algorithm>

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "QZE6502/ScreenView.h"
#include "QZE6502/TerminalPacing.h"
#include "QZE6502/ToolLook.h"
#include "QZEKit/LinuxKeyCodes.h"

namespace qze::app {

namespace {

// The refresh the view leaves in the Emulator's one serial slot; its view
// tells whose it is, so a view gives back only its own.
struct SerialRefresh {
    QPointer<TerminalTextView> view;
    void operator()() const {
        if (view) view->refresh();
    }
};

// Copy and Paste are Command-C and Command-V, as everywhere.
bool isCommand(const QKeyEvent& e, char key) {
    return ScreenView::modifiers(e) == kit::KeyModifiers::command &&
           kit::LinuxKeyCodes::chordKey(static_cast<uint32_t>(e.key())) == key;
}
bool isCopy(const QKeyEvent& e) { return isCommand(e, 'c'); }
bool isPaste(const QKeyEvent& e) { return isCommand(e, 'v'); }

// The key's text without modifiers, as a US layout gives it.
std::string unmodifiedText(const QKeyEvent& e) {
    int key = e.key();
    if (key < 0x20 || key > 0x7E) return "";
    char c = static_cast<char>(key);
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return std::string(1, c);
}

}  // namespace

TerminalTextView::TerminalTextView(QWidget* parent) : QPlainTextEdit(parent) {
    setObjectName(identifier);
    setAccessibleName("The serial terminal");
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setUndoRedoEnabled(false);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    setFont(look::monospaced(fontSize));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, Qt::black);
    palette.setColor(QPalette::Window, Qt::black);
    palette.setColor(QPalette::Text, QColor::fromRgbF(0.85f, 0.85f, 0.85f));
    setPalette(palette);
    setBackgroundVisible(false);
    document()->setDocumentMargin(inset);
    setFrameShape(QFrame::NoFrame);

    QScrollBar* bar = verticalScrollBar();
    // The range grows after the text does, as lines are laid out, shown or
    // wrapped anew: a view at the end stays there.
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        if (following_) bar->setValue(maximum);
    });
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
        if (!refreshing_) following_ = value >= bar->maximum();
    });
}

TerminalTextView::~TerminalTextView() { disconnectFromEmulator(); }

void TerminalTextView::connectTo(Emulator* e) {
    emulator = e;
    if (!e) return;
    refresh();
    e->onSerial = SerialRefresh{this};
}

bool TerminalTextView::holdsSerialSlot() const {
    if (!emulator) return false;
    const SerialRefresh* slot = emulator->onSerial.target<SerialRefresh>();
    return slot && slot->view == this;
}

void TerminalTextView::disconnectFromEmulator() {
    if (holdsSerialSlot()) emulator->onSerial = nullptr;
}

void TerminalTextView::refresh() {
    if (!emulator) return;
    const kit::Terminal& t = emulator->terminal;
    if (!emulator->terminal.takeChanged() && !document()->isEmpty()) return;
    refreshing_ = true;
    // Scrolled back, the view keeps showing its text while the history cuts
    // lines above it, and stays at the top once that text is gone.
    const QTextBlock shown = firstVisibleBlock();
    int64_t topBlock = shown.blockNumber();
    const int withinTop = verticalScrollBar()->value() - shown.firstLineNumber();
    bool moved = false;
    // A selection keeps what it held: output arriving at its end does not join it.
    const QTextCursor user = textCursor();
    const bool selected = user.hasSelection();
    const int anchor = user.anchor(), position = user.position();
    int64_t cut = 0;

    QTextCursor cursor(document());
    int64_t ds = t.scrolled() - shownScrolled;
    int64_t dd = t.dropped() - shownDropped;
    int64_t h = t.historyCount();
    // The lines that scrolled off since, and the screen without the blank
    // lines below the cursor's row: the text after the committed part.
    int64_t i = static_cast<int64_t>(t.lines().size());
    while (i > h + t.row() + 1 && t.line(i - 1).empty()) --i;
    if (ds < 0 || dd < 0 || dd > static_cast<int64_t>(committedLines.size()) || ds > h) {
        // Cleared, or more changed than can be patched. After a clear there
        // is nothing above to stay with: the view follows the new text.
        if (ds < 0 || dd < 0) following_ = true;
        topBlock = -1;
        moved = true;
        cut = -1;
        document()->clear();
        committedLines.clear();
        committedLength = 0;
        shownScreen_.clear();
        ds = h - std::max<int64_t>(h - t.scrollback(), 0);
    } else if (dd > 0) {
        int64_t v = 0;
        for (int64_t k = 0; k < dd; ++k) v += committedLines[static_cast<size_t>(k)];
        topBlock -= dd;
        moved = true;
        cursor.setPosition(0);
        cursor.setPosition(static_cast<int>(v), QTextCursor::KeepAnchor);
        {
            // The view is measured once, when all is done; the text it shows
            // moved, and is painted anew.
            const QSignalBlocker quiet(document()->documentLayout());
            cursor.removeSelectedText();
        }
        viewport()->update();
        committedLines.erase(committedLines.begin(), committedLines.begin() + dd);
        committedLength -= v;
        cut = v;
    }
    QString tail;
    for (int64_t k = h - ds; k < h; ++k) {
        QString line = QString::fromLatin1(t.line(k)) + '\n';
        committedLines.push_back(line.size());
        committedLength += line.size();
        tail += line;
    }
    const qsizetype screenStart = tail.size();
    for (int64_t k = h; k < i; ++k) {
        if (k > h) tail += '\n';
        tail += QString::fromLatin1(t.line(k));
    }
    // The lines that scrolled off are mostly the screen's top lines as
    // shown, and most of the screen stays as it was: only what differs from
    // the text after the committed part is replaced, so that the lines
    // laid out and painted before stay so.
    const qsizetype most = std::min(tail.size(), shownScreen_.size());
    qsizetype same = 0;
    while (same < most && tail[same] == shownScreen_[same]) ++same;
    qsizetype sameEnd = 0;
    while (sameEnd < most - same && tail[tail.size() - 1 - sameEnd] == shownScreen_[shownScreen_.size() - 1 - sameEnd])
        ++sameEnd;
    const int at = static_cast<int>(committedLength - screenStart + same);
    cursor.setPosition(at);
    cursor.setPosition(at + static_cast<int>(shownScreen_.size() - same - sameEnd), QTextCursor::KeepAnchor);
    cursor.insertText(tail.mid(same, tail.size() - same - sameEnd));
    shownScreen_ = tail.mid(screenStart);
    shownScrolled = t.scrolled();
    shownDropped = t.dropped();
    QScrollBar* bar = verticalScrollBar();
    if (selected && cut >= 0) {
        const int64_t end = document()->characterCount() - 1;
        auto kept = [&](int at) { return static_cast<int>(std::clamp<int64_t>(at - cut, 0, end)); };
        if (textCursor().anchor() != kept(anchor) || textCursor().position() != kept(position)) {
            QTextCursor again(document());
            again.setPosition(kept(anchor));
            again.setPosition(kept(position), QTextCursor::KeepAnchor);
            const int value = bar->value();
            setTextCursor(again);
            bar->setValue(value);  // the view stays where the user had it
        }
    }
    // The layout reports a new size only when the number of blocks changes
    // or a line laid out halfway through the edit changes it; with the
    // history full as many lines go as come, and a range taken from the
    // half-edited text holds the view short of the end. The view measures
    // the finished text again, laying out its last lines.
    QAbstractTextDocumentLayout* layout = document()->documentLayout();
    emit layout->documentSizeChanged(layout->documentSize());
    if (following_)
        bar->setValue(bar->maximum());
    else if (moved)
        bar->setValue(topBlock < 0 ? 0
                                   : document()->findBlockByNumber(static_cast<int>(topBlock)).firstLineNumber() +
                                         withinTop);
    refreshing_ = false;
}

bool TerminalTextView::event(QEvent* e) {
    // Ctrl chords are the machine's Control keys: they reach the view before
    // any shortcut of the same keys, except the application's own, which work
    // here as in every window.
    if (e->type() == QEvent::ShortcutOverride && emulator) {
        auto* key = static_cast<QKeyEvent*>(e);
        if (isCopy(*key) || isPaste(*key) || ((key->modifiers() & Qt::ControlModifier) && !ScreenView::isAppChord(*key))) {
            e->accept();
            return true;
        }
    }
    return QPlainTextEdit::event(e);
}

void TerminalTextView::keyPressEvent(QKeyEvent* e) {
    if (isCopy(*e)) return copySelection();
    if (isPaste(*e)) return paste();
    if (!emulator) return QPlainTextEdit::keyPressEvent(e);
    kit::KeyModifiers m = ScreenView::modifiers(*e);
    std::string text = m.contains(kit::KeyModifiers::control) ? unmodifiedText(*e) : e->text().toStdString();
    std::optional<uint16_t> code = kit::LinuxKeyCodes::keyCode(e->nativeScanCode(), static_cast<uint32_t>(e->key()),
                                                              e->modifiers().testFlag(Qt::KeypadModifier));
    // A key without a code of ours still types its text.
    std::optional<std::vector<uint8_t>> bytes =
        kit::SerialKeys::bytes(code.value_or(0xFFFF), text, m, emulator->serialCaps.get());
    if (!bytes) return QPlainTextEdit::keyPressEvent(e);
    e->accept();
    // While the power is off a key that makes bytes is swallowed.
    if (emulator->powered.get() && !bytes->empty()) emulator->machine.typeText(*bytes);
}

void TerminalTextView::copySelection() {
    if (textCursor().hasSelection()) copy();
}

bool TerminalTextView::canPaste() {
    const QMimeData* data = QApplication::clipboard()->mimeData();
    return data && data->hasText();
}

void TerminalTextView::paste() {
    if (!emulator || !canPaste()) return;
    std::vector<uint8_t> bytes = kit::SerialKeys::paste(QApplication::clipboard()->text().toStdString(),
                                                        emulator->serialCaps.get());
    if (emulator->powered.get() && !bytes.empty()) emulator->machine.typeText(bytes);
}

void TerminalTextView::contextMenuEvent(QContextMenuEvent* e) {
    QMenu menu(this);
    QAction* copyItem = menu.addAction("Copy", this, &TerminalTextView::copySelection);
    copyItem->setShortcut(QKeySequence(QString::fromStdString(kit::LinuxKeyCodes::commandChord("c", false))));
    copyItem->setEnabled(textCursor().hasSelection());
    QAction* pasteItem = menu.addAction("Paste", this, &TerminalTextView::paste);
    pasteItem->setShortcut(QKeySequence(QString::fromStdString(kit::LinuxKeyCodes::commandChord("v", false))));
    pasteItem->setEnabled(canPaste());
    menu.addSeparator();
    menu.addAction("Select All", this, &QPlainTextEdit::selectAll);
    menu.exec(e->globalPos());
}

void TerminalTextView::showEvent(QShowEvent* e) {
    QPlainTextEdit::showEvent(e);
    // Typing goes to the terminal as soon as its window shows.
    setFocus(Qt::OtherFocusReason);
}

TerminalWindow::TerminalWindow(Emulator& emulator, QWidget* parent)
    : QWidget(parent), emulator_(emulator), view_(new TerminalTextView(this)) {
    setMinimumSize(480, 240);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* bar = new QToolBar(this);
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    caps_ = bar->addAction(look::symbol("capslock", bar), "Caps");
    caps_->setCheckable(true);
    caps_->setToolTip("Type capitals, as the monitors expect");
    clear_ = bar->addAction(look::symbol("clear", bar), "Clear");
    clear_->setToolTip("Clear the terminal and its scrollback");
    bar->widgetForAction(caps_)->setObjectName("terminal-caps");
    bar->widgetForAction(clear_)->setObjectName("terminal-clear");
    bar->addWidget(new TerminalPacing(emulator_, bar));
    layout->addWidget(bar);
    layout->addWidget(view_);

    caps_->setChecked(emulator_.serialCaps.get());
    connect(caps_, &QAction::toggled, this, [this](bool on) { emulator_.serialCaps.setIfChanged(on); });
    connect(clear_, &QAction::triggered, this, &TerminalWindow::clearTerminal);
    connect(&emulator_, &Observed::changed, this, &TerminalWindow::observe);
    setWindowTitle(QString(title) + " — " + subtitle());
}

// Named after the board's own device: a kit's COM1, the Apple-1's PIA.
QString TerminalWindow::subtitle() const {
    const QString port = QString::fromStdString(emulator_.machine.terminalPort());
    if (emulator_.powered.get()) return port;
    return port.isEmpty() ? "off" : port + " · off";
}

void TerminalWindow::observe(Field field) {
    if (field == Field::powered) setWindowTitle(QString(title) + " — " + subtitle());
    if (field == Field::serialCaps) caps_->setChecked(emulator_.serialCaps.get());
}

void TerminalWindow::clearTerminal() {
    emulator_.terminal.clear();
    if (emulator_.onSerial) emulator_.onSerial();
}

// A hidden terminal costs nothing: its view takes the refresh slot while shown.
void TerminalWindow::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    view_->connectTo(&emulator_);
}

void TerminalWindow::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    if (!e->spontaneous()) view_->disconnectFromEmulator();
}

}  // namespace qze::app
