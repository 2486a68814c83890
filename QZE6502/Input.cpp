/*
 * Controller readings become pad lines here, and the Emulator's wheel and absolute mouse calls get
 * through only with the power on and outside Apple mode. A poll releases the ports of absent
 * controllers before it serves the present ones, so a port freed in a poll can be taken in that
 * same poll.
 */
#include "QZE6502/Input.h"

#include <algorithm>

#include "QZE6502/Emulator.h"

namespace qze::app {

void GamePads::poll(kit::Joysticks& joysticks) {
    static const std::vector<Controller> none;
    const std::vector<Controller>& all = source_ ? source_->controllers() : none;
    auto connected = [&](uint64_t id) {
        return std::any_of(all.begin(), all.end(), [&](const Controller& c) {
            return c.id == id && c.profile != Controller::Profile::none;
        });
    };
    for (auto it = sticks.begin(); it != sticks.end();) {
        // A controller still listed whose profile has become none counts as gone too.
        if (connected(it->first)) {
            ++it;
            continue;
        }
        names.erase(it->second);
        // Later polls write only ports that have a controller, so without this the last direction
        // or button held would stay down.
        joysticks.setPad(it->second, kit::StickBits());
        it = sticks.erase(it);
    }
    for (const Controller& c : all) {
        if (c.profile == Controller::Profile::none) continue;
        auto known = sticks.find(c.id);
        if (known == sticks.end()) {
            // Ports already given don't move: when the controller on port 0 leaves, the one on
            // port 1 stays there and a newcomer gets port 0.
            int port = !portTaken(0) ? 0 : !portTaken(1) ? 1 : -1;
            if (port < 0) continue;  // a third controller waits for a free port
            known = sticks.emplace(c.id, port).first;
            names[port] = c.vendorName.value_or(unnamed);
        }
        joysticks.setPad(known->second, read(c));
    }
}

kit::StickBits GamePads::read(const Controller& c) {
    switch (c.profile) {
    case Controller::Profile::extended:
        return kit::Joysticks::stickBits(c.up, c.down, c.left, c.right, c.a || c.b || c.x || c.y, c.stickX, c.stickY);
    case Controller::Profile::micro:
        return kit::Joysticks::stickBits(c.up, c.down, c.left, c.right, c.a || c.x, 0, 0);
    case Controller::Profile::none:
        break;
    }
    return kit::StickBits();
}

bool GamePads::portTaken(int port) const {
    return std::any_of(sticks.begin(), sticks.end(), [&](const auto& entry) { return entry.second == port; });
}

void Emulator::scrollWheel(int step) {
    if (powered.get() && !appleMode.get() && step != 0 && machine.hasUsb()) machine.mouseWheel(step);
}

bool Emulator::mouseAbsolute() const { return powered.get() && !appleMode.get() && machine.mouseAbsolute(); }

}  // namespace qze::app
