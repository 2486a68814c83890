// The board's LCD panel in a window of its own: the panel's columns and
// rows, each cell's character drawn dot by dot as the controller's
// character ROM and the board's own glyphs make it, on the panel's green,
// redrawn whenever the panel changes. The window follows the Emulator's
// panel (lcdChanged); with the power off, or with no panel, it is dark.
// Main thread only.
#pragma once

#include <optional>

#include <QColor>
#include <QImage>
#include <QWidget>

#include "QZE6502/Emulator.h"

namespace qze::app {

class LcdView : public QWidget {
    Q_OBJECT
public:
    // Pixels of one dot, of the gap between dots, between cells, between
    // rows and around the glass.
    static constexpr int dot = 4;
    static constexpr int dotGap = 1;
    static constexpr int cellGap = 4;
    static constexpr int rowGap = 6;
    static constexpr int margin = 14;
    static inline const QColor glass = QColor(0x9C, 0xC4, 0x3C);
    static inline const QColor lit = QColor(0x1E, 0x30, 0x12);
    static inline const QColor unlit = QColor(0x92, 0xB8, 0x38);
    static inline const QColor dark = QColor(0x3A, 0x44, 0x30);

    explicit LcdView(QWidget* parent = nullptr);

    // Off or none: the glass dark, the last size kept.
    void show(const std::optional<kit::LcdPanel>& panel, bool on);
    // The glass as drawn, one pixel a pixel.
    QImage picture() const;
    // Where the dot (x 0-4, y 0-7) of the cell sits, in the picture.
    static QRect dotRect(int line, int column, int x, int y);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<kit::LcdPanel> panel_;
    bool on_ = false;
    int columns_ = 16;
    int lines_ = 2;
};

class LcdWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* title = "LCD";

    explicit LcdWindow(Emulator& emulator, QWidget* parent = nullptr);

    LcdView* view() const { return view_; }
    // "16 × 2", with " · off" while the power is off.
    QString subtitle() const;

private:
    void follow();

    Emulator& emulator_;
    LcdView* view_;
};

}  // namespace qze::app
