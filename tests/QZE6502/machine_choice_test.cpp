// Which machine opens at start-up, where the application's own machines are
// found, and switching machines.
#include <gtest/gtest.h>

#include <filesystem>

#include "QZE6502/MachineChoice.h"
#include "tests/QZE6502/app_test.h"

namespace qze::app {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

struct Kits {
    TempFolder dir;
    Resources resources{{dir.path()}};
    fs::path qz2, qz1;

    explicit Kits(bool qz1Labels) {
        fs::create_directories(fs::path(dir.path()) / "0.12");
        fs::create_directories(fs::path(dir.path()) / "1.0");
        qz2 = dir.write("0.12/qz-2.machine", "cpu w65c816s\n");
        qz1 = dir.write("1.0/backplane.machine", "cpu w65c02s\n");
        if (qz1Labels) dir.write("1.0/bios.rom.lbl", "al 00E000 .reset\n");
    }
};

TEST(MachineChoice, StartupFromTheEnvironment) {
    Kits kits(true);
    fs::path own = kits.dir.write("test.machine", "cpu w65c02s\n");
    // The path is made relative to the current directory, which is where a relative QZE_MACHINE is
    // looked up.
    std::string relative = fs::relative(own, fs::current_path()).string();
    struct Case {
        std::optional<std::string> value;
        std::string title;
        fs::path file;
    };
    // Unset, empty and "qz2" all give the QZ-2, "qz1" gives the other kit, and other text is taken
    // as a path whose file name without its extension becomes the title.
    const Case cases[] = {
        {std::nullopt, "QZ-2", kits.qz2},
        {"", "QZ-2", kits.qz2},
        {"qz2", "QZ-2", kits.qz2},
        {"qz1", "QZ-1", kits.qz1},
        {own.string(), "test", own},
        {relative, "test", own},
    };
    for (const Case& c : cases) {
        Environment::Values env;
        // The variable is left out altogether for the first case, so that unset and set to nothing
        // are tried as two different things.
        if (c.value) env["QZE_MACHINE"] = *c.value;
        std::optional<MachineChoice> choice = MachineChoice::startup(Environment(env), kits.resources);
        ASSERT_TRUE(choice) << c.title;
        EXPECT_EQ(choice->title, c.title);
        // Both sides are resolved first: the relative case, or a temporary folder reached through
        // a link, may spell the same file differently.
        EXPECT_EQ(fs::weakly_canonical(choice->file), fs::weakly_canonical(c.file)) << c.value.value_or("unset");
        EXPECT_FALSE(choice->rom);
    }
    EXPECT_EQ(MachineChoice::backplane(kits.resources)->symbols, kits.qz1.parent_path() / "bios.rom.lbl");
    EXPECT_TRUE(MachineChoice::builtInKit(kits.resources)->isBuiltInKit(kits.resources));
    EXPECT_FALSE(MachineChoice::backplane(kits.resources)->isBuiltInKit(kits.resources));
}

TEST(MachineChoice, MissingKitsGiveNoChoice) {
    Kits labelless(false);
    EXPECT_FALSE(MachineChoice::backplane(labelless.resources)->symbols) << "no bios.rom.lbl beside it";
    Resources none({labelless.dir.file("elsewhere")});
    EXPECT_FALSE(MachineChoice::startup(Environment(), none));
    EXPECT_FALSE(MachineChoice::startup(Environment(Environment::Values{{"QZE_MACHINE", "qz1"}}), none));
    EXPECT_FALSE(MachineChoice::builtInKit(none));
    // A file named like the kit's description is not the kit when the resources have none.
    EXPECT_FALSE(MachineChoice(fs::path("/x/qz-2.machine")).isBuiltInKit(none));
}

TEST(MachineChoice, LabelFileBesideADescription) {
    TempFolder dir;
    fs::path file = dir.write("test.machine", "");
    // The label file is looked for anew with each choice. With no file there are no symbols,
    // bios.rom.lbl serves when it is the only one, and test.lbl, named after the description, wins
    // once both are there.
    EXPECT_FALSE(MachineChoice(file).symbols);
    dir.write("bios.rom.lbl", "");
    EXPECT_EQ(MachineChoice(file).symbols, fs::path(dir.file("bios.rom.lbl")));
    dir.write("test.lbl", "");
    EXPECT_EQ(MachineChoice(file).symbols, fs::path(dir.file("test.lbl")));
    EXPECT_EQ(MachineChoice(fs::path(dir.file("missing.machine"))).title, "missing") << "never fails";
}

TEST(MachineChoice, KitTitles) {
    // The first part of the path gives the machine's name and the last the version. A single part
    // serves as both, hence "QZ-1 qz1 Kit", and the empty parts that extra slashes make are
    // dropped.
    EXPECT_EQ(MachineChoice::kitTitle("qz2/0.12"), "QZ-2 0.12 Kit");
    EXPECT_EQ(MachineChoice::kitTitle("qz1"), "QZ-1 qz1 Kit");
    EXPECT_EQ(MachineChoice::kitTitle("/qz2//1.0/"), "QZ-2 1.0 Kit");
    EXPECT_EQ(MachineChoice::kitTitle(""), "  Kit") << "the whole (empty) path, a blank, no last part";
    EXPECT_EQ(nameFilter(MachineChoice::fileTypes().front()), "Machine descriptions (*.machine)");
    EXPECT_EQ(MachineChoice::fileTypes().back(), anyData());
}

TEST(MachineChoice, ChooseSwitchesOnlyToAnotherMachine) {
    test::World world;
    std::string first = test::writeMachine(world.dir, "first", "w65c02s", test::echoProgram, "");
    std::string second = test::writeMachine(world.dir, "second", "w65c02s", test::loopProgram, "");
    auto emulator = world.start(first);
    ASSERT_TRUE(emulator->powered.get());
    // The x goes straight to the terminal as a marker: it stays as long as the machine does and is
    // gone once a switch has cleared the terminal.
    emulator->terminal.feed(std::vector<uint8_t>{'x'});

    emulator->choose(MachineChoice(fs::path(first)));
    EXPECT_EQ(emulator->terminal.line(emulator->terminal.historyCount()), "x") << "the same machine: nothing happens";

    emulator->choose(MachineChoice(fs::path(second)));
    EXPECT_EQ(emulator->choice.get()->title, "second");
    EXPECT_EQ(emulator->terminal.line(emulator->terminal.historyCount()), "");

    // No choice is reported as a failure, and the machine that was open stays open.
    emulator->choose(std::nullopt);
    EXPECT_EQ(emulator->failure.get(), "That machine isn't in the app.");
    EXPECT_EQ(emulator->choice.get()->title, "second");
}

}  // namespace
}  // namespace qze::app
