// The front panel's user side: the switches the application keeps for the
// console card, the lamps read once per frame while the panel window shows
// them, and the key switch's three positions. Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QObject>

#include "QZEKit/Machine.h"

namespace qze::app {

struct PanelSwitches {
    bool halt = false;
    bool busCycle = false;
    uint32_t swr = 0;
    bool locked = false;
    friend bool operator==(const PanelSwitches&, const PanelSwitches&) = default;
};

enum class KeyPosition { off, run, lock };

class PanelLamps : public QObject {
    Q_OBJECT
public:
    // The per-frame update, with the machine and whether it is powered.
    void refresh(kit::Machine& machine, bool powered);

    std::optional<std::vector<float>> lights;
    bool irq = false;
    bool wanted = false;  // the panel window is on screen
    bool wide = false;    // 24 address lines

signals:
    void changed();
};

}  // namespace qze::app
