/*
 * Builds the debugger's window around one DebuggerModel and keeps it in step with the model and
 * the emulator. Buttons, tab bar, wheel and scroll bar only call the model; what they change comes
 * back through the changed signals, whose handlers redraw the part concerned from the model's
 * current values. The register block and the listing have a narrow and a wide form, chosen by
 * processor, and the block is rebuilt when the kind changes. Show, hide and minimise events meet
 * in syncOnScreen, which starts and stops the model's polling.
 */
#include "QZE6502/DebuggerWindow.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QWheelEvent>
#include <QKeySequence>
#include <QShortcut>
#include <QVBoxLayout>

#include "QZE6502/QuezalEmulatorApp.h"
#include "QZE6502/WheelGuard.h"

namespace qze::app {

using look::bankAddress;
using look::hex;

namespace {

// The buffer holds the longest text: 6 characters of "cycle ", 20 digits for the largest 64-bit
// number and the closing zero make 27.
QString cycleText(uint64_t cycles) {
    char text[32];
    std::snprintf(text, sizeof text, "cycle %" PRIu64, cycles);
    return text;
}

// The layout's own alignment asks the content to stay at its preferred size in the top left
// corner. A caller whose content must fill the widget, such as the window itself or the CPU tab,
// clears it again, or the stretch factors would have no spare room to share out.
QVBoxLayout* column(QWidget* widget, int spacing) {
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    layout->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    return layout;
}

// The row has no parent at first; the layout it is added to becomes its owner.
QHBoxLayout* row(int spacing) {
    auto* layout = new QHBoxLayout;
    layout->setSpacing(spacing);
    return layout;
}

}  // namespace

// The eight texts run from bit 7 of P to bit 0, the order in which showRegisters reads them. The
// emulation flag counts only on the wide machine.
const std::array<const char*, 8>& DebuggerWindow::flagLetters(bool wide, bool emulation) {
    if (!wide) return flagNames;
    return emulation ? flagsEmulation : flags816;
}

std::vector<look::TextRows::Cell> DebuggerWindow::listingCells(uint32_t address, const std::vector<uint8_t>& bytes,
                                                               const std::optional<std::string>& label,
                                                               const std::string& text, bool wide, bool marked,
                                                               int markerWidth, const QColor& secondary,
                                                               int labelWidth) {
    // An instruction has at most three bytes on the 6502 and four on the 65816, hence the wider
    // byte column there.
    QStringList hexBytes;
    for (uint8_t byte : bytes) hexBytes << hex(byte, 2);
    // An unmarked row still gets a marker cell of the same width, so the addresses do not shift as
    // the PC moves.
    return {
        {marked ? "▶" : " ", look::orange, markerWidth},
        {wide ? bankAddress(address) : hex(address, 4), {}, 0},
        {hexBytes.join(' '), secondary, wide ? 90 : 70},
        {label ? QString::fromStdString(*label) + ":" : QString(), look::teal, labelWidth},
        {QString::fromStdString(text), {}, 0},
    };
}

DebuggerWindow::DebuggerWindow(Emulator& e, QWidget* parent) : QWidget(parent), emulator(e), model_(e) {
    setFont(look::monospaced());
    setMinimumSize(520, 480);
    auto* window = column(this, 8);
    window->setContentsMargins(12, 12, 12, 12);
    window->setAlignment(Qt::Alignment());

    // The buttons share one widget so that redrawFrame can enable or disable them in a single
    // call.
    controls_ = new QWidget(this);
    auto* controls = new QHBoxLayout(controls_);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(8);
    run_ = new QPushButton("Run", controls_);
    run_->setObjectName("dbg-run");
    connect(run_, &QPushButton::clicked, this, [this] { model_.run(); });
    halt_ = new QPushButton("Halt", controls_);
    halt_->setObjectName("dbg-halt");
    connect(halt_, &QPushButton::clicked, this, [this] { model_.halt(); });
    step_ = new QPushButton("Step", controls_);
    step_->setObjectName("dbg-step");
    connect(step_, &QPushButton::clicked, this, [this] { model_.step(); });
    // Ctrl+Down: no letter, so none of the machine's Control keys, and no
    // text field here uses it. A shortcut of its own steps at once; a
    // button's would animate a click first.
    stepKey_ = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Down), this);
    connect(stepKey_, &QShortcut::activated, this, [this] { model_.step(); });
    state_ = new QLabel(controls_);
    state_->setObjectName("dbg-state");
    state_->setFont(look::system(look::callout, QFont::DemiBold));
    hit_ = new QLabel(controls_);
    hit_->setObjectName("dbg-hit");
    hit_->setFont(look::system(look::callout));
    look::setTextColor(hit_, look::orange);
    for (QWidget* w : std::initializer_list<QWidget*>{run_, halt_, step_, state_, hit_})
        controls->addWidget(w, 0, Qt::AlignVCenter);
    controls->addStretch(1);
    window->addWidget(controls_);

    tabs_ = new QTabBar(this);
    tabs_->setObjectName("dbg-tabs");
    tabs_->setAccessibleName("Tabs");
    tabs_->setExpanding(true);
    tabs_->setDrawBase(false);
    for (DebuggerModel::Tab t : DebuggerModel::tabs) tabs_->addTab(DebuggerModel::rawValue(t));
    // Scrolling past must not land on Trace and start the bus recorder.
    refuseWheel(tabs_);
    window->addWidget(tabs_);

    pages_ = new QStackedWidget(this);
    // The pages must be added in the order of DebuggerModel::tabs: showTab uses one index for both
    // the bar and the stack.
    pages_->addWidget(makeCpuTab());
    memoryTab_ = new DebuggerMemoryTab(model_, pages_);
    pages_->addWidget(memoryTab_);
    breakpointsTab_ = new DebuggerBreakpointsTab(model_, pages_);
    pages_->addWidget(breakpointsTab_);
    traceTab_ = new DebuggerTraceTab(model_, pages_);
    pages_->addWidget(traceTab_);
    window->addWidget(pages_, 1);

    fieldError_ = new QLabel(this);
    fieldError_->setObjectName("dbg-field-error");
    fieldError_->setFont(look::system(look::caption));
    fieldError_->setWordWrap(true);
    look::setTextColor(fieldError_, look::red);
    window->addWidget(fieldError_);

    // Connected only after the tabs are in: adding the first tab to an empty bar makes it current
    // and emits this signal, which would set the model to the CPU tab before its own choice was
    // shown. The comparison keeps showTab's setCurrentIndex from coming back as a second setTab,
    // and an index of -1 means that no tab is current.
    connect(tabs_, &QTabBar::currentChanged, this, [this](int index) {
        if (index >= 0 && DebuggerModel::tabs[size_t(index)] != model_.tab.get())
            model_.setTab(DebuggerModel::tabs[size_t(index)]);
    });
    connect(&emulator, &Observed::changed, this, [this](Field field) {
        if (field == Field::powered || field == Field::is65816 || field == Field::hasPanel || field == Field::choice)
            redrawFrame();
        if (field == Field::choice) showRegisters();
    });
    connect(&model_, &DebuggerModel::changed, this, [this](DebuggerModel::Field field) {
        using F = DebuggerModel::Field;
        // The trace field is missing here because DebuggerTraceTab listens for it itself.
        switch (field) {
        case F::tab:
            showTab();
            break;
        case F::registers:
        case F::registers816:
            showRegisters();
            showListing();  // the marker follows the PC in a listing that stays put
            break;
        case F::cycles:
            // The label belongs to the register block, which does not exist until the first
            // registers arrive.
            if (cycles_) cycles_->setText(cycleText(model_.cycles.get()));
            break;
        case F::lines:
        case F::lines816:
            showListing();
            break;
        case F::state:
        case F::hit:
            showState();
            break;
        case F::fieldError:
            showFieldError();
            break;
        default:
            break;
        }
    });

    // The signals tell of changes only, so the starting values are drawn by hand once everything
    // is connected.
    redrawFrame();
    showTab();
    showRegisters();
    showListing();
    showState();
    showFieldError();
    // The monospaced rows of the tabs may need more than the least width.
    setMinimumWidth(std::max(minimumWidth(), layout()->minimumSize().width()));
}

// The number of whole lines that fit the widget's height, never less than 1 nor more than the rows
// there are. A height of 310 with lines of 20 gives 15. The inner max keeps the upper bound at 1
// when the listing is empty, since std::clamp needs its bounds in order.
int DebuggerWindow::listingLinesShown() const {
    const int room = listing_->height() / std::max(1, listing_->lineHeight());
    return std::clamp(room, 1, std::max(1, int(listing_->rows().size())));
}

void DebuggerWindow::scrollBy(int action) {
    // A page is one line less than what is shown: with 15 lines visible it moves 14 instructions,
    // so going down the last visible line becomes the first.
    const int page = std::max(1, listingLinesShown() - 1);
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub:
        model_.scrollListing(-1);
        break;
    case QAbstractSlider::SliderSingleStepAdd:
        model_.scrollListing(1);
        break;
    case QAbstractSlider::SliderPageStepSub:
        model_.scrollListing(-page);
        break;
    case QAbstractSlider::SliderPageStepAdd:
        model_.scrollListing(page);
        break;
    case QAbstractSlider::SliderMove:
        // While the signal is being handled the slider's position is already the new one, but its
        // value still the old one, so the position is what must be read.
        model_.listingFrom(static_cast<uint32_t>(listingBar_->sliderPosition()));
        break;
    default:
        return;
    }
    // The bar shows where the list now starts, not where the step would put it.
    showListingPlace();
}

// Puts the bar's thumb at the address of the first listed instruction. An empty listing has no
// place in memory, and the bar is disabled.
void DebuggerWindow::showListingPlace() {
    const bool wide = emulator.is65816.get();
    std::optional<uint32_t> first;
    if (wide && !model_.lines816.get().empty()) first = model_.lines816.get().front().addr;
    if (!wide && !model_.lines.get().empty()) first = model_.lines.get().front().addr;
    // Setting the position of a tracking slider raises actionTriggered with SliderMove. Unblocked,
    // that would reach scrollBy and pin the listing at an address although nobody moved the bar.
    QSignalBlocker quiet(listingBar_);
    // The range comes before the position, which Qt cuts to the range: after a change from the
    // narrow to the wide machine, $012000 would otherwise end up at $FFFF.
    listingBar_->setRange(0, wide ? 0xFFFFFF : 0xFFFF);
    // This sets the thumb's length; how far a page click goes is counted in instructions by
    // scrollBy.
    listingBar_->setPageStep(wide ? 0x100 : 0x40);
    listingBar_->setEnabled(first.has_value());
    if (first) listingBar_->setSliderPosition(static_cast<int>(*first));
}

bool DebuggerWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Wheel && (watched == listing_ || watched == listingBox_)) {
        // Notches of the wheel, a touchpad's small steps summed into them.
        wheelDelta_ += static_cast<QWheelEvent*>(event)->angleDelta().y();
        // The division cuts towards zero and the rest is kept with its sign: two steps of 90 make
        // 180, which is one notch with 60 left over. Turning the wheel up gives a positive delta
        // and must go back in memory, hence the minus below; at three lines a notch that is -3
        // instructions.
        const int notches = wheelDelta_ / 120;
        wheelDelta_ -= notches * 120;
        if (notches) {
            model_.scrollListing(-notches * QApplication::wheelScrollLines());
            showListingPlace();
        }
        // The event counts as handled even before a full notch has gathered, so the widgets do not
        // see it as well.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// A window deleted while on screen gets no hide event of its own: the
// recorder must not stay on for nobody.
DebuggerWindow::~DebuggerWindow() {
    if (onScreen_) model_.disappear();
}

QWidget* DebuggerWindow::makeCpuTab() {
    auto* tab = new QWidget(pages_);
    auto* layout = column(tab, 8);
    layout->setAlignment(Qt::Alignment());

    // A stack of the off_ page and, once there are registers, the block from makeRegisters. The
    // Maximum policy stops it from growing taller than its content, which leaves the spare height
    // to the listing.
    registers_ = new QStackedWidget(tab);
    registers_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    off_ = new QLabel("The power is off.", registers_);
    off_->setObjectName("dbg-off");
    off_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    look::setTextColor(off_, look::secondary(off_));
    registers_->addWidget(off_);
    layout->addWidget(registers_);

    auto* address = row(8);
    listingField_ = look::boundField(model_, model_.listingField, DebuggerModel::Field::listingField,
                                     &DebuggerModel::goListing, "dbg-listing-field", tab);
    listingField_->setPlaceholderText("Address or label (empty: follow the PC)");
    auto* go = new QPushButton("Go", tab);
    connect(go, &QPushButton::clicked, this, [this] { model_.goListing(); });
    address->addWidget(listingField_, 1);
    address->addWidget(go);
    layout->addLayout(address);

    // The list scrolls through memory, not through lines it holds: its bar
    // stands for the address space, its thumb where the first line is.
    listingBox_ = new QWidget(tab);
    listingBox_->setObjectName("dbg-disasm");
    auto* box = new QHBoxLayout(listingBox_);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(4);
    listing_ = new look::TextRows(10, listingBox_);
    // Shown as far as it fits: a short window or a wide label clips it.
    listing_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    box->addWidget(listing_, 1);
    listingBar_ = new QScrollBar(Qt::Vertical, listingBox_);
    listingBar_->setObjectName("dbg-disasm-bar");
    listingBar_->setToolTip("The listing's place in memory: drag to go there, click to page");
    listingBar_->setFocusPolicy(Qt::NoFocus);
    box->addWidget(listingBar_);
    // The bar's actions are used, not its values: one step is one instruction, which may be
    // several bytes long, so the bar's own arithmetic on addresses could land inside an
    // instruction.
    connect(listingBar_, &QScrollBar::actionTriggered, this, [this](int action) { scrollBy(action); });
    // A wheel event goes to the widget under the pointer, which is the text or, in the gap beside
    // it, the box; both are watched.
    listingBox_->installEventFilter(this);
    listing_->installEventFilter(this);
    layout->addWidget(listingBox_, 1);
    return tab;
}

// The labels start as children of registers_. When makeRegisters adds the finished line to the
// block's layout, Qt moves them to the block, so deleting the block deletes them too. The
// identifier is both the object name and the key showRegisters looks the value up by.
QLabel* DebuggerWindow::addRegister(QBoxLayout* line, const char* name, const char* identifier) {
    auto* pair = row(4);
    QLabel* label = look::secondaryText(name, registers_);
    auto* value = new QLabel(registers_);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    value->setObjectName(identifier);
    value->setAccessibleName(name);
    pair->addWidget(label);
    pair->addWidget(value);
    line->addLayout(pair);
    values_[identifier] = value;
    return value;
}

QWidget* DebuggerWindow::makeRegisters(bool wide) {
    // These point into the previous block, which showRegisters has already deleted; flags_ and
    // cycles_ are overwritten further down. mode_ stays null on the narrow machine, which has no
    // such label.
    values_.clear();
    mode_ = nullptr;
    auto* box = new QWidget(registers_);
    auto* layout = column(box, 6);
    // Fills flags_ from left to right, so flags_[0] is the leftmost label and stands for bit 7.
    auto flagRow = [&] {
        auto* line = row(6);
        for (QLabel*& flag : flags_) {
            flag = new QLabel(box);
            flag->setObjectName("dbg-flag");
            line->addWidget(flag);
        }
        return line;
    };
    if (wide) {
        auto* first = row(14);
        for (auto [name, id] : {std::pair{"PC", "dbg-pc"}, {"C", "dbg-c"}, {"X", "dbg-x"}, {"Y", "dbg-y"},
                                {"S", "dbg-s"}})
            addRegister(first, name, id);
        first->addStretch(1);
        auto* second = row(14);
        for (auto [name, id] : {std::pair{"D", "dbg-d"}, {"DBR", "dbg-dbr"}, {"PBR", "dbg-pbr"}, {"P", "dbg-p"},
                                {"E", "dbg-e"}})
            addRegister(second, name, id);
        second->addStretch(1);
        auto* third = flagRow();
        mode_ = look::secondaryText("", box, 8);
        mode_->setObjectName("dbg-mode");
        cycles_ = look::secondaryText("", box, 8);
        cycles_->setObjectName("dbg-cycles");
        third->addWidget(mode_);
        third->addWidget(cycles_);
        third->addStretch(1);
        layout->addLayout(first);
        layout->addLayout(second);
        layout->addLayout(third);
    } else {
        auto* first = row(16);
        for (auto [name, id] : {std::pair{"PC", "dbg-pc"}, {"A", "dbg-a"}, {"X", "dbg-x"}, {"Y", "dbg-y"},
                                {"S", "dbg-s"}, {"P", "dbg-p"}})
            addRegister(first, name, id);
        first->addStretch(1);
        auto* second = flagRow();
        cycles_ = look::secondaryText("", box, 12);
        cycles_->setObjectName("dbg-cycles");
        second->addWidget(cycles_);
        second->addStretch(1);
        layout->addLayout(first);
        layout->addLayout(second);
    }
    return box;
}

// Without a choice a general name stands in: a powered narrow machine then reads "the QZ-1's
// 6502", and the window title "Debugger — the QZ-1's 6502".
QString DebuggerWindow::subtitle() const {
    if (!emulator.powered.get()) return "off";
    const std::optional<MachineChoice>& choice = emulator.choice.get();
    if (emulator.is65816.get()) return QString::fromStdString(choice ? choice->title : "the machine") + "'s 65816";
    return QString::fromStdString(choice ? choice->title : "the QZ-1") + "'s 6502";
}

// Polls only while on screen: hidden, closed or minimised costs nothing.
void DebuggerWindow::syncOnScreen() {
    bool onScreen = isVisible() && !isMinimized();
    // Show, hide and state events can report the same condition twice. Comparing with onScreen_
    // makes appear and disappear strictly take turns.
    if (onScreen == onScreen_) return;
    onScreen_ = onScreen;
    if (onScreen)
        model_.appear();
    else
        model_.disappear();
}

void DebuggerWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    redrawFrame();
    syncOnScreen();
}

void DebuggerWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    syncOnScreen();
}

// Qt still calls a minimised window visible, so the change of window state has to be watched
// besides show and hide.
void DebuggerWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) syncOnScreen();
}

// Redraws what depends on power, processor, Console card or chosen machine. The three tabs are
// redrawn as well because their layout can differ between the processors.
void DebuggerWindow::redrawFrame() {
    bool powered = emulator.powered.get(), panel = emulator.hasPanel.get();
    // No subtitle line on this platform: it follows the title.
    setWindowTitle("Debugger — " + subtitle());
    controls_->setEnabled(powered);
    // The shortcut is a child of the window, not of controls_, so disabling the button row does
    // not reach it.
    stepKey_->setEnabled(powered);
    run_->setToolTip(panel ? "HALT to ENABLE, then CONT" : "The machine runs on (no Console card: the frame loop)");
    halt_->setToolTip(panel ? "The HALT switch down" : "The frame loop stops running the machine (no Console card)");
    step_->setToolTip(panel ? "One instruction: S INST, then CONT (Ctrl+↓)" : "One instruction (Ctrl+↓)");
    memoryTab_->redraw();
    breakpointsTab_->redraw();
    traceTab_->redraw();
    showRegisters();
    showListing();
}

void DebuggerWindow::showTab() {
    // The enum's values serve as positions in the bar and in the stack.
    auto index = int(model_.tab.get());
    if (tabs_->currentIndex() != index) tabs_->setCurrentIndex(index);
    pages_->setCurrentIndex(index);
}

void DebuggerWindow::showRegisters() {
    const auto& narrow = model_.registers.get();
    const auto& wide = model_.registers816.get();
    // With neither set of registers there is nothing to show, and the text tells a machine without
    // power from no machine at all. Should both be set, the wide one is shown.
    if (!narrow && !wide) {
        off_->setText(emulator.machine.isOpen() ? "The power is off." : "No machine is open.");
        registers_->setCurrentWidget(off_);
        return;
    }
    // The block is rebuilt only for a change of processor kind; polls in between just put new
    // texts into the same labels.
    if (!block_ || blockWide_ != bool(wide)) {
        delete block_;
        blockWide_ = bool(wide);
        block_ = makeRegisters(blockWide_);
        registers_->addWidget(block_);
    }
    registers_->setCurrentWidget(block_);

    std::vector<std::pair<const char*, QString>> shown;
    uint8_t p;
    bool emulation = false;
    if (wide) {
        const kit::Registers816& r = *wide;
        shown = {{"dbg-pc", bankAddress(r.pc)}, {"dbg-c", hex(r.c, 4)},     {"dbg-x", hex(r.x, 4)},
                 {"dbg-y", hex(r.y, 4)},        {"dbg-s", hex(r.s, 4)},     {"dbg-d", hex(r.d, 4)},
                 {"dbg-dbr", hex(r.dbr, 2)},    {"dbg-pbr", hex(r.pbr, 2)}, {"dbg-p", hex(r.p, 2)},
                 {"dbg-e", r.e ? "1" : "0"}};
        mode_->setText(r.e ? "emulation" : "native");
        p = r.p;
        emulation = r.e;
    } else {
        const kit::Registers& r = *narrow;
        shown = {{"dbg-pc", hex(r.pc, 4)}, {"dbg-a", hex(r.a, 2)}, {"dbg-x", hex(r.x, 2)},
                 {"dbg-y", hex(r.y, 2)},   {"dbg-s", hex(r.s, 2)}, {"dbg-p", hex(r.p, 2)}};
        p = r.p;
    }
    for (const auto& [id, text] : shown) {
        // at() throws for an unknown key, so each identifier listed above needs an addRegister
        // call in the matching branch of makeRegisters.
        values_.at(id)->setText(text);
        look::setValue(values_.at(id), text);
    }
    const std::array<const char*, 8>& letters = flagLetters(bool(wide), emulation);
    QColor primary = palette().color(QPalette::WindowText);
    // A flag that is off: the secondary colour at 40 %.
    QColor faint = look::secondary(this);
    faint.setAlphaF(faint.alphaF() * 0.4f);
    for (size_t i = 0; i < 8; ++i) {
        flags_[i]->setText(letters[i]);
        // Label i shows bit 7 - i. With P at $30 bits 5 and 4 are set, so labels 2 and 3 are drawn
        // in full colour and the other six faint.
        look::setTextColor(flags_[i], (p >> (7 - i) & 1) ? primary : faint);
    }
    // A newly built block starts with an empty cycle label, and the cycles field need not change
    // again soon, as on a halted machine.
    cycles_->setText(cycleText(model_.cycles.get()));
}

// Returns labelWidth or, if a label with its colon needs more, that width: 83.2 pixels become 84 +
// 1 = 85. Lines without a label do not count.
int DebuggerWindow::labelColumn(const QFont& font, const std::vector<std::optional<std::string>>& labels) {
    int width = labelWidth;
    // Drawn at fractional widths: a pixel spare, so that none is cut short.
    const QFontMetricsF exact(font);
    for (const std::optional<std::string>& label : labels)
        if (label)
            width = std::max(width, int(std::ceil(exact.horizontalAdvance(QString::fromStdString(*label) + ":"))) + 1);
    return width;
}

// Rebuilds all rows from the listing of the current processor kind, and marks the one at the PC
// with an arrow and a tinted background. It also runs when only the registers changed, since the
// mark can move while the lines stay.
void DebuggerWindow::showListing() {
    bool wide = emulator.is65816.get();
    QFontMetrics metrics = listing_->fontMetrics();
    int markerWidth = std::max(metrics.horizontalAdvance("▶"), metrics.horizontalAdvance(' '));
    // The labels shown are whole: the column is as wide as the longest.
    std::vector<std::optional<std::string>> labels;
    if (wide)
        for (const kit::DisassemblyLine816& line : model_.lines816.get()) labels.push_back(line.label);
    else
        for (const kit::DisassemblyLine& line : model_.lines.get()) labels.push_back(line.label);
    const int labelsWide = labelColumn(listing_->font(), labels);
    std::vector<look::TextRows::Row> rows;
    QColor secondary = look::secondary(this);
    QColor marked = look::orange;
    marked.setAlphaF(0.12f);
    if (wide) {
        // Without registers pc stays empty, and an empty optional equals no address, so no row is
        // marked; the narrow branch works the same way.
        std::optional<uint32_t> pc;
        if (model_.registers816.get()) pc = model_.registers816.get()->pc;
        for (const kit::DisassemblyLine816& line : model_.lines816.get()) {
            bool at = pc == line.addr;
            rows.push_back({listingCells(line.addr, line.bytes, line.label, line.text, true, at, markerWidth, secondary,
                                         labelsWide),
                            at ? marked : QColor()});
        }
    } else {
        std::optional<uint16_t> pc;
        if (model_.registers.get()) pc = model_.registers.get()->pc;
        for (const kit::DisassemblyLine& line : model_.lines.get()) {
            bool at = pc == line.addr;
            rows.push_back({listingCells(line.addr, line.bytes, line.label, line.text, false, at, markerWidth,
                                         secondary, labelsWide),
                            at ? marked : QColor()});
        }
    }
    listing_->setRows(std::move(rows));
    // New rows may start at another address, so the bar follows here too, whether or not the user
    // caused the move.
    showListingPlace();
}

void DebuggerWindow::showState() {
    state_->setText(QString::fromStdString(model_.state.get()));
    const std::optional<std::string>& hit = model_.hit.get();
    hit_->setText(hit ? QString::fromStdString(*hit) : QString());
    // Hidden rather than left blank, so that it takes no room in the row.
    hit_->setVisible(hit.has_value());
}

void DebuggerWindow::showFieldError() {
    const std::optional<std::string>& error = model_.fieldError.get();
    fieldError_->setText(error ? QString::fromStdString(*error) : QString());
    // A hidden label gives its height to the pages above; it sits outside them, so a refused
    // address shows on whichever tab is open.
    fieldError_->setVisible(error.has_value());
}

}  // namespace qze::app
