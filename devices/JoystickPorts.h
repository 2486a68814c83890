// Two five-line joysticks on the two ports of a 6522; the lines are active low.
#pragma once

#include <string>
#include <vector>

#include "core/registry.h"
#include "devices/Via6522.h"

namespace qze::emu {

class JoystickPorts final : public Peripheral {
public:
    static constexpr u8 UP = 1, DOWN = 2, LEFT = 4, RIGHT = 8, FIRE = 16;

    explicit JoystickPorts(Via6522& via);

    // Joystick 0 on port A, 1 on port B; bits as UP..FIRE.
    void set_port(u32 joystick, u8 bits);
    u8 state(u32 joystick) const { return state_[joystick & 1]; }
    // The "joy" console command, given its arguments.
    std::string command(const std::vector<std::string>& args);

private:
    Via6522& via_;
    u8 state_[2] = {0, 0};
};

}  // namespace qze::emu
