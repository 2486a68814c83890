/*
 * Builds the pacing button with its menu and ties the three controls to the Emulator's
 * serialPacing. An edit passes through write() into the stored value, and a change of that value,
 * from here or elsewhere, comes back through refresh(). The controls are filled from the stored
 * value once at the end of construction.
 */
#include "QZE6502/TerminalPacing.h"

#include <QAction>
#include <QFormLayout>
#include <QMenu>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QWidgetAction>

#include "QZE6502/ToolLook.h"
#include "QZE6502/WheelGuard.h"

namespace qze::app {

namespace {

// The range starts at 0, so the handlers can cast the value to an unsigned type without a negative
// one wrapping round.
QSpinBox* delayBox(const char* name, QWidget* parent) {
    auto* box = new QSpinBox(parent);
    box->setObjectName(name);
    box->setRange(0, static_cast<int>(kit::SerialPacing::maxDelay));
    box->setSuffix(" ms");
    box->setAlignment(Qt::AlignRight);
    guardWheel(box);
    return box;
}

}  // namespace

TerminalPacing::TerminalPacing(Emulator& emulator, QWidget* parent) : QToolButton(parent), emulator_(emulator) {
    setObjectName(identifier);
    setText("Pacing");
    setIcon(look::symbol("timer", this));
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setToolTip("How typed and pasted text goes to the machine");
    setPopupMode(QToolButton::InstantPopup);

    auto* menu = new QMenu(this);
    echo_ = menu->addAction("Wait for the Echo");
    echo_->setCheckable(true);
    echo_->setToolTip("To a PIA or ACIA terminal, each character once the program echoed the ones before, "
                      "or had 10 ms");
    menu->setToolTipsVisible(true);
    menu->addSeparator();
    auto* delays = new QWidget(menu);
    auto* form = new QFormLayout(delays);
    form->setContentsMargins(12, 4, 12, 4);
    charDelay_ = delayBox("terminal-char-delay", delays);
    lineDelay_ = delayBox("terminal-line-delay", delays);
    form->addRow("Delay after each character:", charDelay_);
    form->addRow("Delay after each line:", lineDelay_);
    delays->setToolTip("In the machine's time, for programs that neither echo nor hold the sender back");
    // A menu holds actions, not widgets; the widget action carries the form into it and takes
    // ownership of it.
    auto* holder = new QWidgetAction(menu);
    holder->setDefaultWidget(delays);
    menu->addAction(holder);
    setMenu(menu);

    connect(echo_, &QAction::toggled, this, [this](bool on) { write([on](kit::SerialPacing& p) { p.echo = on; }); });
    connect(charDelay_, &QSpinBox::valueChanged, this, [this](int ms) {
        write([ms](kit::SerialPacing& p) { p.charDelay = static_cast<uint32_t>(ms); });
    });
    connect(lineDelay_, &QSpinBox::valueChanged, this, [this](int ms) {
        write([ms](kit::SerialPacing& p) { p.lineDelay = static_cast<uint32_t>(ms); });
    });
    connect(&emulator_, &Observed::changed, this, [this](Field field) {
        if (field == Field::serialPacing) refresh();
    });
    refresh();
}

// Only the edited field differs from the stored pacing: setting the line delay to 50 changes
// lineDelay and keeps echo and charDelay. An edit that leaves the pacing equal to the stored one
// is not a change for setIfChanged.
template <typename Change>
void TerminalPacing::write(Change change) {
    kit::SerialPacing pacing = emulator_.serialPacing.get();
    change(pacing);
    emulator_.serialPacing.setIfChanged(pacing);
}

void TerminalPacing::refresh() {
    const kit::SerialPacing& pacing = emulator_.serialPacing.get();
    // The blockers last to the end of the function; without them a setter that alters its control
    // would call write() in the middle of the update.
    QSignalBlocker echo(echo_), character(charDelay_), line(lineDelay_);
    echo_->setChecked(pacing.echo);
    charDelay_->setValue(static_cast<int>(pacing.charDelay));
    lineDelay_->setValue(static_cast<int>(pacing.lineDelay));
}

}  // namespace qze::app
