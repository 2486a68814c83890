/*
 * Checks the qzap line of a machine description in two steps: parsing whole descriptions, then
 * running one multiplication over the bus. Both tests go through Machine::parse with the built-in
 * registry, which gives a null machine and fills the error string when it refuses a line. The
 * table pins the exact error text or the clock that was built. The second test has to power the
 * machine on and wait for a status bit before it writes its first command.
 */
#include <gtest/gtest.h>

#include <string>

#include "cards/Qzap.h"
#include "core/machine.h"
#include "devices/Qz2Bridge.h"
#include "system/builtin_devices.h"

namespace qze::emu {
namespace {

const std::string QZ2 = "cpu w65c816s\nnorthbridge qz2\n";
const std::string BLOCK = "qzap: want a module's 4 KB block under northbridge qz2 (space=io n000-nFFF)";
const std::string HZ = "qzap: hz= wants its clock's rate in Hz, no faster than the master tick";

TEST(QzapType, LineOptionsAndClock) {
    struct Case {
        std::string text;
        std::string error;  // empty: built
        // Ticks per cycle as a reduced fraction in the second and third fields. The master runs at
        // 3150000000/11 Hz, so 25000000 Hz, also the default, gives 126/11. 286363636 gives
        // 3150000000/3149999996, reduced by 4 to 787500000/787499999. One hertz more is refused,
        // since 286363637 x 11 = 3150000007 passes the master rate.
        timebase::ClockDomain clock{};
    } cases[] = {
        {QZ2 + "qzap 3000-3FFF space=io", "", {2, 126, 11, 1, 126}},
        {QZ2 + "qzap 3000-3FFF space=io engine=hle", "", {2, 126, 11, 1, 126}},
        {QZ2 + "qzap 3000-3FFF space=io hz=286363636", "", {2, 787500000, 787499999, 1, 787500000}},
        {QZ2 + "qzap 3000-3FFF space=io hz=1", "", {2, 3150000000, 11, 1, 3150000000}},
        {QZ2 + "qzap 3000-3FFF space=io hz=5 hz=25000000", "", {2, 126, 11, 1, 126}},
        {QZ2 + "qzap 3000-3FFF space=io hz=000000010", "", {2, 315000000, 11, 1, 315000000}},
        {QZ2 + "qzap 3000-3FFF space=io hz=286363637", "m.machine:3: " + HZ},
        {QZ2 + "qzap 3000-3FFF space=io hz=0", "m.machine:3: " + HZ},
        {QZ2 + "qzap 3000-3FFF space=io hz=1000000000", "m.machine:3: " + HZ},
        {QZ2 + "qzap 3000-3FFF space=io hz=", "m.machine:3: " + HZ},
        {QZ2 + "qzap 3000-3FFF space=io hz=+5", "m.machine:3: " + HZ},
        {QZ2 + "qzap 3000-3FFF space=io hz=2.5e6", "m.machine:3: " + HZ},
        {QZ2 + "qzap 3000-3FFF space=io hz=bad hz=1000", "m.machine:3: " + HZ},
        {QZ2 + "qzap 3000-3FFF space=io engine=lle", "m.machine:3: qzap: engine= wants hle"},
        {QZ2 + "qzap 3000-3FFF space=io engine=hle engine=", "m.machine:3: qzap: engine= wants hle"},
        {QZ2 + "qzap 3000-37FF space=io", "m.machine:3: " + BLOCK},
        {QZ2 + "qzap 3800-3FFF space=io", "m.machine:3: " + BLOCK},
        {QZ2 + "qzap 3000-3FFF", "m.machine:3: " + BLOCK},
        {"cpu w65c816s\nnorthbridge backplane\nqzap 3000-3FFF", "m.machine:3: " + BLOCK},
        {"qzap 3000-3FFF", "m.machine:1: " + BLOCK},
        {"qzap 3000-3FFF space=io", "m.machine:1: qzap: the I/O hole is 000-7FF"},
        {QZ2 + "qzap 3000-3FFF space=io\nqzap 4000-4FFF space=io", "m.machine:4: qzap: only one per machine"},
        {QZ2 + "ram 0-FF hz=5", "m.machine:3: unknown option 'hz' (ram takes irq, drq, topram, wait=, space=, name= or module=)"},
    };
    // The last of several hz= options sets the clock, yet an earlier bad one still refuses the
    // line. Leading zeros don't mean octal: 000000010 is ten.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        BuildOptions options;
        std::string error;
        auto m = Machine::parse(c.text, "m.machine", options, error, builtin_registry());
        if (!c.error.empty()) {
            EXPECT_EQ(m, nullptr);
            EXPECT_EQ(error, c.error);
            continue;
        }
        ASSERT_NE(m, nullptr) << error;
        auto* qzap = m->first_device<Qzap>();
        ASSERT_NE(qzap, nullptr);
        EXPECT_EQ(qzap->clock(), c.clock);
    }
}

// The built module answers in its block of the QZ-2's I/O page and completes
// an operation on its own clock while the machine runs.
TEST(QzapType, RunsInTheMachine) {
    BuildOptions options;
    std::string error;
    auto m = Machine::parse(QZ2 + "ram 0-FFFF\nqzap 5000-5FFF space=io irq", "m.machine", options, error,
                            builtin_registry());
    ASSERT_NE(m, nullptr) << error;
    m->power_on();
    // 5000-5FFF in the line is block 5, so CPU addresses start five blocks above the I/O base.
    const u32 base = Qz2Bridge::IO_BASE + 5 * Qz2Bridge::IO_BLOCK;
    EXPECT_EQ(m->read_long(base + 0x7F), 0x51);
    EXPECT_EQ(m->read_long(base + 0x80), 'D');
    // Polls the status register as a program would; each poll is a bus cycle.
    auto wait_for = [&](u8 mask, u8 want) {
        // The limit makes a module that never answers fail the test instead of hanging it.
        for (int i = 0; i < 200000; ++i)
            if ((m->read_long(base + 2) & mask) == want) return true;
        return false;
    };
    ASSERT_TRUE(wait_for(0x01, 0x01));  // booted
    // 7 x 6 through the 8-bit integer format.
    const u8 steps[][2] = {{6, 2}, {8, 7}, {4, 0x01}, {0, 0}, {8, 6}, {4, 0x0A}, {0, 0}, {4, 0x02}, {0, 0}};
    // Register 0 marks a wait, not a write: the loop polls until bit 7 of the status clears, so
    // the next operand or command doesn't arrive while the last is still running.
    for (const auto& [reg, value] : steps) {
        if (reg == 0)
            ASSERT_TRUE(wait_for(0x80, 0x00));
        else
            m->write_long(base + reg, value);
    }
    EXPECT_EQ(m->read_long(base + 8), 42);
    EXPECT_EQ(m->read_long(base + 7), 0);
}

}  // namespace
}  // namespace qze::emu
