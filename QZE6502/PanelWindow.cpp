/*
 * Draws the front panel and turns clicks on it into Emulator operations. The functions in face
 * work out what lamps and readouts show from the published fields and the latest lamp reading,
 * while the small widget classes paint the value they are given. build() makes the whole face for
 * the machine's width, or one line of text when there is no panel, and refresh() pushes values
 * into the widgets. A click never moves a lever by itself: it goes to the Emulator, and the
 * changed field comes back through refresh(). Showing and hiding the window turns lamp sampling on
 * and off.
 */
#include "QZE6502/PanelWindow.h"

#include <algorithm>
#include <cmath>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include "QZE6502/ToolLook.h"

namespace qze::app {

namespace face {

// Maps a reading to how bright the lamp is drawn. The power of 0.6 lifts low readings, and the
// offset of 0.12 keeps a faintly lit lamp apart from a dark one: 0.1 gives about 0.34, 0.5 about
// 0.70 and 1 gives 1. A reading above 1 is held at 1; zero or less is dark.
float brightness(float v) { return v > 0 ? std::min(std::pow(v, 0.6f) * 0.88f + 0.12f, 1.0f) : 0.0f; }

// b is a drawn brightness, not a raw reading: a reading of 0.2 becomes about 0.46 and counts as
// glowing, while 0.3 becomes about 0.55 and counts as on.
const char* lampState(float b) { return b > 0.5f ? "on" : b > 0 ? "glowing" : "off"; }

int addressLines(bool wide) { return wide ? 24 : 20; }

// No reading, or one too short to hold the index, counts as dark, so callers need no test of their
// own.
float at(const Reading& lights, size_t n) { return lights && n < lights->size() ? (*lights)[n] : 0.0f; }

float addressReading(const Reading& lights, int line) {
    return at(lights, line < 20 ? size_t(line) : size_t(line) - 20 + Lamp::highAddress);
}

// Groups of four are counted from the left, so the leftmost has the first colour at either width.
// Bit 19 is in group 0 of 20 lines, which gives true, but in group 1 of 24 lines, which gives
// false.
bool firstColour(int bit, bool wide) { return (addressLines(wide) - 1 - bit) / 4 % 2 == 0; }

// The order matters: lampBlock() makes one lamp for each entry and refresh() matches them by
// index. TOPRAM comes last so that the others keep their places on both kinds of machine. Lamps
// that follow a yes-or-no state are fully on or off; those taken from the reading go through
// brightness().
std::vector<StatusLamp> statusLamps(const Emulator& e, const PanelLamps& lamps) {
    const bool powered = e.powered.get();
    const bool halted = powered && e.halted.get();
    auto lit = [](bool on) { return on ? 1.0f : 0.0f; };
    auto read = [&](size_t n) { return brightness(at(lamps.lights, n)); };
    std::vector<StatusLamp> all = {
        {"POWER", lit(powered)},
        {"RUN", lit(powered && !halted && !e.machine.isStopped())},
        {"HALT", lit(halted)},
        {"SYNC", read(Lamp::sync)},
        {"RWB", read(Lamp::rwb)},
        {"VPB", read(Lamp::vpb)},
        {"RDY", read(Lamp::rdy)},
        {"BE", 0.0f},
        {"IRQ", lit(lamps.irq)},
        {"AMODE", lit(powered && e.appleMode.get())},
    };
    if (e.is65816.get()) all.push_back({"TOPRAM", read(Lamp::topRam)});
    return all;
}

namespace {

// ADDR and DATA are given as numbers only at HALT and with a reading at hand; while the processor
// runs, the lamps need not stand for one bus cycle.
bool latched(const Emulator& e, const PanelLamps& lamps) {
    return e.powered.get() && e.halted.get() && lamps.lights;
}

// Pads with zeros on the left but doesn't cut: 1A with 5 digits gives 0001A.
QString hex(uint32_t value, int digits) { return QString::number(value, 16).toUpper().rightJustified(digits, '0'); }

// One hex digit covers four switches, so 24 need 6 and 20 need 5.
int swrDigits(const Emulator& e) { return e.is65816.get() ? 6 : 5; }

}  // namespace

// A bit is set when its raw reading is above one half, without the curve of brightness(). Lamps 0
// and 12 alone give 1001 hex.
std::optional<uint32_t> latchedAddress(const Emulator& e, const PanelLamps& lamps) {
    if (!latched(e, lamps)) return std::nullopt;
    uint32_t address = 0;
    for (int n = 0; n < addressLines(e.is65816.get()); ++n)
        if (addressReading(lamps.lights, n) > 0.5f) address |= uint32_t{1} << n;
    return address;
}

// D0 is at index 20 of the reading, so 21 and 27 alone lit give bits 1 and 7, which is 82 hex.
std::optional<uint8_t> latchedData(const Emulator& e, const PanelLamps& lamps) {
    if (!latched(e, lamps)) return std::nullopt;
    uint8_t data = 0;
    for (int n = 0; n < 8; ++n)
        if (at(lamps.lights, Lamp::data + size_t(n)) > 0.5f) data |= uint8_t(1 << n);
    return data;
}

QString swrReadout(const Emulator& e) { return hex(e.panel->swr, swrDigits(e)); }

// Three cases: the value when it is latched, a dash for each digit while the power is on but no
// value can be given, and nothing with the power off.
QString addrReadout(const Emulator& e, const PanelLamps& lamps) {
    if (auto address = latchedAddress(e, lamps)) return hex(*address, swrDigits(e));
    return e.powered.get() ? QString(swrDigits(e), '-') : QString();
}

QString dataReadout(const Emulator& e, const PanelLamps& lamps) {
    if (auto data = latchedData(e, lamps)) return hex(*data, 2);
    return e.powered.get() ? QString("--") : QString();
}

}  // namespace face

namespace {

constexpr int lampSize = 12;
// How far the glow reaches beyond the rim at full brightness; LampView leaves this much room at
// either side.
constexpr int glow = 4;

// A control shows its focus only once the keyboard moved it there (Tab), not
// because it came first when the window opened or was clicked.
bool showsFocus(const QWidget* control) {
    return control->hasFocus() && control->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

QLabel* label(const QString& text, const QFont& font, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setFont(font);
    look::setTextColor(l, look::secondary(parent));
    return l;
}

}  // namespace

// One lamp with room for its glow at the sides and two points above and below.
class LampView : public QWidget {
public:
    LampView(const QString& name, QWidget* parent) : QWidget(parent), name_(name) {
        setObjectName("lamp-" + name);
        setFixedSize(lampSize + 2 * glow, lampSize + 4);
        // b_ starts at -1, which no lamp is given, so this first call goes through and sets the
        // accessible name and state.
        setBrightness(0);
    }

    void setBrightness(float b) {
        // refresh() calls this for every lamp it shows, so an unchanged brightness must not cause
        // a repaint.
        if (b == b_ && !accessibleName().isEmpty()) return;
        b_ = b;
        const char* state = face::lampState(b);
        setAccessibleName(name_ + ' ' + state);
        look::setValue(this, state);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPointF centre(width() / 2.0, height() / 2.0);
        const double r = lampSize / 2.0;
        // At full brightness the glow ends 10 points from the centre, and the gradient starts to
        // fade at 6 / 10 of that, the lamp's rim. It is painted first so that the lamp's disc lies
        // over it.
        if (b_ > 0) {
            // The glow: a shadow without offset, 4 x b points beyond the rim.
            double outer = r + glow * b_;
            QRadialGradient gradient(centre, outer);
            QColor inner = face::lampColor;
            inner.setAlphaF(0.8f * b_);
            QColor clear = face::lampColor;
            clear.setAlphaF(0);
            gradient.setColorAt(r / outer, inner);
            gradient.setColorAt(1, clear);
            p.setPen(Qt::NoPen);
            p.setBrush(gradient);
            p.drawEllipse(centre, outer, outer);
        }
        QColor fill = face::lampColor;
        // The 0.08 keeps an unlit lamp faintly visible; at full brightness the sum is 1, which is
        // opaque.
        fill.setAlphaF(0.92f * b_ + 0.08f);
        p.setBrush(fill);
        p.setPen(QPen(face::lampRim, 1));
        // Half a point inwards, so that the one-point pen of the rim stays within the lamp's 12
        // points.
        p.drawEllipse(centre, r - 0.5, r - 0.5);
    }

private:
    QString name_;
    float b_ = -1;
};

// A lever of the switch register or one of the two toggles.
class LeverButton : public QAbstractButton {
public:
    LeverButton(const QString& id, const QString& name, const QColor& color, QWidget* parent)
        : QAbstractButton(parent), color_(color) {
        setObjectName(id);
        setAccessibleName(name);
        setFixedSize(20, 28);
        // up_ is already false, but the value is still empty and lets the call through, so the
        // lever reports "down" from the start.
        setUp(false);
    }

    // The button is not checkable: a click alone leaves the picture as it is, and the new position
    // arrives here from the model by way of refresh().
    void setUp(bool up) {
        if (up == up_ && !look::value(this).isEmpty()) return;
        up_ = up;
        look::setValue(this, up ? "up" : "down");
        update();
    }
    bool isUp() const { return up_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(up_ ? 1.0 : 0.7);
        p.setPen(Qt::NoPen);
        p.setBrush(color_);
        // The lever is 22 high in a widget of 28: up, it fills 0 to 22, and down, 6 to 28.
        p.drawRoundedRect(QRectF(4, up_ ? 0 : 6, 12, 22), 3, 3);
        if (showsFocus(this)) {
            p.setOpacity(1);
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(palette().color(QPalette::Highlight), 1));
            p.drawRoundedRect(QRectF(1.5, 0.5, 17, 27), 3, 3);
        }
    }

private:
    QColor color_;
    bool up_ = false;
};

// A key that springs back: it holds no position, and its look depends just on being enabled,
// pressed or focused. Disabled wins over pressed when the opacity is chosen.
class KeyCapButton : public QAbstractButton {
public:
    KeyCapButton(const QString& id, const QString& name, QWidget* parent) : QAbstractButton(parent) {
        setObjectName(id);
        setAccessibleName(name);
        setFixedSize(14, 22);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(!isEnabled() ? 0.35 : isDown() ? 0.7 : 1.0);
        p.setPen(showsFocus(this) ? QPen(palette().color(QPalette::Highlight), 1) : Qt::NoPen);
        p.setBrush(face::keyCap);
        p.drawRoundedRect(QRectF(0.5, 0.5, 13, 21), 3, 3);
    }
};

namespace {

// Four cells with no space between them; even groups from the left are shaded.
class Group : public QWidget {
public:
    Group(bool shaded, QWidget* parent) : QWidget(parent), shaded_(shaded) {}

protected:
    void paintEvent(QPaintEvent*) override {
        if (shaded_) QPainter(this).fillRect(rect(), face::groupShade);
    }

private:
    bool shaded_;
};

// Starts from the palette it is given, so the roles not set here keep their colours.
QPalette darkScheme(QPalette palette) {
    const QColor text = QColor::fromRgbF(0.9f, 0.9f, 0.9f);
    palette.setColor(QPalette::Window, face::background);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, QColor::fromRgbF(0.16f, 0.16f, 0.16f));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor::fromRgbF(0.22f, 0.22f, 0.22f));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::Light, QColor::fromRgbF(0.3f, 0.3f, 0.3f));
    palette.setColor(QPalette::Midlight, QColor::fromRgbF(0.26f, 0.26f, 0.26f));
    palette.setColor(QPalette::Mid, QColor::fromRgbF(0.3f, 0.3f, 0.3f));
    palette.setColor(QPalette::Dark, QColor::fromRgbF(0.08f, 0.08f, 0.08f));
    palette.setColor(QPalette::Shadow, Qt::black);
    palette.setColor(QPalette::Highlight, QColor::fromRgbF(0.2f, 0.45f, 0.85f));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::ToolTipBase, QColor::fromRgbF(0.2f, 0.2f, 0.2f));
    palette.setColor(QPalette::ToolTipText, text);
    return palette;
}

}  // namespace

// cell is the width of one bit's column and gap the space between groups of four. The face is
// built before the connections are made, so the slots find widgets in place from the first signal
// on.
PanelWindow::PanelWindow(Emulator& emulator, PanelLamps& lamps, int cell, int gap, QWidget* parent)
    : QWidget(parent), emulator_(emulator), lamps_(lamps), alive_(&emulator), cell_(cell), gap_(gap) {
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The window follows its content's size.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    build();
    connect(&lamps_, &PanelLamps::changed, this, &PanelWindow::refresh);
    connect(&emulator_, &Observed::changed, this, [this](Field field) {
        // A change of panel or processor alters how many lamps and switches there are, so the face
        // is built again. The second set of fields alters just what the existing widgets show.
        switch (field) {
        case Field::hasPanel:
        case Field::is65816:
            build();
            break;
        case Field::panel:
        case Field::powered:
        case Field::halted:
        case Field::waiting:
        case Field::appleMode:
            refresh();
            break;
        default:
            break;
        }
    });
}

// sample() uses the Emulator's machine, so alive_ is tested first in case the Emulator has gone
// before this window.
PanelWindow::~PanelWindow() {
    // Destroyed on screen (at exit): the hide event no longer reaches this class.
    if (alive_ && lamps_.wanted) sample(false);
}

// Switches both ends of the lamp path together: wanted lets PanelLamps::refresh() take its
// readings, and the machine is told to gather them. Clearing the lights publishes a change, which
// brings the window's lamps down through refresh().
void PanelWindow::sample(bool on) {
    lamps_.wanted = on;
    emulator_.machine.setLampSampling(on);
    // The lamps start dark the next time the window opens.
    if (!on) lamps_.setLights(std::nullopt);
}

void PanelWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // wanted already set means that sampling is on, so a repeated show event doesn't start it
    // again.
    if (!lamps_.wanted) sample(true);
    refresh();
}

void PanelWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (lamps_.wanted) sample(false);
}

// Replaces the content as a whole. The pointers to the old widgets are dropped before the new ones
// are made, so nothing can reach into content that waits for deletion, and refresh() at the end
// fills in the values.
void PanelWindow::build() {
    if (content_) {
        // Later: the change may come from one of its own controls.
        content_->hide();
        content_->setParent(nullptr);
        content_->deleteLater();
    }
    addressLamps_.clear();
    dataLamps_.clear();
    statusLamps_.clear();
    switches_.clear();
    halt_ = step_ = nullptr;
    // A null start_ also tells refresh() that there is no panel face to fill.
    start_ = nullptr;
    key_ = nullptr;
    keyGroup_ = nullptr;
    swr_ = addr_ = data_ = waiting_ = nullptr;

    content_ = new QWidget(this);
    if (!emulator_.hasPanel.get()) {
        // Undoes the dark look that an earlier panel may have left on the window.
        setAutoFillBackground(false);
        setPalette(QPalette());
        auto* layout = new QVBoxLayout(content_);
        layout->setContentsMargins(24, 24, 24, 24);
        QLabel* text = label(noPanel, font(), content_);
        text->setObjectName("panel-none");
        layout->addWidget(text);
    } else {
        // The dark palette is set before the labels are made, as label() takes its colour from its
        // parent.
        setPalette(darkScheme(palette()));
        setAutoFillBackground(true);
        content_->setFont(look::monospaced());
        auto* layout = new QVBoxLayout(content_);
        layout->setContentsMargins(16, 16, 16, 16);
        layout->setSpacing(10);
        layout->addWidget(lampBlock(), 0, Qt::AlignLeft);
        auto* divider = new QFrame(content_);
        divider->setFrameShape(QFrame::HLine);
        divider->setFrameShadow(QFrame::Plain);
        QPalette line = divider->palette();
        line.setColor(QPalette::WindowText, QColor::fromRgbF(1, 1, 1, 0.15f));
        divider->setPalette(line);
        layout->addWidget(divider);
        auto* middle = new QHBoxLayout;
        middle->setSpacing(8);
        middle->addWidget(switchBlock(), 0, Qt::AlignTop);
        middle->addWidget(keyRow(), 0, Qt::AlignTop);
        middle->addStretch(1);
        layout->addLayout(middle);
        layout->addWidget(bottomRow(), 0, Qt::AlignLeft);
    }
    this->layout()->addWidget(content_);
    refresh();
}

// Makes four columns, from highBit on the left down to highBit - 3 on the right; index counts the
// groups from the left and decides the shading. Each widget is stored under its bit number, so the
// vector for this kind of cell must already have its full size.
QWidget* PanelWindow::group(int index, Cells cells, int highBit) {
    const bool lamps = cells != Cells::switches;
    auto* g = new Group(index % 2 == 0, content_);
    auto* row = new QHBoxLayout(g);
    row->setContentsMargins(0, 2, 0, lamps ? 0 : 2);
    row->setSpacing(0);
    const QFont numbers = look::system(8);
    for (int bit = highBit; bit > highBit - 4; --bit) {
        auto* cell = new QWidget(g);
        cell->setFixedWidth(cell_);
        auto* column = new QVBoxLayout(cell);
        column->setContentsMargins(0, 0, 0, 0);
        // A lamp keeps two points above its rim in its own room for the glow.
        column->setSpacing(lamps ? 0 : 2);
        QLabel* number = label(QString::number(bit), numbers, cell);
        column->addWidget(number, 0, Qt::AlignHCenter);
        if (lamps) {
            const bool address = cells == Cells::address;
            auto* lamp = new LampView((address ? "A" : "D") + QString::number(bit), cell);
            column->addWidget(lamp, 0, Qt::AlignHCenter);
            (address ? addressLamps_ : dataLamps_)[size_t(bit)] = lamp;
        } else {
            auto* lever = new LeverButton("swr-" + QString::number(bit), "Switch " + QString::number(bit),
                                          face::firstColour(bit, emulator_.is65816.get()) ? face::switchEven : face::switchOdd, cell);
            // bit is captured by value, as the loop variable is gone by the time of the click.
            connect(lever, &QAbstractButton::clicked, this, [this, bit] { emulator_.toggleSwitchRegisterBit(bit); });
            column->addWidget(lever, 0, Qt::AlignHCenter);
            switches_[size_t(bit)] = lever;
        }
        row->addWidget(cell);
    }
    return g;
}

// highBit must be one below a multiple of four. 19 gives five groups, starting at 19, 15, 11, 7
// and 3; 7 gives two, starting at 7 and 3.
QHBoxLayout* PanelWindow::groups(Cells cells, int highBit, int indent) {
    auto* row = new QHBoxLayout;
    row->setSpacing(gap_);
    if (indent) row->addSpacing(indent - gap_);
    for (int g = 0; g <= highBit / 4; ++g) row->addWidget(group(g, cells, highBit - 4 * g));
    row->addStretch(1);
    return row;
}

namespace {

// A block of rows, leading-aligned, 6 points apart.
QVBoxLayout* rows(QWidget* block) {
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    return column;
}

QHBoxLayout* indented(QWidget* widget, int by) {
    auto* row = new QHBoxLayout;
    row->addSpacing(by);
    row->addWidget(widget);
    row->addStretch(1);
    return row;
}

}  // namespace

QWidget* PanelWindow::lampBlock() {
    const bool wide = emulator_.is65816.get();
    const int lines = face::addressLines(wide);
    auto* block = new QWidget(content_);
    QVBoxLayout* column = rows(block);
    const QFont caption = look::system(look::caption2);
    // Under the lowest eight address lamps.
    const int indent = (lines / 4 - 2) * (4 * cell_ + gap_);

    addressLamps_.assign(size_t(lines), nullptr);
    column->addLayout(groups(Cells::address, lines - 1, 0));
    column->addLayout(indented(label("ADDRESS", caption, block), 0));
    dataLamps_.assign(8, nullptr);
    column->addLayout(groups(Cells::data, 7, indent));
    column->addLayout(indented(label("DATA", caption, block), indent));

    auto* status = new QGridLayout;
    status->setHorizontalSpacing(8);
    status->setVerticalSpacing(4);
    // Two rows hold all the status lamps: 10 fill two rows of 5, and the 11 of a 65816 leave one
    // place free in two rows of 6.
    const int perRow = wide ? 6 : 5;
    const QFont names = look::system(9, QFont::DemiBold);
    std::vector<face::StatusLamp> all = face::statusLamps(emulator_, lamps_);
    for (int i = 0; i < 2 * perRow; ++i) {
        // Each row of lamps takes two grid rows, the names above the lamps. With 5 to a row, entry
        // 7 has its name at row 2, column 2 and its lamp at row 3.
        const int row = i / perRow * 2, col = i % perRow;
        if (size_t(i) < all.size()) {
            status->addWidget(label(all[size_t(i)].name, names, block), row, col, Qt::AlignHCenter);
            auto* lamp = new LampView(all[size_t(i)].name, block);
            status->addWidget(lamp, row + 1, col, Qt::AlignHCenter);
            // Stored in the order of statusLamps(), which is how refresh() pairs lamp and value.
            statusLamps_.push_back(lamp);
        } else {
            // Holds the place left over on the wide panel with an empty name and a spacer of a
            // lamp's size.
            status->addWidget(label("", names, block), row, col, Qt::AlignHCenter);
            status->addItem(new QSpacerItem(lampSize, lampSize), row + 1, col);
        }
    }
    auto* centred = new QHBoxLayout;
    centred->addStretch(1);
    centred->addLayout(status);
    centred->addStretch(1);
    column->addLayout(centred);
    return block;
}

// Uses the same cells, gap and bit order as the address lamps, so switch n stands below address
// line n.
QWidget* PanelWindow::switchBlock() {
    const int lines = face::addressLines(emulator_.is65816.get());
    auto* block = new QWidget(content_);
    QVBoxLayout* column = rows(block);
    switches_.assign(size_t(lines), nullptr);
    column->addLayout(groups(Cells::switches, lines - 1, 0));
    column->addWidget(label("SWITCH REGISTER · LOAD ADRS · DEP DATA (7-0)", look::system(look::caption2), block));
    return block;
}

QWidget* PanelWindow::keyRow() {
    auto* keys = new QWidget(content_);
    auto* row = new QHBoxLayout(keys);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    const QFont names = look::system(9, QFont::DemiBold);
    // Puts one caption over one control. The fixed height has room for captions of two lines, so
    // that controls under a short caption start at the same level as the others.
    auto column = [&](const QString& text, QAbstractButton* control) {
        auto* c = new QVBoxLayout;
        c->setSpacing(4);
        QLabel* l = label(text, names, keys);
        l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        l->setFixedHeight(24);
        c->addWidget(l, 0, Qt::AlignHCenter);
        c->addWidget(control, 0, Qt::AlignHCenter);
        c->addStretch(1);
        row->addLayout(c);
    };
    struct Key {
        const char* text;
        const char* id;
        kit::PanelKeys keys;
    };
    for (const Key& k : {Key{"LOAD\nADRS", "panel-load", kit::PanelKeys::loadAdrs},
                         Key{"EXAM", "panel-exam", kit::PanelKeys::exam}, Key{"DEP", "panel-dep", kit::PanelKeys::dep},
                         Key{"CONT", "panel-cont", kit::PanelKeys::cont}}) {
        auto* cap = new KeyCapButton(k.id, QString(k.text).replace('\n', ' '), keys);
        // The key's mask is copied into the lambda, because the list of keys lasts only as long as
        // the loop.
        connect(cap, &QAbstractButton::clicked, this, [this, keys = k.keys] { emulator_.pressPanelKeys(keys); });
        column(k.text, cap);
    }
    // The click asks for the opposite of the published switch; at LOCK the Emulator leaves it
    // unchanged, and the lever stays where it is.
    halt_ = new LeverButton("panel-halt", "ENABLE HALT", face::keyCap, keys);
    connect(halt_, &QAbstractButton::clicked, this, [this] { emulator_.toggleHalt(); });
    column("ENABLE\nHALT", halt_);
    step_ = new LeverButton("panel-step", "S INST S BUS", face::keyCap, keys);
    connect(step_, &QAbstractButton::clicked, this, [this] { emulator_.toggleBusCycle(); });
    column("S INST\nS BUS", step_);
    // Shares the look of the four keys before it but not their path: it resets through
    // pressStart() instead of pressing a key of the card.
    start_ = new KeyCapButton("panel-start", "START", keys);
    connect(start_, &QAbstractButton::clicked, this, [this] { emulator_.pressStart(); });
    column("START", start_);
    return keys;
}

QWidget* PanelWindow::bottomRow() {
    auto* bottom = new QWidget(content_);
    auto* row = new QHBoxLayout(bottom);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);

    key_ = new QWidget(bottom);
    key_->setObjectName("panel-key");
    key_->setAccessibleName("Key");
    key_->setFixedWidth(180);
    // A segmented control: the chosen position stands out on the dark face.
    key_->setStyleSheet("QToolButton { color: #e6e6e6; background: rgba(255,255,255,0.07);"
                        " border: 1px solid rgba(255,255,255,0.18); padding: 3px 0; }"
                        "QToolButton:checked { background: rgba(255,255,255,0.32); }");
    auto* segments = new QHBoxLayout(key_);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    keyGroup_ = new QButtonGroup(key_);
    for (KeyPosition position : keyPositions) {
        auto* segment = new QToolButton(key_);
        segment->setText(rawValue(position));
        segment->setObjectName(QString("panel-key-") + rawValue(position));
        segment->setCheckable(true);
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The number of the enum value is the button's id: refresh() finds the segment by it, and
        // the click handler casts it back.
        keyGroup_->addButton(segment, int(position));
        segments->addWidget(segment);
    }
    keyGroup_->setExclusive(true);
    // idClicked comes from the user's clicks and not from setChecked(), so refresh() can mark a
    // segment without turning the key again.
    connect(keyGroup_, &QButtonGroup::idClicked, this, [this](int id) {
        emulator_.setKeySwitch(KeyPosition(id));
        refresh();  // a refused or repeated choice shows the model's position again
    });
    row->addWidget(key_, 0, Qt::AlignVCenter);

    // Adds a caption and its value to the row and returns the value's label, which stays empty
    // until refresh() fills it.
    auto readout = [&](const char* name, const char* id) {
        auto* pair = new QHBoxLayout;
        pair->setSpacing(4);
        pair->addWidget(label(name, look::monospaced(), bottom));
        auto* value = new QLabel(bottom);
        value->setObjectName(id);
        value->setAccessibleName(name);
        pair->addWidget(value);
        row->addLayout(pair);
        return value;
    };
    swr_ = readout("SWR", "panel-readout-swr");
    addr_ = readout("ADDR", "panel-readout-addr");
    data_ = readout("DATA", "panel-readout-data");
    // The readouts keep their width as values come and go.
    for (QLabel* value : {swr_, addr_}) value->setMinimumWidth(value->fontMetrics().horizontalAdvance("000000"));
    // Data has two digits on every machine, while SWR and ADDR are given room for six even where
    // five are shown.
    data_->setMinimumWidth(data_->fontMetrics().horizontalAdvance("00"));
    waiting_ = label("", look::monospaced(), bottom);
    waiting_->setObjectName("panel-waiting");
    row->addWidget(waiting_);
    row->addStretch(1);
    return bottom;
}

// Shows the present state in every widget, whatever it was that changed; setBrightness() and
// setUp() drop the calls that change nothing.
void PanelWindow::refresh() {
    if (!start_) return;
    const face::Reading& lights = lamps_.lights;
    for (size_t n = 0; n < addressLamps_.size(); ++n)
        addressLamps_[n]->setBrightness(face::brightness(face::addressReading(lights, int(n))));
    for (size_t n = 0; n < dataLamps_.size(); ++n)
        dataLamps_[n]->setBrightness(face::brightness(face::at(lights, Lamp::data + n)));
    std::vector<face::StatusLamp> status = face::statusLamps(emulator_, lamps_);
    // The shorter list ends the loop: the lamps were counted when the face was built, while the
    // entries are worked out anew and may include TOPRAM before the face is built again.
    for (size_t i = 0; i < statusLamps_.size() && i < status.size(); ++i) statusLamps_[i]->setBrightness(status[i].brightness);

    const PanelSwitches& panel = emulator_.panel.get();
    // Bit n of swr is lever n, so a value of 5 raises levers 0 and 2.
    for (size_t bit = 0; bit < switches_.size(); ++bit) switches_[bit]->setUp(panel.swr >> bit & 1);
    // The flags are true for HALT and S BUS, which are the lower positions, so both are turned
    // round for the levers.
    halt_->setUp(!panel.halt);
    step_->setUp(!panel.busCycle);

    // START is no console card key, but the card ignores it at LOCK or
    // while a program disabled the panel: say so rather than do nothing.
    std::optional<std::string> refusal = emulator_.startRefusal();
    start_->setEnabled(!refusal);
    start_->setToolTip(refusal ? QString::fromStdString(*refusal) : QString());

    const KeyPosition position = emulator_.keySwitchPosition();
    // The group is exclusive, so this also releases the segment marked before.
    keyGroup_->button(int(position))->setChecked(true);
    look::setValue(key_, rawValue(position));

    for (auto [value, text] : {std::pair{swr_, face::swrReadout(emulator_)},
                               std::pair{addr_, face::addrReadout(emulator_, lamps_)},
                               std::pair{data_, face::dataReadout(emulator_, lamps_)}}) {
        // An unchanged readout is left alone, so its label and reported value are set only when
        // the text differs.
        if (value->text() == text) continue;
        value->setText(text);
        look::setValue(value, text);
    }
    // Needs both fields: with the power off the text stays empty even if the waiting flag is still
    // set.
    waiting_->setText(emulator_.powered.get() && emulator_.waiting.get() ? "WAI: waiting for an interrupt" : "");
}

}  // namespace qze::app
