// The Serial Terminal's pacing button: its menu sets how typed and pasted
// text goes to the machine (the Emulator's serialPacing, saved): to a PIA or
// ACIA terminal no faster than the program echoes it, and the delays after
// each character and each line for programs that neither echo nor hold the
// sender back. Main thread only.
#pragma once

#include <QToolButton>

#include "QZE6502/Emulator.h"

class QAction;
class QSpinBox;

namespace qze::app {

class TerminalPacing : public QToolButton {
    Q_OBJECT
public:
    static constexpr const char* identifier = "terminal-pacing";

    explicit TerminalPacing(Emulator& emulator, QWidget* parent = nullptr);

    QAction* echoAction() const { return echo_; }
    QSpinBox* charDelay() const { return charDelay_; }
    QSpinBox* lineDelay() const { return lineDelay_; }

private:
    // Copies the pacing, changes it and stores it back as a whole.
    template <typename Change>
    void write(Change change);
    void refresh();

    Emulator& emulator_;
    QAction* echo_;
    QSpinBox* charDelay_;
    QSpinBox* lineDelay_;
};

}  // namespace qze::app
