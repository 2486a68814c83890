/*
 * Shows the model's memory rows as address, hex bytes and characters, and passes address entry and
 * paging back to the model. Paging and Go change the model's address, the model reads the rows
 * again, and its changed signal brings them here through showRows(). The model keeps separate rows
 * for each processor family, and the emulator's is65816 picks which are drawn. redraw() must be
 * called when the family or the machine changes, since the note depends on both.
 */
#include "QZE6502/DebuggerMemoryTab.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace qze::app {

using look::bankAddress;
using look::hex;

QString DebuggerMemoryTab::addressText(uint32_t address, bool wide) {
    // 0xFF0790 reads "FF:0790" when wide. The narrow form keeps the low 16 bits only, as four
    // digits.
    return wide ? bankAddress(address) : hex(address & 0xFFFF, 4);
}

QString DebuggerMemoryTab::characters(const std::array<uint8_t, 16>& bytes) {
    QString text;
    for (uint8_t byte : bytes) {
        // 0xC1 becomes 0x41 and shows as "A", while 0x8D becomes 0x0D and shows as ".". Each byte
        // gives exactly one character, so the column is always 16 long.
        uint8_t code = byte & 0x7F;
        text += code >= 32 && code <= 126 ? QChar(code) : QChar('.');
    }
    return text;
}

QString DebuggerMemoryTab::noteText(bool wide, bool bridge) {
    // The windows and the map are a north bridge's: a board without one has neither.
    if (wide)
        return bridge ? "24-bit addresses, as the CPU reads them now (the north bridge's map); with no bus cycle."
                      : "24-bit addresses, as the CPU reads them now; with no bus cycle.";
    return bridge ? "As the CPU sees it now, through the windows; read with no bus cycle."
                  : "As the CPU sees it now; read with no bus cycle.";
}

DebuggerMemoryTab::DebuggerMemoryTab(DebuggerModel& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      field_(look::boundField(model, model.memoryField, DebuggerModel::Field::memoryField, &DebuggerModel::goMemory,
                              "dbg-mem-field", this)),
      rows_(new look::TextRows(cellSpacing, this)),
      note_(look::note("", this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* controls = new QHBoxLayout;
    field_->setPlaceholderText("Address or label");
    auto* go = new QPushButton("Go", this);
    connect(go, &QPushButton::clicked, this, [this] { model_.goMemory(); });
    auto* back = new QToolButton(this);
    back->setIcon(look::symbol("chevron.up", back));
    back->setToolTip("Back 256 bytes");
    back->setAccessibleName("Back 256 bytes");
    // The model counts in rows of 16 bytes, so 16 rows make the 256 bytes the tooltip promises.
    connect(back, &QToolButton::clicked, this, [this] { model_.moveMemory(-16); });
    auto* on = new QToolButton(this);
    on->setIcon(look::symbol("chevron.down", on));
    on->setToolTip("On 256 bytes");
    on->setAccessibleName("On 256 bytes");
    connect(on, &QToolButton::clicked, this, [this] { model_.moveMemory(16); });
    controls->addWidget(field_, 1);
    controls->addWidget(go);
    controls->addWidget(back);
    controls->addWidget(on);
    column->addLayout(controls);

    rows_->setObjectName("dbg-memory");
    // Room for the widest row, the bank form, so that the window's narrowest
    // still shows the character column whole.
    const QFontMetrics metrics = rows_->fontMetrics();
    // Sixteen pairs of digits with 15 blanks between them are 16 * 3 - 1 = 47 characters, then
    // come 16 for the character column and the two gaps between three cells. Zeros can stand for
    // other characters only in a fixed-width font.
    rows_->setMinimumWidth(metrics.horizontalAdvance(addressText(0xFFFF00, true)) +
                           metrics.horizontalAdvance(QString(16 * 3 - 1, '0')) +
                           metrics.horizontalAdvance(QString(16, '0')) + 2 * cellSpacing);
    column->addWidget(rows_);
    column->addWidget(note_);
    column->addStretch(1);

    connect(&model_, &DebuggerModel::changed, this, [this](DebuggerModel::Field field) {
        // Either family's rows lead to the same redraw, and showRows() chooses between them.
        if (field == DebuggerModel::Field::memory || field == DebuggerModel::Field::memory816) showRows();
    });
    redraw();
}

void DebuggerMemoryTab::redraw() {
    const Emulator& e = model_.emulator;
    // With no machine open the bridge is assumed, and the test order means hasNorthBridge() is
    // asked only of an open machine.
    note_->setText(noteText(e.is65816.get(), !e.machine.isOpen() || e.machine.hasNorthBridge()));
    showRows();
}

void DebuggerMemoryTab::showRows() {
    bool wide = model_.emulator.is65816.get();
    std::vector<look::TextRows::Row> rows;
    QColor secondary = look::secondary(this);
    auto add = [&](uint32_t address, const std::array<uint8_t, 16>& bytes) {
        QStringList hexBytes;
        for (uint8_t byte : bytes) hexBytes << hex(byte, 2);
        // An empty colour means the primary one, so the bytes stand out between the address and
        // the characters in the secondary colour. The last empty pair of braces is the row's
        // background, none.
        rows.push_back({{{addressText(address, wide), secondary},
                         {hexBytes.join(' '), {}},
                         {characters(bytes), secondary}},
                        {}});
    };
    // The model's refresh fills only the list of the family in use, so drawing the other would
    // show old rows or none.
    if (wide)
        for (const kit::MemoryRow816& row : model_.memory816.get()) add(row.addr, row.bytes);
    else
        for (const kit::MemoryRow& row : model_.memory.get()) add(row.addr, row.bytes);
    // An empty list is passed on as well: it clears the rows when the machine has changed and
    // nothing has been read yet.
    rows_->setRows(std::move(rows));
}

}  // namespace qze::app
