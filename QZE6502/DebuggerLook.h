// What the debugger's tabs share beyond the tool windows' look: rows of
// fixed-width text cells drawn by one widget, text fields bound to the
// model, and addresses as the user reads them. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include <QLabel>
#include <QLineEdit>
#include <QStringList>
#include <QWidget>

#include "QZE6502/ToolLook.h"

namespace qze::app::look {

// Upper-case hex, zero-padded; "BB:AAAA" for a 24-bit processor address.
QString hex(uint64_t value, int digits);
QString bankAddress(uint32_t address);

// A label in the secondary colour, with some room before it.
QLabel* secondaryText(const QString& text, QWidget* parent, int leading = 0);
// A caption-size note in the secondary colour, wrapped.
QLabel* note(const QString& text, QWidget* parent);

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

// The field is never narrower than the text needs, drawn whole (a placeholder).
void holdWhole(QLineEdit* field, const QString& text);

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
    // The row's cells as drawn: a cell too narrow for its text cut short with "…".
    QStringList drawnTexts(size_t row) const;
    int lineHeight() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Drawn {
        int x;
        int width;
        QString text;
    };
    std::vector<Drawn> drawn(const Row& row) const;

    int cellSpacing_;
    std::vector<Row> rows_;
};

}  // namespace qze::app::look
