// How the debugger window looks, in one place: fonts by pixel size, fixed
// colours that read on light and dark themes alike, the few symbols its
// buttons carry, and two small views it builds on (a text whose
// accessibility value is its text, and rows of fixed-width text cells drawn
// in one go). Main thread only.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QStringList>
#include <QWidget>

namespace qze::app::look {

// Sizes in logical pixels.
inline constexpr int bodyPixels = 13;
inline constexpr int calloutPixels = 12;
inline constexpr int captionPixels = 11;

QFont monospaced();     // the window's body
QFont callout(bool semibold = false);
QFont caption();

// Fixed colours; the primary colour is the theme's own text colour.
inline const QColor secondary{0x8A, 0x8A, 0x8E};
inline const QColor teal{0x1F, 0x9E, 0xA8};
inline const QColor orange{0xF0, 0x88, 0x0A};
inline const QColor red{0xE0, 0x40, 0x3A};

// Upper-case hex, zero-padded; "BB:AAAA" for a 24-bit processor address.
QString hex(uint64_t value, int digits);
QString bankAddress(uint32_t address);

void setTextColour(QWidget* widget, const QColor& colour);
// A label in the secondary colour, with some room before it.
QLabel* secondaryText(const QString& text, QWidget* parent = nullptr, int leading = 0);
// A caption-size note in the secondary colour, wrapped.
QLabel* note(const QString& text, QWidget* parent = nullptr);

// A text field bound to a model's text: the user's edits set it, Return
// submits, and the model's own changes (a page move, an emptied field) show.
template <typename Model, typename Text>
QLineEdit* boundField(Model& model, Text& text, typename Model::Field field, void (Model::*submit)(), const char* name,
                      QWidget* parent) {
    auto* line = new QLineEdit(QString::fromStdString(text.get()), parent);
    line->setObjectName(name);
    QObject::connect(line, &QLineEdit::textEdited, line,
                     [&text](const QString& typed) { text.set(typed.toStdString()); });
    QObject::connect(line, &QLineEdit::returnPressed, line, [&model, submit] { (model.*submit)(); });
    QObject::connect(&model, &Model::changed, line, [line, &text, field](typename Model::Field changed) {
        if (changed == field && line->text().toStdString() != text.get())
            line->setText(QString::fromStdString(text.get()));
    });
    return line;
}

// "chevron.up", "chevron.down", "circle", "largecircle.fill.circle", "trash":
// drawn at any size in the theme's button text colour.
QIcon symbol(std::string_view name);

// A text that screen readers and tests read as an accessibility value.
class ValueText : public QLabel {
    Q_OBJECT
public:
    explicit ValueText(QWidget* parent = nullptr);
};

// Rows of text cells in the window's font, drawn by one widget: the
// listing, the memory rows and the bus trace redraw ten times a second. Its
// accessibility value is every row's text, one row a line.
class TextRows : public QWidget {
    Q_OBJECT
public:
    struct Cell {
        QString text;
        QColor colour;  // invalid: the primary colour
        int width = 0;  // 0: as wide as the text; the last cell takes the rest
    };
    struct Row {
        std::vector<Cell> cells;
        QColor background;  // invalid: none
    };

    explicit TextRows(int cellSpacing, QWidget* parent = nullptr);
    void setRows(std::vector<Row> rows);
    const std::vector<Row>& rows() const { return rows_; }
    // Each row's cells joined by single blanks.
    QStringList texts() const;
    int lineHeight() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int cellSpacing_;
    std::vector<Row> rows_;
};

}  // namespace qze::app::look
