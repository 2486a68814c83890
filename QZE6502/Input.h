// Game controllers on the machine's two joystick ports. GamePads looks at the
// connected controllers once per frame step, gives each new one the first
// free port, forgets the ones that went away and writes each one's state
// into the pad lines of the Joysticks. Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "QZEKit/Joysticks.h"
#include "QZEKit/MachineRecords.h"

namespace qze::app {

// One connected controller as the host reports it now.
struct Controller {
    enum class Profile : uint8_t { none, micro, extended };

    uint64_t id = 0;  // its identity while it stays connected
    Profile profile = Profile::none;
    bool up = false, down = false, left = false, right = false;
    bool a = false, b = false, x = false, y = false;
    double stickX = 0, stickY = 0;  // left thumbstick, -1 to 1, y up; extended only
    std::optional<std::string> vendorName;
};

// The host's controllers, in the host's order.
class ControllerSource {
public:
    virtual ~ControllerSource() = default;
    virtual const std::vector<Controller>& controllers() = 0;
};

class GamePads {
public:
    static constexpr const char* unnamed = "Game controller";

    // No source: no controllers.
    explicit GamePads(ControllerSource* source = nullptr) : source_(source) {}

    void poll(kit::Joysticks& joysticks);
    static kit::StickBits read(const Controller& controller);
    bool portTaken(int port) const;

    std::map<uint64_t, int> sticks;  // controller to port
    std::map<int, std::string> names;  // port to name

private:
    ControllerSource* source_;
};

}  // namespace qze::app
