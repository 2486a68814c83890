// The Apple IIe mode and the Disk II drives through the menus and the model,
// on the QZ-1 kit from the build with our stand-in ROMs from the build.
#include <gtest/gtest.h>

#include <functional>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QMenu>

#include "QZE6502/ContentView.h"
#include "QZE6502/MachineCommands.h"
#include "QZEKit/Cartridges.h"
#include "QZEKit/FileIO.h"
#include "tests/QZE6502/app_test.h"

namespace qze::app {
namespace {

namespace fs = std::filesystem;
using test::World;

const std::string testRoms = std::string(QZE_ASM_DIR) + "/tests/machines/asm/";

std::unique_ptr<Emulator> startQz1WithSupport(World& world) {
    world.env["QZE_SUPPORT_DIR"] = world.dir.file("support");
    return test::startQz1(world);
}

// Our stand-in ROM from the build, with the byte by which a IIe ROM is known
// (at $FBB3, past the stand-in's code) put in.
std::string writeIieRom(const World& world) {
    kit::Bytes rom = kit::readWholeFile(testRoms + "iie_test_rom.bin", kit::Cartridges::ROM_BYTES, "a ROM");
    EXPECT_EQ(rom.at(0x3BB3), 0xFF) << "the stand-in's code reaches the mark";
    rom.at(0x3BB3) = 0x06;
    return world.dir.write("iie.rom", std::vector<unsigned char>(rom.begin(), rom.end()));
}

// A 143,360-byte DOS-order image.
std::string writeDsk(const World& world, const std::string& name) {
    return world.dir.write(name, std::string(143'360, '\0'));
}

// The QZ-1's description from the build, its BIOS named by its full path,
// with the first `from` in it made `to`.
fs::path writeQz1Like(const World& world, const std::string& name, const std::string& from, const std::string& to) {
    const kit::Bytes shipped =
        kit::readWholeFile(test::builtMachines + "/1.0/backplane.machine", 1 << 16, "a description");
    std::string description(shipped.begin(), shipped.end());
    description.replace(description.find(" bios.rom "), 10, " " + test::builtMachines + "/1.0/bios.rom ");
    description.replace(description.find(from), from.size(), to);
    return world.dir.write(name + ".machine", description);
}

// Whatever open does (a machine opened, its window shown), none of our lines
// reaches standard error.
void expectNoWord(const std::function<void()>& open) {
    testing::internal::CaptureStderr();
    open();
    QApplication::processEvents();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("Quezal Emulator"), std::string::npos) << err;
}

// Start Apple IIe from the menu: true once the machine runs our stand-in
// IIe ROM, whose mark is on the text screen.
bool startsAppleIIe(Emulator& e, World& world) {
    ContentView view(e, [](const QString&) {});
    QAction* start = view.commands()->action("menu-start-iie");
    if (!start->isEnabled()) return false;
    start->trigger();
    for (int i = 0; i < 120 && !e.appleMode.get(); ++i) test::runFrames(e, world, 1);
    test::runFrames(e, world, 10);
    return e.appleMode.get() && e.machine.peek(0x0400) == ('Q' | 0x80);
}

TEST(AppleIIe, RomsFromThePanelThenStartAppleIIe) {
    World world;
    auto e = startQz1WithSupport(world);
    ASSERT_TRUE(e->powered.get()) << e->failure.get().value_or("");
    ContentView view(*e, [](const QString&) {});
    MachineCommands& menus = *view.commands();
    EXPECT_TRUE(menus.action("menu-load-roms")->isEnabled()) << "the QZ-1's north bridge has the Apple IIe mode";
    EXPECT_FALSE(menus.action("menu-start-iie")->isEnabled()) << "no ROM set yet";
    EXPECT_FALSE(menus.menu("menu-other-roms")->isEnabled());
    EXPECT_TRUE(menus.action("menu-drive1-insert")->isEnabled()) << "the QZ-1 has a Disk II";
    auto* clock = view.findChild<QComboBox*>("tb-clock");
    ASSERT_TRUE(clock);
    auto nativeEntry = [&] { return clock->itemText(clock->findText("Native", Qt::MatchStartsWith)).toStdString(); };
    EXPECT_EQ(nativeEntry(), "Native (8.18 MHz)");
    ASSERT_TRUE(test::runUntil(*e, world, "\n*")) << e->terminal.text();

    world.dialogs->openAnswers.push_back({testRoms + "iie_test_chars.bin", writeIieRom(world)});
    menus.action("menu-load-roms")->trigger();
    QApplication::processEvents();
    ASSERT_EQ(world.dialogs->openPanels.size(), 1u);
    EXPECT_TRUE(world.dialogs->openPanels[0].several);
    ASSERT_TRUE(e->cartridge->has_value()) << e->failure.get().value_or("");
    const fs::path kept = fs::path(world.dir.file("support")) / "Apple II";
    EXPECT_EQ(kit::Cartridges::load(kept), e->cartridge.get()) << "kept for the next start";
    EXPECT_TRUE(menus.action("menu-start-iie")->isEnabled());
    EXPECT_TRUE(menus.menu("menu-other-roms")->isEnabled());
    EXPECT_FALSE(menus.action("menu-control-reset")->isEnabled()) << "not in the mode yet";

    menus.action("menu-start-iie")->trigger();
    for (int i = 0; i < 120 && !e->appleMode.get(); ++i) test::runFrames(*e, world, 1);
    ASSERT_TRUE(e->appleMode.get()) << e->terminal.text();
    test::runFrames(*e, world, 10);
    EXPECT_EQ(e->machine.peek(0x0400), 'Q' | 0x80) << "our stand-in ROM's mark on the text screen";
    EXPECT_NE(view.status().toStdString().find(" \u00B7 Apple II"), std::string::npos) << view.status().toStdString();
    EXPECT_TRUE(menus.action("menu-control-reset")->isEnabled());
    EXPECT_TRUE(menus.action("menu-reboot")->isEnabled());
    EXPECT_EQ(nativeEntry(), "Native (1.02 MHz)") << "the Apple IIe's own clock, as the status line shows";

    // Powering off and on keeps the set the machine was built with.
    e->setPower(false);
    e->setPower(true);
    EXPECT_TRUE(e->cartridge->has_value());
    test::runFrames(*e, world, 1);
    EXPECT_FALSE(e->appleMode.get());
    EXPECT_EQ(nativeEntry(), "Native (8.18 MHz)");

    menus.action("menu-eject-roms")->trigger();
    EXPECT_FALSE(e->cartridge->has_value()) << e->failure.get().value_or("");
    EXPECT_FALSE(kit::Cartridges::load(kept)) << "the kept files are gone";
    EXPECT_FALSE(menus.action("menu-start-iie")->isEnabled());
}

TEST(AppleIIe, AKeptSetIsReplacedOnlyOnceTheMachineTookTheNewOne) {
    World world;
    test::ensureQtApp();
    const fs::path support = world.dir.file("support");
    world.env["QZE_SUPPORT_DIR"] = support.string();
    kit::Cartridge old{kit::Bytes(kit::Cartridges::ROM_BYTES, 0x11), std::nullopt, std::nullopt, std::nullopt};
    kit::Cartridges::save(old, support / "Apple II");
    // A 6502 machine without the Apple IIe north bridge opens without a word
    // about the kept set, and refuses a set the user gives it.
    auto e = world.start(test::writeMachine(world.dir, "plain", "w65c02s", test::loopProgram, ""));
    ASSERT_TRUE(e->machine.isOpen());
    EXPECT_FALSE(e->failure.get()) << *e->failure.get();
    EXPECT_FALSE(e->cartridge->has_value());

    e->loadRoms({writeIieRom(world)});
    EXPECT_EQ(e->failure.get().value_or("").rfind("The Apple IIe ROM didn't go in: ", 0), 0u)
        << e->failure.get().value_or("");
    EXPECT_EQ(kit::Cartridges::load(support / "Apple II"), old) << "the user's kept set is untouched";
    EXPECT_FALSE(e->cartridge->has_value());
}

// A set the machine took but that cannot be kept is taken back: the machine
// runs the kept set again, not the one whose files are about to go.
TEST(AppleIIe, ASetThatCannotBeKeptLeavesTheMachineOnTheKeptOne) {
    World world;
    test::ensureQtApp();
    const fs::path support = world.dir.file("support");
    world.env["QZE_SUPPORT_DIR"] = support.string();
    const kit::Cartridge kept{kit::readWholeFile(writeIieRom(world), kit::Cartridges::ROM_BYTES, "a ROM"),
                              std::nullopt, std::nullopt, std::nullopt};
    kit::Cartridges::save(kept, support / "Apple II");
    // A folder where the character ROM would be kept: the new set's files
    // cannot all go in.
    fs::create_directories(support / "Apple II" / kit::Cartridges::CHARS_FILE / "in the way");
    auto e = test::startQz1(world);
    ASSERT_EQ(e->cartridge.get(), kept) << e->failure.get().value_or("");

    kit::Bytes other(kit::Cartridges::ROM_BYTES, 0xEA);  // a IIe ROM of NOPs, its mark put in
    other.at(0x3BB3) = 0x06;
    e->loadRoms({world.dir.write("other.rom", std::vector<unsigned char>(other.begin(), other.end())),
                 testRoms + "iie_test_chars.bin"});
    EXPECT_EQ(e->failure.get().value_or("").rfind("The Apple IIe ROM didn't go in: ", 0), 0u)
        << e->failure.get().value_or("");
    EXPECT_EQ(e->cartridge.get(), kept);
    EXPECT_EQ(kit::Cartridges::load(support / "Apple II"), kept);
    EXPECT_TRUE(startsAppleIIe(*e, world)) << "the kept ROM's mark on the screen";
}

// A set kept with its Disk II PROMs is the QZ-1's: the Apple-1 opens without
// a word about it, at start and from a machine file, with no alert and no
// line on standard error; so does a QZ-1 without its Disk II, which takes
// the set but its PROMs.
TEST(AppleIIe, AMachineWithoutTheModeOpensWithoutAWordAboutTheKeptSet) {
    World world;
    test::ensureQtApp();
    const fs::path support = world.dir.file("support");
    world.env["QZE_SUPPORT_DIR"] = support.string();
    kit::Bytes boot(256, 0), sequencer(256, 0x5A);
    boot[1] = 0x20, boot[3] = 0x00, boot[5] = 0x03, boot[7] = 0x3C;
    const kit::Cartridge kept{kit::readWholeFile(writeIieRom(world), kit::Cartridges::ROM_BYTES, "a ROM"),
                              std::nullopt, boot, sequencer};
    kit::Cartridges::save(kept, support / "Apple II");
    const fs::path apple1 = test::builtMachines + "/apple1/apple1.machine";
    world.builtKits = true;

    std::unique_ptr<Emulator> e;
    std::unique_ptr<ContentView> view;
    expectNoWord([&] {
        e = world.start(apple1.string());
        view = std::make_unique<ContentView>(*e, [](const QString&) {});
    });
    ASSERT_TRUE(e->powered.get());
    EXPECT_FALSE(e->failure.get()) << *e->failure.get();
    EXPECT_TRUE(world.dialogs->alerts.empty());
    EXPECT_FALSE(e->cartridge->has_value());

    e->choose(MachineChoice::backplane(e->resources()));
    EXPECT_EQ(e->cartridge.get(), kept) << "the machine with the mode takes it, PROMs and all";
    expectNoWord([&] { e->choose(MachineChoice(apple1)); });
    EXPECT_EQ(e->choice.get()->title, "apple1");
    EXPECT_FALSE(e->failure.get()) << *e->failure.get();
    EXPECT_TRUE(world.dialogs->alerts.empty());
    EXPECT_EQ(kit::Cartridges::load(support / "Apple II"), kept) << "still kept for the QZ-1";

    // A QZ-1 without its Disk II has the mode, but nowhere for the PROMs:
    // the rest of the set goes in, and a set without them.
    const fs::path noDisk = writeQz1Like(world, "nodisk", "\ndisk2 ", "\n# disk2 ");
    expectNoWord([&] { e->choose(MachineChoice(noDisk)); });
    EXPECT_EQ(e->choice.get()->title, "nodisk");
    EXPECT_FALSE(e->machine.disk2Status());
    EXPECT_FALSE(e->failure.get()) << *e->failure.get();
    EXPECT_EQ(e->cartridge.get(), kept);
    const kit::Cartridge romOnly{kept.rom, std::nullopt, std::nullopt, std::nullopt};
    kit::Cartridges::save(romOnly, support / "Apple II");
    e->open(MachineChoice(noDisk), false);
    EXPECT_EQ(e->cartridge.get(), romOnly) << e->failure.get().value_or("");
}

// A board with the mode gets what its core takes of the kept set, at start
// and from a machine file, without a word: the QZ-1 without its Disk II the
// ROM and character ROM (the PROMs stay kept for a board with a Disk II), the
// QZ-1 whose flash is not ROM A nothing. A set the user gives is refused with
// the machine's reason.
TEST(AppleIIe, EveryBoardWithTheModeGetsWhatItTakesOfTheKeptSet) {
    World world;
    test::ensureQtApp();
    const fs::path support = world.dir.file("support");
    world.env["QZE_SUPPORT_DIR"] = support.string();
    world.builtKits = true;
    kit::Bytes boot(256, 0), sequencer(256, 0x5A);
    boot[1] = 0x20, boot[3] = 0x00, boot[5] = 0x03, boot[7] = 0x3C;
    const std::string rom = writeIieRom(world);
    const kit::Cartridge kept{kit::readWholeFile(rom, kit::Cartridges::ROM_BYTES, "a ROM"),
                              kit::readWholeFile(testRoms + "iie_test_chars.bin", 8192, "a ROM"), boot, sequencer};
    kit::Bytes otherBoot = boot;
    otherBoot[0] = 0xA2;
    const std::string newBoot =
        world.dir.write("boot.rom", std::vector<unsigned char>(otherBoot.begin(), otherBoot.end()));
    const fs::path apple1 = test::builtMachines + "/apple1/apple1.machine";

    struct Case {
        std::string name, from, to;
        bool takes;
        std::string refusal;
    };
    const Case cases[] = {
        {"nodisk", "\ndisk2 ", "\n# disk2 ", true, ": Disk II PROMs, but no disk2 line for the card"},
        {"noroma", "name=rom_a", "name=rom_z", false,
         ": an Apple IIe ROM needs ROM A, a 512 KB flash line named rom_a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kit::Cartridges::save(kept, support / "Apple II");
        const fs::path file = writeQz1Like(world, c.name, c.from, c.to);
        world.env["QZE_MACHINE"] = file.string();
        std::unique_ptr<Emulator> e;
        std::unique_ptr<ContentView> view;
        for (bool fromFile : {false, true}) {
            SCOPED_TRACE(fromFile ? "Open Machine File" : "at start");
            expectNoWord([&] {
                if (!fromFile) {
                    e = world.start();
                    view = std::make_unique<ContentView>(*e, [](const QString&) {});
                    return;
                }
                e->choose(MachineChoice(apple1));
                world.dialogs->openAnswers.push_back({file});
                view->commands()->action("menu-open-machine")->trigger();
                QApplication::processEvents();
            });
            ASSERT_TRUE(e->powered.get());
            EXPECT_EQ(e->choice.get()->title, c.name);
            EXPECT_TRUE(e->machine.appleSwitches()) << "the board has the mode";
            EXPECT_FALSE(e->failure.get()) << *e->failure.get();
            EXPECT_TRUE(world.dialogs->alerts.empty());
            EXPECT_EQ(e->cartridge.get(), c.takes ? std::optional(kept) : std::nullopt);
            EXPECT_EQ(view->commands()->action("menu-eject-roms")->isEnabled(), c.takes);
            EXPECT_EQ(startsAppleIIe(*e, world), c.takes);
            if (c.takes) {
                // Start Apple IIe copies the character ROM from the flash into video memory.
                kit::Bytes shown(kept.chars->size());
                for (size_t i = 0; i < shown.size(); ++i)
                    shown[i] = qze_peek_vram(e->machine.handle(), static_cast<uint32_t>(0x1E0000 + i));
                EXPECT_EQ(shown, kept.chars);
            }
            EXPECT_EQ(kit::Cartridges::load(support / "Apple II"), kept) << "kept whole for the QZ-1";
        }

        e->loadRoms({rom, newBoot});
        EXPECT_EQ(e->failure.get(), "The Apple IIe ROM didn't go in: " + file.string() + c.refusal);
        EXPECT_EQ(kit::Cartridges::load(support / "Apple II"), kept) << "the user's kept set is untouched";
        if (!c.takes) continue;
        // A new ROM goes in beside the kept PROMs, which stay for a board with a Disk II.
        kit::Bytes otherRom = kept.rom;
        otherRom[0] ^= 0xFF;
        e->loadRoms({world.dir.write("other.rom", std::vector<unsigned char>(otherRom.begin(), otherRom.end()))});
        const kit::Cartridge renewed{otherRom, kept.chars, boot, sequencer};
        EXPECT_EQ(e->cartridge.get(), renewed) << e->failure.get().value_or("");
        EXPECT_EQ(kit::Cartridges::load(support / "Apple II"), renewed);
    }
}

// QZE_APPLE_ROMS names the set's files, empty pieces dropped; set but empty,
// it leaves the kept set in use.
TEST(AppleIIe, RomsNamedByTheEnvironment) {
    const std::string chars = testRoms + "iie_test_chars.bin";
    {
        World world;
        world.env["QZE_APPLE_ROMS"] = writeIieRom(world) + "::" + chars;
        auto e = startQz1WithSupport(world);
        ASSERT_TRUE(e->cartridge->has_value()) << e->failure.get().value_or("");
        EXPECT_EQ(e->cartridge.get()->chars, kit::readWholeFile(chars, 8192, "a ROM"));
    }
    World world;
    const kit::Cartridge kept{kit::readWholeFile(writeIieRom(world), kit::Cartridges::ROM_BYTES, "a ROM"),
                              std::nullopt, std::nullopt, std::nullopt};
    kit::Cartridges::save(kept, fs::path(world.dir.file("support")) / "Apple II");
    world.env["QZE_APPLE_ROMS"] = "";
    auto e = startQz1WithSupport(world);
    EXPECT_EQ(e->cartridge.get(), kept) << e->failure.get().value_or("");
    EXPECT_TRUE(startsAppleIIe(*e, world)) << "the machine has the kept set from the start";
}

TEST(AppleIIe, RomFilesThatAreNoRom) {
    World world;
    auto e = startQz1WithSupport(world);
    ASSERT_TRUE(e->powered.get()) << e->failure.get().value_or("");
    const std::string big = world.dir.write("big.rom", std::string(20'000, 'x'));
    fs::create_directory(world.dir.file("folder.rom"));
    struct Case {
        std::string file;
        std::string failure;
    };
    const Case cases[] = {
        {big, "big.rom: 20000 bytes is no IIe ROM (want 16 KB, two 8 KB halves, a 4 KB character ROM, and the "
              "Disk II's two 256-byte PROMs)"},
        {world.dir.file("missing.rom"), "missing.rom: cannot open (No such file or directory)"},
        {world.dir.file("folder.rom"), "folder.rom: cannot open"},
    };
    for (const Case& c : cases) {
        e->failure.set(std::nullopt);
        e->loadRoms({writeIieRom(world), c.file});
        EXPECT_EQ(e->failure.get().value_or("").substr(0, c.failure.size()), c.failure) << c.file;
        EXPECT_FALSE(e->cartridge->has_value()) << "nothing of the set goes in";
    }
}

TEST(AppleIIe, DisksGoIntoTheirDrivesAndShowInTheMenusAndStatus) {
    World world;
    auto e = startQz1WithSupport(world);
    ASSERT_TRUE(e->powered.get()) << e->failure.get().value_or("");
    ContentView view(*e, [](const QString&) {});
    MachineCommands& menus = *view.commands();
    const std::string disk = writeDsk(world, "dos.dsk");

    world.dialogs->openAnswers.push_back({disk});
    menus.action("menu-drive2-insert")->trigger();
    EXPECT_EQ(e->diskDrive, 1) << "the panel fills drive 2";
    QApplication::processEvents();
    ASSERT_TRUE(e->disks[1]) << e->failure.get().value_or("");
    EXPECT_EQ(e->drives->at(1).name, "dos.dsk");
    EXPECT_EQ(menus.menu("menu-drive2-menu")->title(), "Drive 2: dos.dsk");
    EXPECT_EQ(e->appleStatus(), std::vector<std::string>{"D2: dos.dsk"});
    EXPECT_TRUE(menus.action("menu-drive2-eject")->isEnabled());
    EXPECT_TRUE(menus.action("menu-drive2-protect")->isEnabled());
    EXPECT_FALSE(menus.action("menu-drive2-protect")->isChecked());
    menus.action("menu-drive2-protect")->trigger();
    EXPECT_TRUE(menus.action("menu-drive2-protect")->isChecked());

    // One file in two drives would have each overwrite the other's changes.
    e->insertDisk(0, disk, false);
    EXPECT_EQ(e->failure.get(), "Cannot use dos.dsk as a disk: it is in drive 2 already");
    EXPECT_FALSE(e->drives->at(0).info);

    // A refused image leaves the drive's disk in, still kept in step with its file.
    const std::string bad = world.dir.write("bad.dsk", std::string(1000, '\0'));
    e->insertDisk(1, bad, false);
    EXPECT_EQ(e->failure.get().value_or("").rfind("Cannot use bad.dsk as a disk: ", 0), 0u)
        << e->failure.get().value_or("");
    ASSERT_TRUE(e->disks[1]);
    EXPECT_EQ(kit::fileName(e->disks[1]->url()), "dos.dsk");
    EXPECT_EQ(e->drives->at(1).name, "dos.dsk");

    menus.action("menu-drive2-eject")->trigger();
    EXPECT_FALSE(e->disks[1]);
    EXPECT_EQ(menus.menu("menu-drive2-menu")->title(), "Drive 2");
    EXPECT_TRUE(e->appleStatus().empty());
}

TEST(AppleIIe, NoFileIsInBothDrivesByAnotherNameOrBySavingAs) {
    World world;
    auto e = startQz1WithSupport(world);
    ASSERT_TRUE(e->powered.get()) << e->failure.get().value_or("");
    fs::create_directory(world.dir / "first");
    fs::create_directory(world.dir / "second");
    const fs::path one = world.dir.write("first/one.dsk", std::string(143'360, '\x11'));
    const fs::path two = writeDsk(world, "second/two.dsk");
    const fs::path link = world.dir / "second" / "link.dsk";
    fs::create_hard_link(one, link);
    e->insertDisk(0, one, false);
    ASSERT_TRUE(e->disks[0]) << e->failure.get().value_or("");

    e->insertDisk(1, link, false);
    EXPECT_EQ(e->failure.get(), "Cannot use link.dsk as a disk: it is in drive 1 already")
        << "a hard link is that file";
    EXPECT_FALSE(e->disks[1]);

    e->insertDisk(1, two, false);
    ASSERT_TRUE(e->disks[1]) << e->failure.get().value_or("");
    for (const fs::path& target : {one, link}) {
        world.dialogs->saveAnswers = {target};
        EXPECT_FALSE(e->saveDiskAs(1));
        EXPECT_EQ(e->failure.get(),
                  "Cannot save the disk as " + target.filename().string() + ": it is in drive 1 already");
        EXPECT_EQ(kit::readWholeFile(one, 1 << 20, "a disk"), kit::Bytes(143'360, 0x11)) << "drive 1's file untouched";
        EXPECT_EQ(e->disks[1]->url(), two) << "drive 2 still writes to its own file";
    }
    ASSERT_EQ(world.dialogs->savePanels.size(), 2u);
    EXPECT_EQ(world.dialogs->savePanels[0].folder, world.dir / "second") << "the panel starts beside the disk's file";
}

}  // namespace
}  // namespace qze::app
