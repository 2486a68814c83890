#include "QZE6502/DebuggerLook.h"

#include <algorithm>
#include <mutex>
#include <string>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QFontDatabase>
#include <QIconEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include "QZEKit/HexText.h"

namespace qze::app::look {

QFont monospaced() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(bodyPixels);
    return font;
}

QFont callout(bool semibold) {
    QFont font = QApplication::font();
    font.setPixelSize(calloutPixels);
    if (semibold) font.setWeight(QFont::DemiBold);
    return font;
}

QFont caption() {
    QFont font = QApplication::font();
    font.setPixelSize(captionPixels);
    return font;
}

QString hex(uint64_t value, int digits) { return QString::fromStdString(kit::hexText(value, digits)); }

QString bankAddress(uint32_t address) { return hex(address >> 16 & 0xFF, 2) + ":" + hex(address & 0xFFFF, 4); }

QLabel* secondaryText(const QString& text, QWidget* parent, int leading) {
    auto* label = new QLabel(text, parent);
    label->setContentsMargins(leading, 0, 0, 0);
    setTextColour(label, secondary);
    return label;
}

void setTextColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
}

QLabel* note(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(caption());
    label->setWordWrap(true);
    setTextColour(label, secondary);
    return label;
}

namespace {

class SymbolEngine final : public QIconEngine {
public:
    explicit SymbolEngine(std::string_view name) : name_(name) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        QColor ink = QApplication::palette().color(mode == QIcon::Disabled ? QPalette::Disabled : QPalette::Active,
                                                   QPalette::ButtonText);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // Drawn on a 16 x 16 grid, centred in the rectangle.
        qreal side = std::min(rect.width(), rect.height());
        painter->translate(rect.center() + QPointF(0.5, 0.5) - QPointF(side / 2, side / 2));
        painter->scale(side / 16, side / 16);
        QPen pen(ink, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        if (name_ == "chevron.up") {
            painter->drawPolyline(QPolygonF({{3, 10.5}, {8, 5.5}, {13, 10.5}}));
        } else if (name_ == "chevron.down") {
            painter->drawPolyline(QPolygonF({{3, 5.5}, {8, 10.5}, {13, 5.5}}));
        } else if (name_ == "circle") {
            painter->drawEllipse(QPointF(8, 8), 6, 6);
        } else if (name_ == "largecircle.fill.circle") {
            painter->drawEllipse(QPointF(8, 8), 6.5, 6.5);
            painter->setPen(Qt::NoPen);
            painter->setBrush(ink);
            painter->drawEllipse(QPointF(8, 8), 3.8, 3.8);
        } else if (name_ == "trash") {
            painter->drawLine(QPointF(2.5, 4), QPointF(13.5, 4));
            painter->drawPolyline(QPolygonF({{6, 4}, {6, 2.2}, {10, 2.2}, {10, 4}}));
            painter->drawPolyline(QPolygonF({{4, 4}, {4.8, 14}, {11.2, 14}, {12, 4}}));
            painter->drawLine(QPointF(6.7, 6.5), QPointF(6.9, 11.5));
            painter->drawLine(QPointF(9.3, 6.5), QPointF(9.1, 11.5));
        }
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }

    QIconEngine* clone() const override { return new SymbolEngine(*this); }
    QString key() const override { return QStringLiteral("qze-symbol"); }
    QString iconName() override { return QString::fromUtf8(name_.data(), qsizetype(name_.size())); }

private:
    std::string name_;
};

// Reads a ValueText's or TextRows' text as its accessibility value, which
// Qt's own label interface leaves empty.
class AccessibleValue final : public QAccessibleWidget {
public:
    explicit AccessibleValue(QWidget* widget) : QAccessibleWidget(widget, QAccessible::StaticText) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return value();
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) return value();
        return QAccessibleWidget::text(t);
    }

private:
    QString value() const {
        if (auto* label = qobject_cast<const ValueText*>(widget())) return label->text();
        if (auto* rows = qobject_cast<const TextRows*>(widget())) return rows->texts().join('\n');
        return {};
    }
};

QAccessibleInterface* accessibleValueFactory(const QString&, QObject* object) {
    if (qobject_cast<ValueText*>(object) || qobject_cast<TextRows*>(object))
        return new AccessibleValue(static_cast<QWidget*>(object));
    return nullptr;
}

void installAccessibleValues() {
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(accessibleValueFactory); });
}

}  // namespace

QIcon symbol(std::string_view name) { return QIcon(new SymbolEngine(name)); }

ValueText::ValueText(QWidget* parent) : QLabel(parent) {
    installAccessibleValues();
    setTextInteractionFlags(Qt::TextSelectableByMouse);
}

TextRows::TextRows(int cellSpacing, QWidget* parent) : QWidget(parent), cellSpacing_(cellSpacing) {
    installAccessibleValues();
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TextRows::setRows(std::vector<Row> rows) {
    rows_ = std::move(rows);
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
        width = std::max(width, w - cellSpacing_);
    }
    return {width, int(rows_.size()) * lineHeight()};
}

void TextRows::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    QFontMetrics metrics = fontMetrics();
    QColor primary = palette().color(QPalette::WindowText);
    int y = 0;
    for (const Row& row : rows_) {
        if (y > event->rect().bottom()) break;
        if (y + lineHeight() >= event->rect().top()) {
            if (row.background.isValid()) painter.fillRect(0, y, width(), lineHeight(), row.background);
            int x = 0;
            for (size_t i = 0; i < row.cells.size(); ++i) {
                const Cell& cell = row.cells[i];
                bool last = i + 1 == row.cells.size();
                int w = cell.width ? cell.width : metrics.horizontalAdvance(cell.text);
                int room = last ? std::max(w, width() - x) : w;
                // Only a column narrower than its text is cut short.
                QString shown = cell.width || last ? metrics.elidedText(cell.text, Qt::ElideRight, room) : cell.text;
                painter.setPen(cell.colour.isValid() ? cell.colour : primary);
                painter.drawText(QRect(x, y, room, lineHeight()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip,
                                 shown);
                x += w + cellSpacing_;
            }
        }
        y += lineHeight();
    }
}

}  // namespace qze::app::look
