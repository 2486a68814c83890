// The front panel window: the console card's panel as a dark instrument
// face. Address, data and status lamps follow the lamp model live; the
// switch register, the toggles, the momentary keys, START and the key switch
// each call one panel operation of the Emulator. The lamps are sampled only
// while the window is on screen. Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "QZE6502/Emulator.h"

class QAbstractButton;
class QButtonGroup;
class QHBoxLayout;
class QLabel;

namespace qze::app {

// What the face shows, worked out from the Emulator and its lamps; the
// widgets only draw it.
namespace face {

inline const QColor lampColor = QColor::fromRgbF(1.0f, 0.62f, 0.25f);
inline const QColor switchEven = QColor::fromRgbF(0.93f, 0.45f, 0.12f);
inline const QColor switchOdd = QColor::fromRgbF(0.86f, 0.7f, 0.22f);
inline const QColor keyCap = QColor::fromRgbF(0.85f, 0.85f, 0.85f);
inline const QColor background = QColor::fromRgbF(0.12f, 0.12f, 0.12f);
inline const QColor groupShade = QColor::fromRgbF(1, 1, 1, 0.04f);
inline const QColor lampRim = QColor::fromRgbF(0, 0, 0, 0.6f);

using Reading = std::optional<std::vector<float>>;

// Any activity at all glows at 0.12 or more.
float brightness(float reading);
// "on", "glowing" or "off".
const char* lampState(float brightness);
int addressLines(bool wide);
// Reading n of the lamp model; 0 when there is none.
float at(const Reading& lights, size_t n);
float addressReading(const Reading& lights, int line);
// Groups of four switches counted from the left: even groups take the first colour.
bool firstColour(int bit, bool wide);

struct StatusLamp {
    const char* name;
    float brightness;
};
// Ten lamps, or eleven with TOPRAM on a W65C816S.
std::vector<StatusLamp> statusLamps(const Emulator& emulator, const PanelLamps& lamps);

// While the card holds the processor its lamps show the latched address and
// data fully on or off, so they are read back from the lamps.
std::optional<uint32_t> latchedAddress(const Emulator& emulator, const PanelLamps& lamps);
std::optional<uint8_t> latchedData(const Emulator& emulator, const PanelLamps& lamps);
QString swrReadout(const Emulator& emulator);
QString addrReadout(const Emulator& emulator, const PanelLamps& lamps);
QString dataReadout(const Emulator& emulator, const PanelLamps& lamps);

}  // namespace face

class LampView;
class LeverButton;

class PanelWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* title = "Front Panel";
    static constexpr const char* noPanel = "This machine has no Console card, so no front panel.";

    PanelWindow(Emulator& emulator, PanelLamps& lamps, int cell = 20, int gap = 8, QWidget* parent = nullptr);
    ~PanelWindow() override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void build();
    void refresh();
    void sample(bool on);
    QWidget* lampBlock();
    QWidget* switchBlock();
    QWidget* keyRow();
    QWidget* bottomRow();
    enum class Cells { address, data, switches };
    QWidget* group(int index, Cells cells, int highBit);
    // Groups of four from highBit down to bit 0, after an indent.
    QHBoxLayout* groups(Cells cells, int highBit, int indent);

    Emulator& emulator_;
    PanelLamps& lamps_;
    QPointer<Emulator> alive_;  // the Emulator may go first at exit
    int cell_;
    int gap_;
    QWidget* content_ = nullptr;
    // Indexed by bit number.
    std::vector<LampView*> addressLamps_;
    std::vector<LampView*> dataLamps_;
    std::vector<LampView*> statusLamps_;
    std::vector<LeverButton*> switches_;
    LeverButton* halt_ = nullptr;
    LeverButton* step_ = nullptr;
    QAbstractButton* start_ = nullptr;
    QWidget* key_ = nullptr;
    QButtonGroup* keyGroup_ = nullptr;
    QLabel* swr_ = nullptr;
    QLabel* addr_ = nullptr;
    QLabel* data_ = nullptr;
    QLabel* waiting_ = nullptr;  // says why CONT at HALT moves nothing at a prompt
};

}  // namespace qze::app
