/*
 * Keeps the main window in step with the emulator's published fields. The constructor builds the
 * screen, menus, toolbar and status bar, then connects to the emulator's change signal. For each
 * changed field observe does the step that belongs to it, if there is one, and then calls refresh,
 * which works out the toolbar, the no-video note, the clock and the status text anew. File panels
 * and the failure alert wait for a zero timer, so the code that caused them returns before a
 * dialog opens. The catalog sheet is shown without waiting, and its destruction ends the request.
 */
#include "QZE6502/ContentView.h"

#include <cstdio>

#include <QAction>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPainter>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include "QZE6502/About.h"
#include "QZE6502/MachineCommands.h"
#include "QZE6502/QuezalEmulatorApp.h"
#include "QZE6502/ToolLook.h"
#include "QZE6502/WheelGuard.h"

namespace qze::app {

namespace {

QString text(const std::string& s) { return QString::fromStdString(s); }

// Two of these share the toolbar's spare width, which keeps the clock between the left and right
// groups of buttons.
QWidget* spacer(QWidget* parent) {
    auto* space = new QWidget(parent);
    space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return space;
}

}  // namespace

// Caps lamp.

CapsLamp::CapsLamp(QWidget* parent) : QWidget(parent) {
    setObjectName("caps-lamp");
    setToolTip("The machine's Caps Lock light (its keyboard's, not this computer's)");
    // Going through the setter gives the accessible name and description a value before the first
    // change of state.
    setOn(false);
}

void CapsLamp::setOn(bool on) {
    on_ = on;
    setAccessibleName(on ? "CAPS on" : "CAPS off");
    setAccessibleDescription(on ? "on" : "off");
    update();
}

namespace {

// The lamp's word is measured in the face it is drawn in.
QFont capsFont() {
    QFont font = look::monospaced();
    font.setPointSize(10);
    font.setWeight(QFont::DemiBold);
    return font;
}

}  // namespace

// The width is margin, dot, gap, word and margin: a word 30 pixels wide gives 4 + 8 + 4 + 30 + 4 =
// 50. The word starts at 16, the sum of the first three, so paintEvent must change along with
// this.
QSize CapsLamp::sizeHint() const { return QSize(4 + 8 + 4 + QFontMetrics(capsFont()).horizontalAdvance("CAPS") + 4, 20); }

void CapsLamp::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor secondary = palette().color(QPalette::PlaceholderText);
    QColor dim = secondary;
    dim.setAlphaF(0.25f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(on_ ? QColor(Qt::green) : dim);
    // The dot is centred on the height: at 20 pixels it runs from 6 to 14.
    painter.drawEllipse(QRectF(4, height() / 2.0 - 4, 8, 8));
    painter.setFont(capsFont());
    painter.setPen(on_ ? palette().color(QPalette::WindowText) : secondary);
    painter.drawText(QRect(16, 0, width() - 16, height()), Qt::AlignLeft | Qt::AlignVCenter, "CAPS");
}

// Texts.

std::string clockEntryText(const kit::Speed& speed, kit::ClockRate native) {
    if (speed.kind() != kit::Speed::Kind::native) return speed.label();
    // With a rate of 0 there is no figure worth showing, so the entry keeps its bare label.
    if (native.hz() == 0) return speed.label();
    return "Native (" + kit::rateText(native.hz()) + ")";
}

namespace {

// Where the terminal talks, in the description's words.
std::string terminalPort(const Emulator& e) {
    // A device not named here gives an empty string, which terminalHelp takes as the sign to leave
    // off the colon. For "serial" the tooltip reads "The serial terminal: COM1".
    const std::string device = e.machine.terminalDevice();
    if (device == "serial") return "COM1";
    if (device == "acia6551" || device == "pia6821") return "the " + device + " named terminal";
    if (device == "hd44780") return "its keys go to the board, the LCD's rows come back";
    return "";
}

}  // namespace

std::string terminalHelp(const Emulator& e) {
    const std::string port = terminalPort(e);
    return port.empty() ? "The serial terminal" : "The serial terminal: " + port;
}

std::string resetHelp(const Emulator& e) {
    // With no machine open the console card's wording is used, and the machine is not asked about
    // its card.
    if (!e.machine.isOpen() || e.machine.hasConsoleCard()) return "START: a hard reset through the north bridge";
    return "A reset: the processor and every chip start again, memory as it was";
}

std::string noVideoNote(const Emulator& e) {
    // The empty string is also the signal for refresh to hide the label over the screen.
    if (!e.machine.isOpen() || e.machine.hasVideo()) return "";
    const std::string device = e.machine.terminalDevice();
    std::string note = "This machine has no video.\n";
    if (device == "hd44780")
        note += "It shows its LCD in the LCD window; the Serial Terminal types keys to it.";
    else
        note += "It talks through the Serial Terminal (" + terminalPort(e) + ")" +
                (e.machine.lcdPanel() ? std::string(" and shows its LCD in the LCD window.") : std::string("."));
    return note;
}

// The speed part is present even when the power is off, so the line is never empty. With the power
// off, a protected card a.img and no other notes, it reads "off · SD: a.img (protected)".
std::string statusLine(const Emulator& e) {
    std::vector<std::string> parts;
    std::string speed = e.powered.get() ? kit::rateText(e.measuredHz.get()) : "off";
    if (e.powered.get() && e.outrunHz > 0)
        speed += " (" + kit::rateText(e.outrunHz) + " is faster than this computer can go)";
    parts.push_back(std::move(speed));
    if (const std::optional<std::string>& card = e.sdName.get())
        parts.push_back("SD: " + *card + (e.sdProtected.get() ? " (protected)" : "") +
                        (e.sdBusy.get() ? " \u25CF" : ""));
    if (const std::optional<std::string>& note = e.cardNote.get()) parts.push_back(*note);
    for (std::string& segment : e.appleStatus()) parts.push_back(std::move(segment));
    if (e.powered.get() && e.halted.get()) parts.push_back("halted");
    if (const std::optional<std::string>& note = e.panelNote.get()) parts.push_back(*note);
    return joined(parts, " \u00B7 ");
}

// The window.

ContentView::ContentView(Emulator& emulator, OpenWindow openWindow, QWidget* parent)
    : QMainWindow(parent), emulator_(emulator), openWindow_(std::move(openWindow)) {
    // The application is looked up at each call, not captured here. If there is no instance, the
    // request to open a window does nothing.
    if (!openWindow_)
        openWindow_ = [](const QString& id) {
            if (QuezalEmulatorApp* app = QuezalEmulatorApp::instance()) app->openWindow(id);
        };
    auto* back = new QWidget(this);
    QPalette black = back->palette();
    black.setColor(QPalette::Window, Qt::black);
    back->setPalette(black);
    back->setAutoFillBackground(true);
    auto* layout = new QGridLayout(back);
    layout->setContentsMargins(0, 0, 0, 0);
    screen_ = new ScreenView(&emulator, back);
    layout->addWidget(screen_, 0, 0);
    // Over the screen's black, for a machine that draws nothing there.
    noVideo_ = new QLabel(back);
    noVideo_->setObjectName("no-video");
    noVideo_->setAlignment(Qt::AlignCenter);
    // Clicks on the note go through to the screen beneath it.
    noVideo_->setAttribute(Qt::WA_TransparentForMouseEvents);
    noVideo_->setFont(look::system(15));
    look::setTextColor(noVideo_, QColor::fromRgbF(0.85f, 0.85f, 0.85f));
    // Both widgets occupy the same grid cell. The label was created after the screen, so it is
    // stacked above it.
    layout->addWidget(noVideo_, 0, 0, Qt::AlignCenter);
    screen_->setMinimumSize(kit::Machine::screenWidth, kit::Machine::screenHeight);
    screen_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setCentralWidget(back);

    // This must follow the fallback above, so that the menus are handed a function that can be
    // called.
    commands_ = new MachineCommands(emulator_, menuBar(), openWindow_);

    QToolBar* bar = addToolBar("Toolbar");
    bar->setObjectName("toolbar");
    bar->setMovable(false);
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    Emulator& e = emulator_;
    // The object name is what toolbarAction searches for, so it is more than a label for tests.
    // The handler may take the checked state, as the power button's does, or no argument at all.
    auto add = [&](const char* name, const char* label, const char* icon, const char* help, auto act) {
        QAction* item = bar->addAction(QIcon::fromTheme(icon), label);
        item->setObjectName(name);
        item->setToolTip(help);
        connect(item, &QAction::triggered, this, act);
        return item;
    };
    QAction* power = add("tb-power", "Power", "system-shutdown", "The power switch: on is a cold start",
                         [&e](bool on) { e.setPower(on); });
    power->setCheckable(true);
    add("tb-reset", "Reset", "view-refresh", "START: a hard reset through the north bridge", [&e] { e.pressStart(); });
    caps_ = new CapsLamp(bar);
    // A toolbar lays out its widgets through their actions, so the lamp has to be shown and hidden
    // by this action, not by the widget itself.
    capsAction_ = bar->addWidget(caps_);
    bar->addWidget(spacer(bar));
    clock_ = new QComboBox(bar);
    clock_->setObjectName("tb-clock");
    clock_->setToolTip("The CPU's clock: the machine's own, a slower one, or as fast as this computer can");
    clock_->setAccessibleName("Clock");
    // A click opens it without taking the keys from the machine.
    clock_->setFocusPolicy(Qt::NoFocus);
    guardWheel(clock_);
    bar->addWidget(clock_);
    // This signal comes only from a choice by the user. Setting the index in fillClock does not
    // emit it, so showing the speed never sets it again.
    connect(clock_, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && static_cast<size_t>(index) < clockSpeeds_.size()) emulator_.speed.set(clockSpeeds_[index]);
        screen_->setFocus();
    });
    bar->addWidget(spacer(bar));
    // The button only raises the flag; observe opens the panel, the same way for whatever else
    // raises it.
    add("tb-sd", "SD Card", "media-flash", "Put an SD card image in the slot", [&e] { e.choosingCard.set(true); });
    add("tb-eject", "Eject", "media-eject", "Take the card out, its changes written to its file", [&e] { e.ejectSd(); });
    add("tb-terminal", "Terminal", "utilities-terminal", "The serial terminal",
        [this] { openWindow_("terminal"); });
    add("tb-debugger", "Debugger", "tools-report-bug",
        "The debugger: registers, the disassembly, memory, breakpoints and the bus trace",
        [this] { openWindow_("debugger"); });

    // No control of the toolbar keeps the keys, and after any of it or the
    // menus they are the machine's again.
    for (QAction* item : bar->actions())
        if (QWidget* control = bar->widgetForAction(item)) control->setFocusPolicy(Qt::NoFocus);
    auto giveKeysBack = [this] { screen_->setFocus(); };
    connect(bar, &QToolBar::actionTriggered, this, giveKeysBack);
    connect(menuBar(), &QMenuBar::triggered, this, giveKeysBack);

    status_ = new QLabel(this);
    status_->setObjectName("status");
    statusBar()->addWidget(status_, 1);

    connect(&emulator_, &Observed::changed, this, &ContentView::observe);
    // Signals sent before the connection were missed, so the present state is fetched once by
    // hand. All toolbar actions and the status label must exist by now, because refresh uses them
    // unchecked.
    refresh();
    showTitle();
    // Start-up's failure, if any, comes up once the window is there.
    if (emulator_.failure.get()) observe(Field::failure);
}

// The result is null for an unknown name. The names used in refresh must match those given in the
// constructor.
QAction* ContentView::toolbarAction(const QString& name) const { return findChild<QAction*>(name); }

QString ContentView::status() const { return status_->text(); }

void ContentView::observe(Field field) {
    switch (field) {
    case Field::choice:
        showTitle();
        break;
    case Field::failure:
        if (const std::optional<std::string>& failure = emulator_.failure.get()) {
            // Also for whoever started the program from a terminal.
            std::fprintf(stderr, "Quezal Emulator: %s\n", failure->c_str());
            // While the alert is up, the loop in showFailure finds a new failure by itself, so no
            // further call is scheduled.
            if (!alerting_) QTimer::singleShot(0, this, &ContentView::showFailure);
        }
        break;
    case Field::catalog:
        showCatalog();
        break;
    case Field::choosingCard:
        whenChosen(emulator_.choosingCard, [this] {
            std::vector<std::filesystem::path> files = emulator_.dialogs().openFiles({{anyData()}, false});
            // The flag is lowered even if the user picked nothing; otherwise the request would
            // stay pending. A lowered flag makes whenChosen return at once, so this opens no
            // second panel.
            emulator_.choosingCard.set(false);
            if (!files.empty()) emulator_.insertSd(files.front());
        });
        break;
    case Field::choosingRoms:
        whenChosen(emulator_.choosingRoms, [this] {
            // Unlike the other panels this one may return several files, and loadRoms receives the
            // whole list.
            std::vector<std::filesystem::path> files = emulator_.dialogs().openFiles({{anyData()}, true});
            emulator_.choosingRoms.set(false);
            if (!files.empty()) emulator_.loadRoms(files);
        });
        break;
    case Field::choosingDisk:
        whenChosen(emulator_.choosingDisk, [this] {
            std::vector<std::filesystem::path> files = emulator_.dialogs().openFiles({diskFileTypes(), false});
            emulator_.choosingDisk.set(false);
            // The drive is read after the panel has closed, so diskDrive has to hold the wanted
            // drive until then.
            if (!files.empty()) emulator_.insertDisk(emulator_.diskDrive, files.front(), false);
        });
        break;
    case Field::choosingLabels:
        whenChosen(emulator_.choosingLabels, [this] {
            static const std::vector<FileType> types = {{"Label files", {"lbl"}}, anyData()};
            std::vector<std::filesystem::path> files = emulator_.dialogs().openFiles({types, false});
            emulator_.choosingLabels.set(false);
            if (!files.empty()) emulator_.loadLabels(files.front());
        });
        break;
    case Field::choosingMachine:
        whenChosen(emulator_.choosingMachine, [this] {
            std::vector<std::filesystem::path> files = emulator_.dialogs().openFiles({MachineChoice::fileTypes(), false});
            emulator_.choosingMachine.set(false);
            if (!files.empty()) emulator_.choose(MachineChoice(files.front()));
        });
        break;
    default:
        break;
    }
    refresh();
}

// The flag is captured by reference and must still exist when the timer fires, as the emulator's
// own fields do. Destroying the window drops the pending call, because the window is the timer's
// context.
void ContentView::whenChosen(Published<bool>& flag, std::function<void()> panel) {
    if (!flag.get()) return;
    // After the event in hand, so the menu that set the flag has closed.
    QTimer::singleShot(0, this, [this, &flag, panel = std::move(panel)] {
        // The flag may have been lowered between the event and the timer; then no panel opens.
        if (!flag.get()) return;
        // The hold lasts until the lambda returns, so it covers both the panel and the loading of
        // the chosen file.
        Emulator::FrameHold hold(emulator_);
        panel();
    });
}

void ContentView::refresh() {
    Emulator& e = emulator_;
    const bool powered = e.powered.get();
    QAction* power = toolbarAction("tb-power");
    // This emits toggled but not triggered, so mirroring the state does not operate the power
    // switch again.
    power->setChecked(powered);
    QAction* reset = toolbarAction("tb-reset");
    const std::optional<std::string>& ignored = e.startIgnored.get();
    // The same optional text disables the button and explains why in its tooltip. Without it the
    // tooltip describes what a reset does on this machine.
    reset->setEnabled(powered && !ignored);
    reset->setToolTip(text(ignored ? *ignored : resetHelp(e)));
    toolbarAction("tb-terminal")->setToolTip(text(terminalHelp(e)));
    const std::string note = noVideoNote(e);
    noVideo_->setText(text(note));
    noVideo_->setVisible(!note.empty());
    // The lamp appears only for an open 65816 machine with USB; whether a machine is open is
    // tested before its USB is asked about.
    capsAction_->setVisible(e.is65816.get() && e.machine.isOpen() && e.machine.hasUsb());
    caps_->setOn(e.capsLight.get());
    fillClock();
    clock_->setEnabled(e.machine.isOpen());
    toolbarAction("tb-sd")->setEnabled(e.machine.isOpen() && e.machine.hasSd());
    toolbarAction("tb-eject")->setVisible(e.sdName->has_value());
    status_->setText(text(statusLine(e)));
}

void ContentView::fillClock() {
    const std::vector<kit::Speed>& speeds = emulator_.speeds.get();
    const kit::ClockRate native = emulator_.nativeRate();
    // This runs on each refresh, so the entries are rebuilt only when something differs. The
    // native rate counts too: it is part of an entry's text, which can change while the list of
    // speeds stays equal.
    if (speeds != clockSpeeds_ || native != clockNative_ || clock_->count() != static_cast<int>(speeds.size())) {
        // The copy runs parallel to the box's entries, and the handler for a choice uses the box's
        // index to look up the speed in it.
        clockSpeeds_ = speeds;
        clockNative_ = native;
        clock_->clear();
        for (const kit::Speed& speed : speeds) clock_->addItem(text(clockEntryText(speed, native)));
    }
    // If the current speed is not among the entries, the index is left as it is.
    for (size_t i = 0; i < clockSpeeds_.size(); ++i)
        if (clockSpeeds_[i] == emulator_.speed.get()) clock_->setCurrentIndex(static_cast<int>(i));
}

// The title comes from the chosen machine, else from the failed open, else it is "QZ-2".
void ContentView::showTitle() {
    const std::optional<MachineChoice>& choice = emulator_.choice.get();
    // After a failed open, the description that failed.
    const std::string title = choice ? choice->title : emulator_.failedTitle.value_or("QZ-2");
    setWindowTitle(text(kit::AppVersion(appInfo()).windowTitle(title)));
}

void ContentView::showFailure() {
    alerting_ = true;
    // A failure set while the alert is up comes up next.
    while (std::optional<std::string> shown = emulator_.failure.get()) {
        emulator_.ask({*shown, "", {"OK"}, Alert::Style::warning});
        // Only the failure just shown is cleared. If A is on screen and B is set meanwhile, the
        // two differ, B stays and the loop shows it next.
        if (emulator_.failure.get() == shown) emulator_.failure.set(std::nullopt);
    }
    alerting_ = false;
}

void ContentView::showCatalog() {
    const std::optional<CatalogRequest>& request = emulator_.catalog.get();
    // The guarded pointer turns null when a sheet deletes itself, so this block runs only for a
    // sheet that still exists.
    if (sheet_) {
        // Replaced or withdrawn: the old sheet's closing must not end the new request.
        disconnect(sheet_, nullptr, this, nullptr);
        sheet_->close();
        sheet_ = nullptr;
    }
    if (!request) return;
    // The maker is a public member set from outside. It may be unset or return null, and both
    // count as having no sheet.
    QWidget* sheet = catalogSheet ? catalogSheet(*request, emulator_, this) : nullptr;
    if (!sheet) {
        // Nothing to show it in: the request ends here.
        QTimer::singleShot(0, this, [this] { emulator_.catalog.set(std::nullopt); });
        return;
    }
    sheet_ = sheet;
    // However it closes, the request ends with it.
    connect(sheet, &QObject::destroyed, this, [this] { emulator_.catalog.set(std::nullopt); });
    sheet->show();
}

}  // namespace qze::app
