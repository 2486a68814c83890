/*
 * Lays out an entry row, an error line, a scrolled list with a row for each breakpoint, and a
 * note. User actions go straight to the model, as calls or as values set in its fields, and the
 * widgets are brought up to date when the model's changed signal names a field. The list rows hold
 * no state of their own: showList() throws them away and builds them again from the model. The
 * processor family and the card are the emulator's, outside that signal, so redraw() must be
 * called when either changes.
 */
#include "QZE6502/DebuggerBreakpointsTab.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QToolButton>

#include "QZE6502/DebuggerLook.h"

namespace qze::app {

QString DebuggerBreakpointsTab::placeholderText(bool wide, bool card) {
    // The card decides whether a range is offered, and wide decides how addresses are written. The
    // examples show forms the user may type: a range joins its two ends with a dot, and a bank may
    // be set off by a colon.
    if (!card)
        return wide ? "Label, 24-bit CPU address, or a range (000200.0002FF)"
                    : "Label, CPU address, or a range (0200.02FF)";
    return wide ? "Label, or 24-bit CPU address (FF0790, FF:0790)" : "Label, CPU address, or five-digit physical";
}

QString DebuggerBreakpointsTab::noteText(bool wide, bool card) {
    if (!card)
        return "No Console card: the emulator watches for the armed one. F stops before the instruction, R and W "
               "after it. The list is kept for this machine's description.";
    return wide ? "The Console card's comparator: one armed at a time, 24 bits (A0-A23, the CPU's address as the "
                  "QZ-2 puts it on the bus). The card forgets at power off; the armed one is written again at "
                  "power on."
                : "The Console card's comparator: one armed at a time, 20 bits (A20-A23 0). The card forgets at "
                  "power off; the armed one is written again at power on.";
}

// rows_ starts null because its layout belongs to the holder built further down. showList() uses
// it unchecked, so nothing may lead there before that layout exists.
DebuggerBreakpointsTab::DebuggerBreakpointsTab(DebuggerModel& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      field_(look::boundField(model, model.newBreakpoint, DebuggerModel::Field::newBreakpoint,
                              &DebuggerModel::addBreakpoint, "dbg-bp-field", this)),
      read_(new QCheckBox("Read", this)),
      write_(new QCheckBox("Write", this)),
      error_(new QLabel(this)),
      rows_(nullptr),
      note_(look::note("", this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* add = new QHBoxLayout;
    // A box also emits toggled when the changed handler below calls setChecked(). The model then
    // already has that value, and setIfChanged() ends the echo instead of sending it round again.
    connect(read_, &QCheckBox::toggled, this, [this](bool on) { model_.bpRead.setIfChanged(on); });
    connect(write_, &QCheckBox::toggled, this, [this](bool on) { model_.bpWrite.setIfChanged(on); });
    auto* addButton = new QPushButton("Add", this);
    addButton->setObjectName("dbg-bp-add");
    // As wide as its word needs, not the style's wider least width: the row
    // must hold the whole placeholder at the window's default width.
    addButton->setMinimumWidth(addButton->fontMetrics().horizontalAdvance(addButton->text()) + 24);
    connect(addButton, &QPushButton::clicked, this, [this] { model_.addBreakpoint(); });
    look::holdWhole(field_, placeholderText(true));
    add->addWidget(field_, 1);
    add->addWidget(read_);
    add->addWidget(write_);
    add->addWidget(addButton);
    column->addLayout(add);

    error_->setObjectName("dbg-bp-error");
    error_->setFont(look::system(look::caption));
    error_->setWordWrap(true);
    look::setTextColor(error_, look::red);
    column->addWidget(error_);

    auto* list = new QScrollArea(this);
    list->setObjectName("dbg-bp-list");
    list->setWidgetResizable(true);
    // The holder needs no parent here, since setWidget() below hands it to the scroll area.
    auto* holder = new QWidget;
    auto* holderColumn = new QVBoxLayout(holder);
    holderColumn->setContentsMargins(6, 4, 6, 4);
    // The rows get a layout of their own above the stretch. showList() can then empty it
    // completely while the stretch stays and keeps a short list at the top.
    rows_ = new QVBoxLayout;
    rows_->setSpacing(2);
    holderColumn->addLayout(rows_);
    holderColumn->addStretch(1);
    list->setWidget(holder);
    column->addWidget(list, 1);
    column->addWidget(note_);

    connect(&model_, &DebuggerModel::changed, this, [this](DebuggerModel::Field field) {
        using F = DebuggerModel::Field;
        switch (field) {
        case F::bpRead:
            read_->setChecked(model_.bpRead.get());
            break;
        case F::bpWrite:
            write_->setChecked(model_.bpWrite.get());
            break;
        case F::bpError:
            showError();
            break;
        case F::breakpoints:
        case F::armed:
            // A change of the armed breakpoint rebuilds the rows too, because each arm button has
            // its icon, tooltip and click action fixed when it is made.
            showList();
            break;
        default:
            break;
        }
    });
    // The signal tells only of later changes, so the values the model already holds are read once
    // here.
    read_->setChecked(model_.bpRead.get());
    write_->setChecked(model_.bpWrite.get());
    showError();
    redraw();
}

// The list is part of this because the card also decides the arm button's tooltip and whether a
// row has an NMI box.
void DebuggerBreakpointsTab::redraw() {
    bool wide = model_.emulator.is65816.get(), card = model_.emulator.hasPanel.get();
    field_->setPlaceholderText(placeholderText(wide, card));
    note_->setText(noteText(wide, card));
    showList();
}

void DebuggerBreakpointsTab::showError() {
    const std::optional<std::string>& error = model_.bpError.get();
    error_->setText(error ? QString::fromStdString(*error) : QString());
    // Hidden when there is no error, so that the empty label takes no room between the entry row
    // and the list.
    error_->setVisible(error.has_value());
}

// The list changes only on the user's edits: rebuilt whole. The old rows go
// later, since the click that changed the list may come from one of them.
void DebuggerBreakpointsTab::showList() {
    // takeAt() hands the layout item to the caller, who must delete it. The row widget is not
    // deleted with its item, so it is dealt with separately.
    while (QLayoutItem* item = rows_->takeAt(0)) {
        if (QWidget* row = item->widget()) {
            row->hide();
            // Without this the old row would stay a child of the holder until its deferred
            // deletion, and a search by object name could find it beside the new row of the same
            // id.
            row->setParent(nullptr);
            row->deleteLater();
        }
        delete item;
    }
    for (const kit::Breakpoint& b : model_.breakpoints.get()) {
        // Made without a parent: adding it to rows_ at the end of the loop gives it to the holder.
        auto* row = new QWidget;
        row->setObjectName(QString("dbg-bp-row-%1").arg(b.id));
        auto* items = new QHBoxLayout(row);
        items->setContentsMargins(0, 0, 0, 0);
        items->setSpacing(10);

        // With nothing armed the optional is empty and equals no id, so no row is marked.
        bool armed = model_.armed.get() == b.id;
        auto* arm = new QToolButton(row);
        arm->setObjectName("dbg-bp-arm");
        arm->setAutoRaise(true);
        arm->setIcon(look::symbol(armed ? "largecircle.fill.circle" : "circle", arm));
        const bool card = model_.emulator.hasPanel.get();
        arm->setToolTip(armed  ? "Armed: click to disarm"
                        : card ? "Arm this one (the card has one comparator)"
                               : "Arm this one (one is armed at a time)");
        arm->setAccessibleName(arm->toolTip());
        arm->setProperty("armed", armed);
        // The handlers below keep the id by value. A reference to b would point into the model's
        // list, which the edit itself replaces.
        int64_t id = b.id;
        connect(arm, &QToolButton::clicked, this, [this, id, armed] {
            // Clicking the armed row sends no id, which disarms it, and clicking another row sends
            // that row's id. The captured flag stays right because a change of the armed one makes
            // new rows.
            model_.arm(armed ? std::nullopt : std::optional<int64_t>(id));
        });
        items->addWidget(arm);

        auto* address = new QLabel(QString::fromStdString(b.addressText()), row);
        address->setObjectName("dbg-bp-address");
        items->addWidget(address);
        items->addStretch(1);

        struct Toggle {
            const char* text;
            const char* help;
            const char* name;
            bool on;
            DebuggerModel::Flag flag;
        };
        const Toggle toggles[] = {
            {"F", "An opcode fetch", "dbg-bp-fetch", b.fetch, DebuggerModel::Flag::fetch},
            {"R", "A read", "dbg-bp-read", b.read, DebuggerModel::Flag::read},
            {"W", "A write", "dbg-bp-write", b.write, DebuggerModel::Flag::write},
            {"NMI", "Pull /NMI instead of halting", "dbg-bp-nmi", b.nmi, DebuggerModel::Flag::nmi},
        };
        for (const Toggle& t : toggles) {
            // Without the card there is no /NMI to pull.
            if (t.flag == DebuggerModel::Flag::nmi && !card) continue;
            auto* box = new QCheckBox(t.text, row);
            box->setObjectName(t.name);
            box->setToolTip(t.help);
            // Set before the connection below, so that filling in the box does not send a
            // setFlag() back to the model and save the list again.
            box->setChecked(t.on);
            // Copied out because the toggles array is gone by the time the box is clicked.
            DebuggerModel::Flag flag = t.flag;
            connect(box, &QCheckBox::toggled, this, [this, id, flag](bool on) { model_.setFlag(id, flag, on); });
            items->addWidget(box);
        }

        auto* remove = new QToolButton(row);
        remove->setObjectName("dbg-bp-remove");
        remove->setAutoRaise(true);
        remove->setIcon(look::symbol("trash", remove));
        remove->setAccessibleName("Remove");
        connect(remove, &QToolButton::clicked, this, [this, id] { model_.removeBreakpoint(id); });
        items->addWidget(remove);
        rows_->addWidget(row);
    }
}

}  // namespace qze::app

