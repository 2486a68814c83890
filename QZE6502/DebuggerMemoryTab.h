// The debugger's Memory tab: 256 bytes as the processor would read them now,
// 16 rows of 16, with an address field and buttons that page by 256 bytes.
// The model holds the address and reads the rows; the tab only draws them.
#pragma once

#include <array>
#include <cstdint>

#include <QLineEdit>
#include <QWidget>

#include "QZE6502/DebuggerLook.h"
#include "QZE6502/DebuggerModel.h"

namespace qze::app {

class DebuggerMemoryTab : public QWidget {
    Q_OBJECT
public:
    DebuggerMemoryTab(DebuggerModel& model, QWidget* parent = nullptr);

    // "00:0200" on a W65C816S machine, else "0200".
    static QString addressText(uint32_t address, bool wide);
    // Bit 7 cleared (Apple II text has it set); codes 32 to 126 as themselves, the rest as ".".
    static QString characters(const std::array<uint8_t, 16>& bytes);
    // bridge: the machine has a north bridge (its windows, its map).
    static QString noteText(bool wide, bool bridge = true);

    // Redraws from the model and the Emulator's processor family.
    void redraw();

private:
    static constexpr int cellSpacing = 10;
    void showRows();

    DebuggerModel& model_;
    QLineEdit* field_;
    look::TextRows* rows_;
    QLabel* note_;
};

}  // namespace qze::app
