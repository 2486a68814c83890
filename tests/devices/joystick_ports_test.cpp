/*
 * Checks that joystick states reach the VIA's input pins inverted and that the text command sets
 * and reports them. Port index 0 is read through ORA and 1 through ORB, while the command calls
 * them 1 and 2.
 */
#include "devices/JoystickPorts.h"

#include <gtest/gtest.h>

namespace qze::emu {
namespace {

const std::string USAGE = "joy [1|2 STATE]: STATE is u d l r f, together (uf), or - for none\n";

TEST(JoystickPorts, LinesAreActiveLowOnBothPorts) {
    Via6522 via;
    JoystickPorts joy(via);
    EXPECT_EQ(via.read(Via6522::ORA), 0xFF);
    EXPECT_EQ(via.read(Via6522::ORB), 0xFF);
    joy.set_port(1, 0xFF);
    // The state is cut to five bits, and the pins are its complement: 0xFF becomes 0x1F, read as
    // 0xE0.
    EXPECT_EQ(joy.state(1), 0x1F);
    EXPECT_EQ(via.read(Via6522::ORB), 0xE0) << "pins 5 to 7 stay high";
    joy.set_port(1, 0);
    EXPECT_EQ(via.read(Via6522::ORB), 0xFF);
}

TEST(JoystickPorts, JoyCommand) {
    Via6522 via;
    JoystickPorts joy(via);
    struct Case {
        std::vector<std::string> args;
        std::string reply;
    };
    // The cases share one joy and must stay in order: replies show what earlier commands set, and
    // refused ones change nothing.
    const Case cases[] = {
        {{}, "joystick 1: -\njoystick 2: -\n"},
        {{"1", "UF"}, "joystick 1: up fire\njoystick 2: -\n"},
        {{"2", "rldu"}, "joystick 1: up fire\njoystick 2: up down left right\n"},
        {{"2", "-"}, "joystick 1: up fire\njoystick 2: -\n"},
        {{"3", "u"}, USAGE},
        {{"1", "x"}, USAGE},
        {{"1", ""}, USAGE},
        {{"1", "u-"}, USAGE},
        {{"1"}, USAGE},
        {{"1", "u", "2"}, USAGE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.size() == 2 ? c.args[0] + " " + c.args[1] : std::to_string(c.args.size()));
        EXPECT_EQ(joy.command(c.args), c.reply);
    }
    EXPECT_EQ(via.read(Via6522::ORA) & 0x1F, 0x0E) << "joystick 1 up and fire: pins 0 and 4 low";
}

}  // namespace
}  // namespace qze::emu
