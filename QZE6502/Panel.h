// The front panel's user side: the switches the application keeps for the
// console card, the lamps read once per frame while the panel window shows
// them, and the key switch's three positions. Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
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

// START as the console card takes it: why it is ignored now (the key switch
// at LOCK, or the panel turned off by the running program), or none when it
// resets the machine. Without a console card START always resets.
std::optional<std::string> whyStartIgnored(const kit::Machine& machine, const PanelSwitches& panel);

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
