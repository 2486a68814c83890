#include <gtest/gtest.h>

#include "core/machine.h"
#include "core/registry.h"
#include "tests/core/temp_folder.h"

namespace qze::emu {
namespace {

TEST(DeviceRegistry, BuiltinTypesInRegistrationOrder) {
    const DeviceRegistry& r = DeviceRegistry::instance();
    EXPECT_EQ(r.types().size(), 22u);
    EXPECT_EQ(r.checks().size(), 4u);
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
    EXPECT_EQ(r.keyword_list("").substr(0, 18), "northbridge, ram, ");
    EXPECT_EQ(r.clock_names(), (std::vector<std::string>{"osc", "apple", "disk2"}));
}

TEST(DeviceRegistry, OptionHelpTakesTheFirstTypeWithTheKey) {
    const DeviceRegistry& r = DeviceRegistry::instance();
    EXPECT_EQ(r.option_help("rev"),
              "unknown option 'rev' (only a dma line, 3 or 4, or an sd, usb or console line, 1 or 2, chooses a "
              "revision)");
    EXPECT_EQ(r.option_help("memsize"), "memsize: only the sound card takes a memory size");
    EXPECT_EQ(r.option_help("lpt"), "lpt: only the serial card has an LPT");
    EXPECT_EQ(r.option_help("hz"), "");
    EXPECT_EQ(r.option_help("colour"), "");
}

TEST(DeviceRegistry, AddReplacesInPlace) {
    DeviceRegistry r;
    register_builtin_devices(r);
    DeviceType mine;
    mine.keyword = "ram";
    mine.one_per_machine = true;
    r.add(mine);
    EXPECT_EQ(r.types().size(), 22u);
    EXPECT_EQ(r.types()[1].keyword, "ram");
    EXPECT_TRUE(r.types()[1].one_per_machine);
    mine.keyword = "gadget";
    r.add(mine);
    EXPECT_EQ(r.types().back().keyword, "gadget");
    EXPECT_TRUE(r.keyword_list("").ends_with(", joyports or gadget"));
}

class Chip final : public Device {
public:
    u64 size() const override { return 4; }
    u8 read(u32 offset) override { return static_cast<u8>(offset); }
    u8 peek(u32 offset) override { return static_cast<u8>(offset); }
    void write(u32, u8) override {}
};

TEST(DeviceRegistry, PlainMakerBuildsTheClassWhateverTheLine) {
    DeviceRegistry r;
    register_builtin_devices(r);
    r.add(plain<Chip>("via6522"));
    r.add(plain<Chip>("video", true));
    BuildOptions options;
    std::string error;
    auto m = Machine::parse("via6522 10-13 name=v irq\nvideo 20-23\nvia6522 30-33 memsize=2", "m.machine", options,
                            error, r);
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(error, "m.machine:3: memsize: only the sound card takes a memory size");
    m = Machine::parse("via6522 10-13 name=v irq\nvideo 20-23", "m.machine", options, error, r);
    ASSERT_NE(m, nullptr) << error;
    EXPECT_NE(dynamic_cast<Chip*>(m->find_device("v")), nullptr);
    EXPECT_EQ(m->peek(0x12), 2);
    EXPECT_EQ(m->peek(0x23), 3);
    EXPECT_EQ(Machine::parse("video 0-3\nvideo 4-7", "m.machine", options, error, r), nullptr);
    EXPECT_EQ(error, "m.machine:2: video: only one per machine");
}

TEST(DeviceRegistry, JoinNames) {
    EXPECT_EQ(join_names({}), "");
    EXPECT_EQ(join_names({"a"}), "a");
    EXPECT_EQ(join_names({"a", "b"}), "a or b");
    EXPECT_EQ(join_names({"a", "b", "c"}), "a, b or c");
}

TEST(BuildContext, ResolveLooksInTheFolderFirst) {
    test::TempFolder folder;
    folder.write("x.rom", "x");
    Machine machine;
    BuildOptions options;
    BuildContext ctx{machine, machine, options, "m.machine", folder.path(), {}};
    EXPECT_EQ(ctx.resolve("x.rom"), folder.file("x.rom"));
    EXPECT_EQ(ctx.resolve("y.rom"), "y.rom");
    EXPECT_EQ(ctx.resolve("/abs/x.rom"), "/abs/x.rom");
    EXPECT_EQ(ctx.resolve("-"), "-");
    EXPECT_EQ(ctx.resolve(""), "");
    ctx.folder.clear();
    EXPECT_EQ(ctx.resolve("x.rom"), "x.rom");
}

}  // namespace
}  // namespace qze::emu
