// What the tool windows share of their look: the bundled symbols, the fonts
// by pixel size, fixed colours that read in light and dark themes, and the
// accessibility value a control carries for screen readers (and tests).
// Main thread only.
#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>

class QLabel;
class QWidget;

namespace qze::app::look {

// A bundled symbol ("trash", "chevron.up", ...) drawn in the colour.
QIcon symbol(const QString& name, const QColor& color);
// In the widget's text colour.
QIcon symbol(const QString& name, const QWidget* widget);

// The desktop's fixed-pitch font. A desktop without a fixed-pitch face
// gives a proportional one under that name: then DejaVu Sans Mono, which
// the application carries, stands in, so that columns stay columns.
QFont monospaced(int pixelSize = 13);
QFont system(int pixelSize, QFont::Weight weight = QFont::Normal);
inline constexpr int caption = 11;
inline constexpr int caption2 = 10;
inline constexpr int callout = 12;

// The secondary and tertiary text colours, as opacities of the text colour.
QColor secondary(const QWidget* widget);
QColor tertiary(const QWidget* widget);
inline const QColor orange = QColor::fromRgbF(1.0f, 0.58f, 0.0f);
inline const QColor teal = QColor::fromRgbF(0.19f, 0.69f, 0.78f);
inline const QColor red = QColor::fromRgbF(0.92f, 0.26f, 0.21f);

void setTextColor(QWidget* widget, const QColor& color);
// The value a screen reader reads for the control: its accessible
// description, and its "value" property for tests.
void setValue(QWidget* widget, const QString& value);
QString value(const QWidget* widget);

}  // namespace qze::app::look
