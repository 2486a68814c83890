// The debugger's Trace tab: the machine's newest bus cycles, newest last,
// in fixed columns (cycle, physical and processor address, data, direction,
// signals). The model records only while this tab is on screen.
#pragma once

#include <QScrollArea>
#include <QWidget>

#include "QZE6502/DebuggerLook.h"
#include "QZE6502/DebuggerModel.h"

namespace qze::app {

class DebuggerTraceTab : public QWidget {
    Q_OBJECT
public:
    DebuggerTraceTab(DebuggerModel& model, QWidget* parent = nullptr);

    // An I/O cycle: bank $F8 on a W65C816S machine, else $C000-$C7FF.
    static bool isIo(const kit::TraceRow& row, bool wide);
    // "SYNC", "VPB" and "I/O m<module>", those that apply, joined by blanks.
    static QString signalText(const kit::TraceRow& row, bool wide);
    // The row's cells in the given column widths.
    static std::vector<look::TextRows::Cell> cells(const kit::TraceRow& row, bool wide, const std::vector<int>& widths,
                                                   const QColor& secondary);
    // The column widths in pixels for the font; the cycle column holds the
    // 20 digits of the largest cycle number, the last one the longest signals.
    static std::vector<int> columnWidths(const QFontMetrics& metrics, bool wide);

    void redraw();

private:
    void showRows();

    DebuggerModel& model_;
    look::TextRows* titles_;
    QScrollArea* area_;
    look::TextRows* rows_;
    std::optional<uint64_t> lastCycle_;
    bool scrollToEnd_ = false;
};

}  // namespace qze::app
