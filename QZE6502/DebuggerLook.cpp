/*
 * Formats addresses, makes the small labels, sizes text fields and draws rows of text cells. In
 * TextRows, setRows() replaces all the content, then asks for a new layout and a repaint. Painting
 * and drawnTexts() both take their cells from drawn(), so the reported text is the text on screen.
 * sizeHint() adds up the same column widths and spacing as drawn(), and the two must stay in step.
 */
#include "QZE6502/DebuggerLook.h"

#include <algorithm>
#include <cmath>

#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

#include "QZEKit/HexText.h"

namespace qze::app::look {

QString hex(uint64_t value, int digits) { return QString::fromStdString(kit::hexText(value, digits)); }

// The shift binds before the mask, and bits above the 24 are dropped: 0xFF0790 gives "FF:0790".
QString bankAddress(uint32_t address) { return hex(address >> 16 & 0xFF, 2) + ":" + hex(address & 0xFFFF, 4); }

QLabel* secondaryText(const QString& text, QWidget* parent, int leading) {
    auto* label = new QLabel(text, parent);
    label->setContentsMargins(leading, 0, 0, 0);
    setTextColor(label, secondary(label));
    return label;
}

QLabel* note(const QString& text, QWidget* parent) {
    QLabel* label = secondaryText(text, parent);
    label->setFont(system(caption));
    label->setWordWrap(true);
    return label;
}

void holdWhole(QLineEdit* field, const QString& text) {
    // A line edit draws its text inside the style's frame and two pixels in from each side.
    QStyleOptionFrame frame;
    frame.initFrom(field);
    // The width of 1000 is only a trial size. What counts is the difference between it and the
    // contents rectangle the style returns.
    frame.rect = QRect(0, 0, 1000, field->sizeHint().height());
    frame.lineWidth = field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, field);
    const QRect inside = field->style()->subElementRect(QStyle::SE_LineEditContents, &frame, field);
    const QMargins margins = field->textMargins();
    // If the style leaves 996 of the 1000 pixels and there are no text margins, room is 4 + 4 = 8,
    // and a text 300 wide makes the least width 309.
    const int room = frame.rect.width() - inside.width() + margins.left() + margins.right() + 2 * 2;
    field->setMinimumWidth(field->fontMetrics().horizontalAdvance(text) + room + 1);
}

TextRows::TextRows(int cellSpacing, QWidget* parent) : QWidget(parent), cellSpacing_(cellSpacing) {
    // The height is fixed at the size hint's, so it follows the number of rows.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TextRows::setRows(std::vector<Row> rows) {
    rows_ = std::move(rows);
    setValue(this, texts().join('\n'));
    // The new rows may change the size hint, which the layout reads again only when told. That
    // alone need not repaint, hence update() as well.
    updateGeometry();
    update();
}

QStringList TextRows::texts() const {
    QStringList texts;
    for (const Row& row : rows_) {
        QStringList cells;
        for (const Cell& cell : row.cells) cells << cell.text;
        texts << cells.join(' ');
    }
    return texts;
}

// One pixel between rows.
int TextRows::lineHeight() const { return fontMetrics().height() + 1; }

QSize TextRows::sizeHint() const {
    int width = 0;
    QFontMetrics metrics = fontMetrics();
    for (const Row& row : rows_) {
        int w = 0;
        for (const Cell& cell : row.cells)
            w += (cell.width ? cell.width : metrics.horizontalAdvance(cell.text)) + cellSpacing_;
        // The spacing after the last cell is taken off again: cells of 40 and 60 with spacing 10
        // add up to 120 and give 110. A row without cells comes to less than zero, and the maximum
        // keeps the width at 0 or more.
        width = std::max(width, w - cellSpacing_);
    }
    return {width, int(rows_.size()) * lineHeight()};
}

std::vector<TextRows::Drawn> TextRows::drawn(const Row& row) const {
    std::vector<Drawn> out;
    QFontMetrics metrics = fontMetrics();
    // Text is laid out at fractional widths: the last cell's room rounds
    // up, so that it is never cut short by a fraction of a pixel.
    QFontMetricsF exact(font());
    int x = 0;
    for (size_t i = 0; i < row.cells.size(); ++i) {
        const Cell& cell = row.cells[i];
        bool last = i + 1 == row.cells.size();
        int w = cell.width ? cell.width : metrics.horizontalAdvance(cell.text);
        int whole = cell.width ? cell.width : int(std::ceil(exact.horizontalAdvance(cell.text)));
        // The last cell takes what is left of the widget, but never less than its own width. With
        // 50 pixels left, a text of 30 gets 50 and a text of 80 gets 80, running past the edge
        // instead of being shortened.
        int room = last ? std::max(whole, width() - x) : w;
        // Only a column narrower than its text is cut short.
        QString shown = cell.width || last ? metrics.elidedText(cell.text, Qt::ElideRight, room) : cell.text;
        out.push_back({x, room, shown});
        // The next column starts after w, not after room, which keeps columns where sizeHint()
        // counted them.
        x += w + cellSpacing_;
    }
    return out;
}

QStringList TextRows::drawnTexts(size_t row) const {
    QStringList texts;
    if (row < rows_.size())
        for (const Drawn& cell : drawn(rows_[row])) texts << cell.text;
    return texts;
}

void TextRows::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    QColor primary = palette().color(QPalette::WindowText);
    int y = 0;
    for (const Row& row : rows_) {
        // Rows run downwards, so nothing after the first one below the damaged area needs drawing.
        // Rows above it are skipped, but y still moves on past them.
        if (y > event->rect().bottom()) break;
        if (y + lineHeight() >= event->rect().top()) {
            if (row.background.isValid()) painter.fillRect(0, y, width(), lineHeight(), row.background);
            std::vector<Drawn> cells = drawn(row);
            // drawn() returns one entry for each cell in the same order, so the index also finds
            // the cell's colour.
            for (size_t i = 0; i < cells.size(); ++i) {
                painter.setPen(row.cells[i].colour.isValid() ? row.cells[i].colour : primary);
                painter.drawText(QRect(cells[i].x, y, cells[i].width, lineHeight()),
                                 Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip, cells[i].text);
            }
        }
        y += lineHeight();
    }
}

}  // namespace qze::app::look
