// The debugger's Breakpoints tab: adds a breakpoint typed as a label or an
// address (on a board without a console card a range too), and for each one
// in the list arms or disarms it (one is armed at a time), switches its
// kinds of access and, with the card, its /NMI choice, or removes it. The
// model saves the list after every change.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

#include "QZE6502/DebuggerModel.h"

namespace qze::app {

class DebuggerBreakpointsTab : public QWidget {
    Q_OBJECT
public:
    DebuggerBreakpointsTab(DebuggerModel& model, QWidget* parent = nullptr);

    // card: the machine has a console card, whose comparator the list arms.
    static QString placeholderText(bool wide, bool card = true);
    static QString noteText(bool wide, bool card = true);

    void redraw();

private:
    void showError();
    void showList();

    DebuggerModel& model_;
    QLineEdit* field_;
    QCheckBox* read_;
    QCheckBox* write_;
    QLabel* error_;
    QVBoxLayout* rows_;
    QLabel* note_;
};

}  // namespace qze::app
