#include "QZE6502/DebuggerMemoryTab.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "QZEKit/HexText.h"

namespace qze::app {

namespace {

QString hex(uint64_t value, int digits) { return QString::fromStdString(kit::hexText(value, digits)); }

}  // namespace

QString DebuggerMemoryTab::addressText(uint32_t address, bool wide) {
    if (wide) return hex(address >> 16 & 0xFF, 2) + ":" + hex(address & 0xFFFF, 4);
    return hex(address & 0xFFFF, 4);
}

QString DebuggerMemoryTab::characters(const std::array<uint8_t, 16>& bytes) {
    QString text;
    for (uint8_t byte : bytes) {
        uint8_t code = byte & 0x7F;
        text += code >= 32 && code <= 126 ? QChar(code) : QChar('.');
    }
    return text;
}

QString DebuggerMemoryTab::noteText(bool wide) {
    return wide ? "24-bit addresses, as the CPU reads them now (the north bridge's map); with no bus cycle."
                : "As the CPU sees it now, through the windows; read with no bus cycle.";
}

DebuggerMemoryTab::DebuggerMemoryTab(DebuggerModel& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      field_(new QLineEdit(this)),
      rows_(new look::TextRows(10, this)),
      note_(look::note("", this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* controls = new QHBoxLayout;
    field_->setObjectName("dbg-mem-field");
    field_->setPlaceholderText("Address or label");
    field_->setText(QString::fromStdString(model_.memoryField.get()));
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
        model_.memoryField.set(text.toStdString());
    });
    connect(field_, &QLineEdit::returnPressed, this, [this] { model_.goMemory(); });
    auto* go = new QPushButton("Go", this);
    connect(go, &QPushButton::clicked, this, [this] { model_.goMemory(); });
    auto* back = new QToolButton(this);
    back->setIcon(look::symbol("chevron.up"));
    back->setToolTip("Back 256 bytes");
    back->setAccessibleName("Back 256 bytes");
    connect(back, &QToolButton::clicked, this, [this] { model_.moveMemory(-16); });
    auto* on = new QToolButton(this);
    on->setIcon(look::symbol("chevron.down"));
    on->setToolTip("On 256 bytes");
    on->setAccessibleName("On 256 bytes");
    connect(on, &QToolButton::clicked, this, [this] { model_.moveMemory(16); });
    controls->addWidget(field_, 1);
    controls->addWidget(go);
    controls->addWidget(back);
    controls->addWidget(on);
    column->addLayout(controls);

    rows_->setObjectName("dbg-memory");
    column->addWidget(rows_);
    column->addWidget(note_);
    column->addStretch(1);

    connect(&model_, &DebuggerModel::changed, this, [this](DebuggerModel::Field field) {
        using F = DebuggerModel::Field;
        if (field == F::memory || field == F::memory816) showRows();
        if (field == F::memoryField && field_->text().toStdString() != model_.memoryField.get())
            field_->setText(QString::fromStdString(model_.memoryField.get()));
    });
    redraw();
}

void DebuggerMemoryTab::redraw() {
    note_->setText(noteText(model_.emulator.is65816.get()));
    showRows();
}

void DebuggerMemoryTab::showRows() {
    bool wide = model_.emulator.is65816.get();
    std::vector<look::TextRows::Row> rows;
    auto add = [&](uint32_t address, const std::array<uint8_t, 16>& bytes) {
        QStringList hexBytes;
        for (uint8_t byte : bytes) hexBytes << hex(byte, 2);
        rows.push_back({{{addressText(address, wide), look::secondary},
                         {hexBytes.join(' '), {}},
                         {characters(bytes), look::secondary}},
                        {}});
    };
    if (wide)
        for (const kit::MemoryRow816& row : model_.memory816.get()) add(row.addr, row.bytes);
    else
        for (const kit::MemoryRow& row : model_.memory.get()) add(row.addr, row.bytes);
    rows_->setRows(std::move(rows));
}

}  // namespace qze::app
