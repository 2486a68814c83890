/*
 * Pins down what the device registry holds and how it answers: the order of its types, the lists
 * and hints it makes for error messages, and how add treats a known keyword. Two tests read the
 * shared built-in registry; the one that changes entries fills a registry of its own. Registration
 * order matters because it is the order in which the keywords are listed to the user.
 */
#include <gtest/gtest.h>

#include "core/registry.h"
#include "system/builtin_devices.h"

namespace qze::emu {
namespace {

TEST(DeviceRegistry, BuiltinTypesInRegistrationOrder) {
    const DeviceRegistry& r = builtin_registry();
    EXPECT_EQ(r.types().size(), 22u);
    EXPECT_EQ(r.checks().size(), 4u);
    // Keywords match by exact case.
    EXPECT_EQ(r.find("RAM"), nullptr);
    const DeviceType* ram = r.find("ram");
    ASSERT_NE(ram, nullptr);
    EXPECT_EQ(ram->form, DeviceType::RANGE);
    EXPECT_FALSE(ram->takes_image);
    EXPECT_TRUE(r.find("rom")->takes_image);
    EXPECT_TRUE(r.find("flash")->takes_image);
    EXPECT_EQ(r.find("northbridge")->form, DeviceType::WORDS);
    EXPECT_EQ(r.find("joyports")->form, DeviceType::KEYS);
    EXPECT_TRUE(r.find("joyports")->one_per_machine);
    EXPECT_FALSE(r.find("hd44780")->one_per_machine);

    EXPECT_EQ(r.keyword_list("cpu, clock, speeds"),
              "cpu, clock, speeds, northbridge, ram, rom, flash, pia6821, via6522, acia6551, dma, console, video, "
              "dpvideo, dpsound, qzap, aperture, usb, disk2, sound, sd, serial, hd44780, ps2kbd or joyports");
    // With an empty prefix the list starts at the first keyword, without a leading comma.
    EXPECT_EQ(r.keyword_list("").substr(0, 18), "northbridge, ram, ");
    EXPECT_EQ(r.clock_names(), (std::vector<std::string>{"osc", "apple", "disk2"}));
}

TEST(DeviceRegistry, OptionHelpTakesTheFirstTypeWithTheKey) {
    const DeviceRegistry& r = builtin_registry();
    EXPECT_EQ(r.option_help("rev"),
              "unknown option 'rev' (only a dma line, 3 or 4, or an sd, usb or console line, 1 or 2, chooses a "
              "revision)");
    EXPECT_EQ(r.option_help("memsize"), "memsize: only the sound card takes a memory size");
    EXPECT_EQ(r.option_help("lpt"), "lpt: only the serial card has an LPT");
    // An empty answer covers both a key that no type knows and one such as hz, which qzap takes
    // without a hint; the parser then lists the options the line's own type takes.
    EXPECT_EQ(r.option_help("hz"), "");
    EXPECT_EQ(r.option_help("colour"), "");
}

TEST(DeviceRegistry, AddReplacesInPlace) {
    // A local registry, so the replaced ram type can't leak into tests that use the shared one.
    DeviceRegistry r;
    register_builtin_devices(r);
    DeviceType mine;
    mine.keyword = "ram";
    mine.one_per_machine = true;
    r.add(mine);
    EXPECT_EQ(r.types().size(), 22u);
    // Index 1 is the place ram had after northbridge: a known keyword is overwritten where it
    // stands, and a new one goes to the end.
    EXPECT_EQ(r.types()[1].keyword, "ram");
    EXPECT_TRUE(r.types()[1].one_per_machine);
    mine.keyword = "gadget";
    r.add(mine);
    EXPECT_EQ(r.types().back().keyword, "gadget");
    EXPECT_TRUE(r.keyword_list("").ends_with(", joyports or gadget"));
}

}  // namespace
}  // namespace qze::emu
