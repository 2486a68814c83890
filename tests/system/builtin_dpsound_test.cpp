/*
 * Parses machine descriptions to check where a dpsound line is accepted, then reads the built card
 * over the processor's bus. The first test stops after parsing and compares either the exact error
 * or the presence of the device. The second also powers the machine on before reading
 * identification bytes from the card's block.
 */
#include <gtest/gtest.h>

#include <string>

#include "cards/DpSound.h"
#include "core/machine.h"
#include "devices/Qz2Bridge.h"
#include "system/builtin_devices.h"

namespace qze::emu {
namespace {

// Fills two lines, so a device line appended directly to it is reported as m.machine:3 and a
// second one as m.machine:4.
const std::string QZ2 = "cpu w65c816s\nnorthbridge qz2\n";
const std::string BLOCK = "dpsound: want a module's 4 KB block under northbridge qz2 (space=io n000-nFFF)";

TEST(DpSoundType, TakesOneWholeModuleBlock) {
    const struct {
        std::string text;
        std::string error;  // empty: built
    } cases[] = {
        {QZ2 + "dpsound 2000-2FFF space=io", ""},
        {QZ2 + "dpsound 2000-27FF space=io", "m.machine:3: " + BLOCK},
        {QZ2 + "dpsound 2800-2FFF space=io", "m.machine:3: " + BLOCK},
        {QZ2 + "dpsound 2000-2FFF", "m.machine:3: " + BLOCK},
        {"cpu w65c816s\nnorthbridge backplane\ndpsound 2000-2FFF", "m.machine:3: " + BLOCK},
        {QZ2 + "dpsound 2000-2FFF space=io level=3", "m.machine:3: unknown option 'level' (dpsound takes irq, drq, wait=, space=, name= or module=)"},
        {QZ2 + "dpsound 2000-2FFF space=io\ndpsound 3000-3FFF space=io", "m.machine:4: dpsound: only one per machine"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        BuildOptions options;
        std::string error;
        auto m = Machine::parse(c.text, "m.machine", options, error, builtin_registry());
        // A refusal must give both a null machine and the exact text, so the checks below run only
        // for accepted descriptions.
        if (!c.error.empty()) {
            EXPECT_EQ(m, nullptr);
            EXPECT_EQ(error, c.error);
            continue;
        }
        ASSERT_NE(m, nullptr) << error;
        EXPECT_NE(m->first_device<DpSound>(), nullptr);
    }
}

TEST(DpSoundType, AnswersInItsBlock) {
    BuildOptions options;
    std::string error;
    auto m = Machine::parse(QZ2 + "ram 0-FFFF\ndpsound 6000-6FFF space=io irq", "m.machine", options, error,
                            builtin_registry());
    ASSERT_NE(m, nullptr) << error;
    m->power_on();
    // Block 6 matches 6000-6FFF in the description above; move both together. With the I/O page at
    // F80000, the first read is at F8607F, beyond 16-bit addresses, hence read_long.
    const u32 base = Qz2Bridge::IO_BASE + 6 * Qz2Bridge::IO_BLOCK;
    EXPECT_EQ(m->read_long(base + 0x7F), 0xA3);
    EXPECT_EQ(m->read_long(base + 0x80), 'D');
    EXPECT_EQ(m->read_long(base + 0x81), 'P');
    EXPECT_EQ(m->read_long(base + 0x83), 0x02);
}

}  // namespace
}  // namespace qze::emu
