#include "QZE6502/ToolLook.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <QWidget>

// The symbols and the font live in a static library: its resources are registered by hand.
static void registerSymbols() { Q_INIT_RESOURCE(symbols); }
static void registerFonts() { Q_INIT_RESOURCE(fonts); }

namespace qze::app::look {

namespace {

QPixmap drawn(const QString& name, const QColor& color, int size, double ratio) {
    static bool registered = (registerSymbols(), true);
    (void)registered;
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QSvgRenderer svg(":/symbols/" + name + ".svg");
    QPainter painter(&pixmap);
    svg.render(&painter, QRectF(0, 0, size, size));
    // The drawings are black: tint whatever they cover.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRectF(0, 0, size, size), color);
    return pixmap;
}

}  // namespace

QIcon symbol(const QString& name, const QColor& color) {
    QIcon icon;
    for (int size : {16, 24, 32}) {
        icon.addPixmap(drawn(name, color, size, 1));
        icon.addPixmap(drawn(name, color, size, 2));
    }
    return icon;
}

QIcon symbol(const QString& name, const QWidget* widget) {
    return symbol(name, widget->palette().color(QPalette::WindowText));
}

namespace {

// The font when its face is fixed-pitch, else the face the application
// carries in its place.
QFont fixedPitch(QFont wanted) {
    // By the advances: fontconfig calls faces with a few double-width
    // glyphs (Noto Sans Mono) dual, not mono, and Qt then says proportional.
    const QFontMetricsF metrics(wanted);
    const qreal narrow = metrics.horizontalAdvance('i');
    if (narrow == metrics.horizontalAdvance('M') && narrow == metrics.horizontalAdvance('.')) return wanted;
    static const QStringList carried = [] {
        registerFonts();
        return QFontDatabase::applicationFontFamilies(QFontDatabase::addApplicationFont(":/fonts/DejaVuSansMono.ttf"));
    }();
    if (carried.isEmpty()) return wanted;
    wanted.setFamilies(carried);
    wanted.setStyleHint(QFont::Monospace);
    return wanted;
}

}  // namespace

QFont monospaced(int pixelSize) {
    QFont font = fixedPitch(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    font.setPixelSize(pixelSize);
    return font;
}

QFont system(int pixelSize, QFont::Weight weight) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

namespace {

QColor faded(const QWidget* widget, float opacity) {
    QColor color = widget->palette().color(QPalette::WindowText);
    color.setAlphaF(opacity);
    return color;
}

}  // namespace

QColor secondary(const QWidget* widget) { return faded(widget, 0.6f); }
QColor tertiary(const QWidget* widget) { return faded(widget, 0.4f); }

void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

void setValue(QWidget* widget, const QString& value) {
    if (widget->accessibleDescription() == value) return;
    widget->setAccessibleDescription(value);
    widget->setProperty("value", value);
}

QString value(const QWidget* widget) { return widget->property("value").toString(); }

}  // namespace qze::app::look
