/*
 * Holds the state of two joysticks and presents it on a VIA's input pins. command() parses the
 * console text, hands valid states to set_port() and then reports both sticks from the stored
 * bits. Pressed directions are 1 in the stored state and 0 on the pins.
 */
#include "devices/JoystickPorts.h"

namespace qze::emu {

namespace {

constexpr const char* USAGE = "joy [1|2 STATE]: STATE is u d l r f, together (uf), or - for none\n";

// Letters may repeat, since they are ORed together: "uf" gives 1 | 16 = 17. On failure bits may be
// partly filled, so the caller must not use it.
bool parse_state(const std::string& text, u8& bits) {
    if (text == "-") {
        bits = 0;
        return true;
    }
    if (text.empty()) return false;
    bits = 0;
    for (char c : text) {
        switch (c) {
            case 'u': case 'U': bits |= JoystickPorts::UP; break;
            case 'd': case 'D': bits |= JoystickPorts::DOWN; break;
            case 'l': case 'L': bits |= JoystickPorts::LEFT; break;
            case 'r': case 'R': bits |= JoystickPorts::RIGHT; break;
            case 'f': case 'F': bits |= JoystickPorts::FIRE; break;
            default: return false;
        }
    }
    return true;
}

}  // namespace

JoystickPorts::JoystickPorts(Via6522& via) : via_(via) {
    // All lines start high, which means nothing is pressed.
    via_.set_inputs(Via6522::Port::A, 0xFF, 0xFF);
    via_.set_inputs(Via6522::Port::B, 0xFF, 0xFF);
}

void JoystickPorts::set_port(u32 joystick, u8 bits) {
    bits &= 0x1F;
    state_[joystick & 1] = bits;
    // Only the five joystick lines are driven; up with fire is 0x11 and puts 0x0E on the pins.
    via_.set_inputs(joystick & 1 ? Via6522::Port::B : Via6522::Port::A, 0x1F, static_cast<u8>(~bits & 0x1F));
}

std::string JoystickPorts::command(const std::vector<std::string>& args) {
    if (args.size() == 2) {
        u8 bits = 0;
        if ((args[0] != "1" && args[0] != "2") || !parse_state(args[1], bits)) return USAGE;
        set_port(args[0] == "1" ? 0 : 1, bits);
    } else if (!args.empty()) {
        return USAGE;
    }
    static constexpr const char* NAMES[5] = {" up", " down", " left", " right", " fire"};
    std::string reply;
    for (u32 j = 0; j < 2; ++j) {
        reply += "joystick " + std::to_string(j + 1) + ":";
        if (state_[j] == 0) reply += " -";
        for (u32 b = 0; b < 5; ++b)
            if (state_[j] & (1u << b)) reply += NAMES[b];
        reply += "\n";
    }
    return reply;
}

}  // namespace qze::emu
