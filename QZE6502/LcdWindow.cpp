/*
 * Draws the Emulator's LCD panel as an image of square dots and keeps the window's title and size
 * in step with it. Signals from the Emulator lead to follow(), which hands the panel and the power
 * state to LcdView::show(). The view keeps its own copy, and each paint builds the whole picture
 * again from that copy.
 */
#include "QZE6502/LcdWindow.h"

#include <QPainter>
#include <QVBoxLayout>

namespace qze::app {

namespace {

// With 5 by 8 dots of 4 pixels and gaps of 1, a cell is 5 * 4 + 4 * 1 = 24 pixels wide and 8 * 4 +
// 7 * 1 = 39 high.
constexpr int cellWidth = kit::LcdPanel::glyphWidth * LcdView::dot + (kit::LcdPanel::glyphWidth - 1) * LcdView::dotGap;
constexpr int cellHeight =
    kit::LcdPanel::glyphHeight * LcdView::dot + (kit::LcdPanel::glyphHeight - 1) * LcdView::dotGap;

}  // namespace

LcdView::LcdView(QWidget* parent) : QWidget(parent) {
    setObjectName("lcd");
    setAccessibleName("The board's LCD");
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QRect LcdView::dotRect(int line, int column, int x, int y) {
    return QRect(margin + column * (cellWidth + cellGap) + x * (dot + dotGap),
                 margin + line * (cellHeight + rowGap) + y * (dot + dotGap), dot, dot);
}

// Gaps lie only between cells, hence one fewer than the cells: 16 by 2 gives 28 + 384 + 60 = 472
// by 28 + 78 + 6 = 112 pixels.
QSize LcdView::sizeHint() const {
    return QSize(2 * margin + columns_ * cellWidth + (columns_ - 1) * cellGap,
                 2 * margin + lines_ * cellHeight + (lines_ - 1) * rowGap);
}

void LcdView::show(const std::optional<kit::LcdPanel>& panel, bool on) {
    panel_ = panel;
    // on_ is true only with a panel present; picture() relies on this when it dereferences panel_.
    on_ = on && panel;
    if (panel && (panel->columns != columns_ || panel->lines != lines_)) {
        columns_ = panel->columns;
        lines_ = panel->lines;
        updateGeometry();
        setFixedSize(sizeHint());
    }
    // What a screen reader reads: the rows as text.
    QString rows;
    if (on_)
        for (int line = 0; line < panel->lines; ++line) {
            if (line) rows += '\n';
            for (int column = 0; column < panel->columns; ++column) {
                uint8_t code = panel->code(line, column);
                // Codes 32 to 125 are read out as the ASCII characters of the same number, even
                // where the glyph drawn differs; the rest become question marks.
                rows += code >= 32 && code <= 125 ? QChar(code) : QChar('?');
            }
        }
    setAccessibleDescription(rows);
    update();
}

QImage LcdView::picture() const {
    // A new QImage holds undefined pixels, so the fill below has to cover all of it.
    QImage image(sizeHint(), QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(image.rect(), on_ ? glass : dark);
    if (on_) {
        for (int line = 0; line < panel_->lines; ++line)
            for (int column = 0; column < panel_->columns; ++column) {
                const kit::LcdGlyph glyph = panel_->glyph(panel_->code(line, column));
                for (int y = 0; y < kit::LcdPanel::glyphHeight; ++y)
                    for (int x = 0; x < kit::LcdPanel::glyphWidth; ++x) {
                        // The leftmost dot is the highest of the row's five bits: x 0 shifts right
                        // by 4, x 4 by 0.
                        const bool on = glyph[static_cast<size_t>(y)] >> (kit::LcdPanel::glyphWidth - 1 - x) & 1;
                        painter.fillRect(dotRect(line, column, x, y), on ? lit : unlit);
                    }
            }
    }
    return image;
}

void LcdView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(0, 0, picture());
}

LcdWindow::LcdWindow(Emulator& emulator, QWidget* parent)
    : QWidget(parent), emulator_(emulator), view_(new LcdView(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    // Makes the window take the view's size again whenever show() fixes a new one.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    connect(&emulator_, &Emulator::lcdChanged, this, &LcdWindow::follow);
    connect(&emulator_, &Observed::changed, this, [this](Field field) {
        if (field == Field::powered || field == Field::choice) follow();
    });
    // The signals tell only of later changes, so the present state is fetched once here.
    follow();
}

QString LcdWindow::subtitle() const {
    const std::optional<kit::LcdPanel>& panel = emulator_.lcd;
    QString size = panel ? QString::number(panel->columns) + " \u00D7 " + QString::number(panel->lines) : "no panel";
    return emulator_.powered.get() ? size : size + " \u00B7 off";
}

void LcdWindow::follow() {
    view_->show(emulator_.lcd, emulator_.powered.get());
    setWindowTitle(QString(title) + " \u2014 " + subtitle());
}

}  // namespace qze::app
