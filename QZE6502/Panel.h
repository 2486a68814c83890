// The front panel's user side: the switches the application keeps for the
// console card, the lamps read once per frame while the panel window shows
// them, and the key switch's three positions. The Emulator's operations on
// them are in Panel.cpp. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <QObject>

#include "QZEKit/Machine.h"

namespace qze::app {

struct PanelSwitches {
    bool halt = false;      // ENABLE/HALT at HALT
    bool busCycle = false;  // S INST/S BUS at S BUS: a step is one bus cycle
    uint32_t swr = 0;       // bit n is switch n, set when up
    bool locked = false;    // the key switch at LOCK
    friend bool operator==(const PanelSwitches&, const PanelSwitches&) = default;
};

// The key switch, which is also the power switch.
enum class KeyPosition { off, run, lock };
inline constexpr std::array<KeyPosition, 3> keyPositions = {KeyPosition::off, KeyPosition::run, KeyPosition::lock};
// "OFF", "RUN", "LOCK": what the window shows.
const char* rawValue(KeyPosition position);
std::optional<KeyPosition> keyPosition(std::string_view raw);

// Indices of a lamp reading.
namespace Lamp {
inline constexpr size_t data = 20;  // D0 to D7
inline constexpr size_t sync = 28;
inline constexpr size_t rwb = 29;
inline constexpr size_t vpb = 30;
inline constexpr size_t rdy = 31;
inline constexpr size_t highAddress = 32;  // A20 to A23, 24-bit panel only
inline constexpr size_t topRam = 36;
}  // namespace Lamp

class PanelLamps : public QObject {
    Q_OBJECT
public:
    // The per-frame update, with the machine and whether it is powered.
    void refresh(kit::Machine& machine, bool powered);
    // Publishes a new reading (none: the lamps go dark).
    void setLights(std::optional<std::vector<float>> reading);

    std::optional<std::vector<float>> lights;  // published
    bool irq = false;                          // published
    bool wanted = false;  // the panel window is on screen
    bool wide = false;    // 24 address lines

signals:
    // lights or irq changed.
    void changed();
};

}  // namespace qze::app
