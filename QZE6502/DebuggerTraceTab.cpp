/*
 * Draws the model's bus-trace rows as text columns under a title row that stays put while the rows
 * scroll. Each change of the model's trace field leads to showRows, which replaces all rows at
 * once; redraw also lays the titles out again and is for a change of processor, which alters the
 * widths and what counts as I/O. Titles and rows take their widths from the same function, so the
 * columns line up. lastCycle_ and scrollToEnd_ together decide whether the view jumps to the
 * newest row.
 */
#include "QZE6502/DebuggerTraceTab.h"

#include <QScrollBar>
#include <QVBoxLayout>

namespace qze::app {

using look::bankAddress;
using look::hex;

bool DebuggerTraceTab::isIo(const kit::TraceRow& row, bool wide) { return wide ? row.bank == 0xF8 : row.inAppleIo(); }

QString DebuggerTraceTab::signalText(const kit::TraceRow& row, bool wide) {
    QStringList signalNames;
    if (row.fetch()) signalNames << "SYNC";
    if (row.vectorPull()) signalNames << "VPB";
    if (isIo(row, wide)) signalNames << "I/O m" + hex(row.module, 1);
    return signalNames.join(' ');
}

// The order here is the order cells and redraw index by. With digits 8 pixels wide the cycle
// column takes 20 * 8 + 10 = 170; at 5 pixels the sum is 110 and the floor of 130 holds.
std::vector<int> DebuggerTraceTab::columnWidths(const QFontMetrics& metrics, bool wide) {
    int cycle = std::max(130, metrics.horizontalAdvance(QString(20, '0')) + 10);
    // The signals come last and take the rest of the row: they ask only for
    // their longest text, so the wider cycle column leaves no horizontal bar.
    int signalNames = std::min(150, metrics.horizontalAdvance("SYNC VPB I/O mF") + 10);
    return {cycle, 60, wide ? 70 : 60, 60, 60, signalNames};
}

std::vector<look::TextRows::Cell> DebuggerTraceTab::cells(const kit::TraceRow& row, bool wide,
                                                          const std::vector<int>& widths, const QColor& secondary) {
    // I/O is tested first, so a fetch from I/O space is teal too. Other fetches carry an invalid
    // QColor, meaning no colour of their own, and the remaining cycles are dimmed.
    QColor colour = isIo(row, wide) ? look::teal : row.fetch() ? QColor() : secondary;
    QString cpu = wide ? bankAddress(row.address()) : hex(row.cpu, 4);
    return {{QString::number(row.cycle), colour, widths[0]},
            {hex(row.physical, wide ? 6 : 5), colour, widths[1]},
            {cpu, colour, widths[2]},
            {hex(row.data, 2), colour, widths[3]},
            {row.write() ? "W" : "R", colour, widths[4]},
            {signalText(row, wide), colour, widths[5]}};
}

DebuggerTraceTab::DebuggerTraceTab(DebuggerModel& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      titles_(new look::TextRows(0, this)),
      area_(new QScrollArea(this)),
      rows_(new look::TextRows(0)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(titles_);
    area_->setObjectName("dbg-trace");
    area_->setWidgetResizable(true);
    area_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    area_->setFrameShape(QFrame::NoFrame);
    auto* holder = new QWidget;
    auto* inner = new QVBoxLayout(holder);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->addWidget(rows_);
    inner->addStretch(1);
    area_->setWidget(holder);
    column->addWidget(area_, 1);
    column->addWidget(look::note("Newest last; recorded only while this tab is open.", this));

    // The layout may settle in more than one step: stay at the end until
    // the user moves the bar.
    QScrollBar* bar = area_->verticalScrollBar();
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        if (scrollToEnd_) bar->setValue(maximum);
    });
    // Only the user's actions on the bar raise this signal, setValue does not, so following the
    // end does not switch itself off.
    connect(bar, &QScrollBar::actionTriggered, this, [this] { scrollToEnd_ = false; });
    connect(&model_, &DebuggerModel::changed, this, [this](DebuggerModel::Field field) {
        if (field == DebuggerModel::Field::trace) showRows();
    });
    redraw();
}

void DebuggerTraceTab::redraw() {
    bool wide = model_.emulator.is65816.get();
    std::vector<int> widths = columnWidths(titles_->fontMetrics(), wide);
    const char* names[] = {"cycle", "phys", "cpu", "data", "r/w", "sig"};
    look::TextRows::Row titles;
    // Needs one name for each width columnWidths returns.
    for (size_t i = 0; i < widths.size(); ++i) titles.cells.push_back({names[i], look::secondary(this), widths[i]});
    titles_->setRows({titles});
    showRows();
}

void DebuggerTraceTab::showRows() {
    bool wide = model_.emulator.is65816.get();
    std::vector<int> widths = columnWidths(rows_->fontMetrics(), wide);
    std::vector<look::TextRows::Row> rows;
    rows.reserve(model_.trace->size());
    QColor secondary = look::secondary(this);
    for (const kit::TraceRow& row : model_.trace.get()) rows.push_back({cells(row, wide, widths, secondary), {}});
    rows_->setRows(std::move(rows));

    // Keep the newest row in view whenever a new one arrived.
    std::optional<uint64_t> last;
    if (!model_.trace->empty()) last = model_.trace->back().cycle;
    // Polls that bring the same last cycle leave the bar where the user put it; a new last cycle
    // returns to the end, even after a scroll. Setting the value reaches only today's maximum, and
    // scrollToEnd_ lets the rangeChanged handler follow when the layout grows. An empty trace
    // resets lastCycle_, so the next row counts as new.
    if (last && last != lastCycle_) {
        scrollToEnd_ = true;
        area_->verticalScrollBar()->setValue(area_->verticalScrollBar()->maximum());
    }
    lastCycle_ = last;
}

}  // namespace qze::app
