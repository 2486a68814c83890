// A board of the user's own design in the application, as its builder meets
// it: a W65C02S with an ACIA terminal and a 16x2 LCD on a VIA, no video, its
// ROM's label file beside it (tests/machines/breadboard). Its LCD shows in a
// window of its own, its terminal opens, its labels show in the debugger,
// the menus use its words, and the windows it had open come back.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>

#include "QZE6502/ContentView.h"
#include "QZE6502/DebuggerModel.h"
#include "QZE6502/DebuggerMemoryTab.h"
#include "QZE6502/LcdWindow.h"
#include "QZE6502/MachineCommands.h"
#include "QZE6502/QuezalEmulatorApp.h"
#include "tests/QZE6502/app_test.h"
#include "tests/system/exercise_machines.h"

namespace qze::app {
namespace {

using test::World;

std::string writeBoard(World& world, const std::string& extra = "") {
    return world.dir.write("breadboard.machine", emu::test::breadboard_description(extra));
}

// Each dot of the cell as the view drew it matches the glyph's.
::testing::AssertionResult cellShows(const QImage& picture, int line, int column, const kit::LcdGlyph& glyph) {
    for (int y = 0; y < kit::LcdPanel::glyphHeight; ++y)
        for (int x = 0; x < kit::LcdPanel::glyphWidth; ++x) {
            const bool want = glyph[size_t(y)] >> (kit::LcdPanel::glyphWidth - 1 - x) & 1;
            const QColor drawn = picture.pixelColor(LcdView::dotRect(line, column, x, y).center());
            if (drawn != (want ? LcdView::lit : LcdView::unlit))
                return ::testing::AssertionFailure() << "cell " << line << "," << column << " dot " << x << "," << y;
        }
    return ::testing::AssertionSuccess();
}

struct BoardApp {
    World world;
    std::unique_ptr<QuezalEmulatorApp> app;

    explicit BoardApp(const std::string& extra = "") {
        test::ensureQtApp();
        world.env["QZE_MACHINE"] = writeBoard(world, extra);
        app = std::make_unique<QuezalEmulatorApp>(world.host());
    }
    Emulator& e() { return app->emulator(); }
    QWidget* window(const char* id) { return app->windows().count(id) ? app->windows().at(id).data() : nullptr; }
    bool shown(const char* id) {
        QWidget* w = window(id);
        return w && w->isVisible();
    }
};

TEST(Breadboard, ItsLcdShowsInAWindowOfItsOwnAsThePanelShowsIt) {
    BoardApp board;
    Emulator& e = board.e();
    ASSERT_TRUE(e.powered.get()) << e.failure.get().value_or("");
    ASSERT_TRUE(board.shown("lcd")) << "open at once for a board with a panel";
    auto* lcd = qobject_cast<LcdWindow*>(board.window("lcd"));
    ASSERT_NE(lcd, nullptr);
    ASSERT_TRUE(test::runUntil(e, board.world, "THE BOARD"));
    EXPECT_EQ(e.terminal.text().substr(0, 20), "HELLO FROM THE BOARD") << "the terminal as it was";

    const QImage picture = lcd->view()->picture();
    EXPECT_EQ(picture.size(), lcd->view()->sizeHint());
    EXPECT_EQ(lcd->view()->size(), lcd->view()->sizeHint()) << "the panel's own size";
    EXPECT_EQ(lcd->windowTitle().toStdString(), "LCD \u2014 16 \u00D7 2");
    const kit::LcdPanel& panel = *e.lcd;
    struct Case {
        int column;
        kit::LcdGlyph glyph;
    };
    const Case cases[] = {
        {0, kit::lcdRomGlyph('H')}, {4, kit::lcdRomGlyph('O')}, {5, kit::lcdRomGlyph(' ')},
        {6, kit::lcdRomGlyph(0x5C)},  // the yen sign
        {7, kit::lcdRomGlyph(0x7E)},  // the arrow
        {8, {0x04, 0x0A, 0x11, 0x1F, 0x11, 0x11, 0x1F, 0x00}},  // the board's own glyph 0, a house
        {15, kit::lcdRomGlyph(' ')},
    };
    for (const Case& c : cases) EXPECT_TRUE(cellShows(picture, 0, c.column, c.glyph));
    EXPECT_EQ(panel.glyph(panel.code(0, 8)), cases[5].glyph);

    // The board puts each key on its second row: the view follows.
    e.machine.typeBytes("Z");
    ASSERT_TRUE(test::runUntil(e, board.world, "> Z"));
    EXPECT_TRUE(cellShows(lcd->view()->picture(), 1, 0, kit::lcdRomGlyph('Z')));

    e.setPower(false);
    EXPECT_EQ(lcd->windowTitle().toStdString(), "LCD \u2014 16 \u00D7 2 \u00B7 off");
    EXPECT_EQ(lcd->view()->picture().pixelColor(LcdView::dotRect(0, 0, 0, 0).center()), LcdView::dark);
}

// Without video the main window would be black: the terminal opens, and
// the screen's black says where the board talks.
TEST(Breadboard, ABoardWithoutVideoOpensToItsTerminalAndSaysSo) {
    BoardApp board;
    EXPECT_TRUE(board.shown("terminal"));
    EXPECT_TRUE(board.shown("lcd"));
    EXPECT_FALSE(board.shown("debugger"));
    QApplication::processEvents();
    EXPECT_EQ(QApplication::activeWindow(), board.window("terminal")) << "the keys go to the terminal at once";
    auto* main = qobject_cast<ContentView*>(board.app->mainWindow());
    ASSERT_NE(main, nullptr);
    auto* note = main->findChild<QLabel*>("no-video");
    ASSERT_NE(note, nullptr);
    EXPECT_FALSE(note->isHidden());
    EXPECT_EQ(note->text().toStdString(),
              "This machine has no video.\nIt talks through the Serial Terminal (the acia6551 named terminal) and "
              "shows its LCD in the LCD window.");

    // A machine with video: no note, no window opened for it.
    World world;
    test::ensureQtApp();
    world.env["QZE_MACHINE"] = test::writeMachine(world.dir, "video", "w65c02s", test::loopProgram, test::usbAndVideo);
    QuezalEmulatorApp withVideo(world.host());
    EXPECT_TRUE(withVideo.mainWindow()->findChild<QLabel*>("no-video")->isHidden());
    EXPECT_FALSE(withVideo.windows().count("terminal") && withVideo.windows().at("terminal"));
}

// The windows a board had open come back at its next start; another
// description keeps its own.
TEST(Breadboard, ToolWindowsOpenAsTheyWereForEachDescription) {
    test::ensureQtApp();
    World world;
    const std::string board = writeBoard(world);
    const std::string other = test::writeMachine(world.dir, "video", "w65c02s", test::loopProgram, test::usbAndVideo);
    {
        world.env["QZE_MACHINE"] = board;
        QuezalEmulatorApp app(world.host());
        ASSERT_TRUE(app.windows().at("terminal")->isVisible());
        app.windows().at("terminal")->close();
        app.openWindow("debugger");
        QApplication::processEvents();
        app.terminate();
        QApplication::processEvents();
    }
    {
        world.env["QZE_MACHINE"] = other;
        QuezalEmulatorApp app(world.host());
        QApplication::processEvents();
        EXPECT_FALSE(app.windows().count("debugger") && app.windows().at("debugger")) << "none remembered for it";
        app.openWindow("terminal");
        QApplication::processEvents();
        app.terminate();
        QApplication::processEvents();
    }
    for (const auto& [file, open] : std::vector<std::pair<std::string, std::vector<const char*>>>{
             {board, {"debugger", "lcd"}}, {other, {"terminal"}}}) {
        SCOPED_TRACE(file);
        world.env["QZE_MACHINE"] = file;
        QuezalEmulatorApp app(world.host());
        QApplication::processEvents();
        for (const char* id : QuezalEmulatorApp::toolWindows) {
            const bool want = std::find_if(open.begin(), open.end(), [&](const char* o) {
                                  return std::string_view(o) == id;
                              }) != open.end();
            QWidget* w = app.windows().count(id) ? app.windows().at(id).data() : nullptr;
            EXPECT_EQ(w && w->isVisible(), want) << id;
        }
        app.terminate();
        QApplication::processEvents();
    }
}

// ld65's label file beside the ROM names the board's routines in the
// debugger; a description may name another; a bad one is one line and the
// board runs without labels; File > Load Labels… reads any file.
TEST(Breadboard, TheRomsOwnLabelsShowInTheDebugger) {
    test::ensureQtApp();
    struct Case {
        const char* what;
        std::string labelsLine;
        std::string file;  // written as mine.lbl
        std::optional<std::string> at8066;
        std::string refused;  // the file the failure names, and the core's words after it
        std::string why;
    };
    const Case cases[] = {
        {"beside the ROM", "", "", "irq_handler", "", ""},
        {"named by the description", "labels mine.lbl\n", "al 008066 .on_a_key\n", "on_a_key", "", ""},
        {"a bad one", "labels mine.lbl\n", "al 008000 .reset\nal 8066 on_a_key\n", std::nullopt, "mine.lbl",
         ":2: expected 'al <hex address> .<name>'"},
        {"one not there", "labels gone.lbl\n", "", std::nullopt, "gone.lbl", ": cannot open"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World world;
        if (!c.file.empty()) world.dir.write("mine.lbl", c.file);
        std::unique_ptr<Emulator> e = world.start(writeBoard(world, c.labelsLine));
        EXPECT_TRUE(e->powered.get()) << "the board runs whatever its labels";
        const std::string failure = c.refused.empty() ? ""
                                                      : "The machine runs without labels: " +
                                                            world.dir.file(c.refused) + c.why +
                                                            ". File > Load Labels\u2026 reads another label file.";
        EXPECT_EQ(e->failure.get().value_or(""), failure);
        EXPECT_EQ(e->machine.labelAt(0x8066), c.at8066);
        DebuggerModel model(*e);
        model.halt();
        model.listingField.set("8066");
        model.goListing();
        ASSERT_FALSE(model.lines.get().empty());
        EXPECT_EQ(model.lines.get().front().label, c.at8066) << "the listing's label column";
    }
}

// A bad label file named after the description, as the kits' are found,
// no longer keeps the board from opening.
TEST(Breadboard, ABadLabelFileBesideTheDescriptionCostsTheBoardNothing) {
    test::ensureQtApp();
    World world;
    const std::string labels = world.dir.write("kit.lbl", "al F000 start\n");
    std::unique_ptr<Emulator> e = world.start(test::writeMachine(world.dir, "kit", "w65c02s", test::loopProgram, ""));
    EXPECT_TRUE(e->powered.get());
    ASSERT_TRUE(e->choice.get());
    EXPECT_EQ(e->choice.get()->title, "kit");
    EXPECT_EQ(e->failure.get().value_or(""), "The machine runs without labels: " + labels +
                                                ":1: expected 'al <hex address> .<name>'. File > Load Labels\u2026 "
                                                "reads another label file.");
}

// The ROM rebuilt, its label file rewritten: Power On reads both again; a
// label file gone bad meanwhile leaves the labels as they were.
TEST(Breadboard, PowerOnReadsTheLabelsAgain) {
    test::ensureQtApp();
    World world;
    const std::string labels = world.dir.write("mine.lbl", "al 008066 .irq_handler\n");
    std::unique_ptr<Emulator> e = world.start(writeBoard(world, "labels mine.lbl\n"));
    EXPECT_EQ(e->machine.labelAt(0x8066), "irq_handler");
    world.dir.write("mine.lbl", "al 008066 .on_each_key\n");
    e->setPower(false);
    e->setPower(true);
    EXPECT_EQ(e->machine.labelAt(0x8066), "on_each_key");
    EXPECT_FALSE(e->failure.get());
    world.dir.write("mine.lbl", "al 008066 on_each_key\n");
    e->setPower(false);
    e->setPower(true);
    EXPECT_TRUE(e->powered.get());
    EXPECT_EQ(e->machine.labelAt(0x8066), "on_each_key");
    EXPECT_EQ(e->failure.get().value_or(""), "The labels weren't read again: " + labels +
                                                ":1: expected 'al <hex address> .<name>'. The machine keeps the "
                                                "labels it had.");
}

TEST(Breadboard, LoadLabelsReadsAFileAndABadOneChangesNothing) {
    BoardApp board;
    Emulator& e = board.e();
    auto* main = qobject_cast<ContentView*>(board.app->mainWindow());
    QAction* load = main->commands()->action("menu-load-labels");
    ASSERT_TRUE(load->isEnabled());
    const std::string good = board.world.dir.write("other.lbl", "al 008066 .keys_come_here\n");
    const std::string bad = board.world.dir.write("bad.lbl", "al 008066 keys\n");
    board.world.dialogs->openAnswers = {{good}, {bad}};
    load->trigger();
    QApplication::processEvents();
    ASSERT_EQ(board.world.dialogs->openPanels.size(), 1u);
    EXPECT_EQ(board.world.dialogs->openPanels[0].types.front().extensions, std::vector<std::string>{"lbl"});
    EXPECT_EQ(e.machine.labelAt(0x8066), "keys_come_here");
    EXPECT_EQ(e.labelFile, std::filesystem::path(good));
    load->trigger();
    QApplication::processEvents();
    EXPECT_EQ(e.failure.get().value_or(""), "No labels were loaded from bad.lbl: " + bad +
                                                ":1: expected 'al <hex address> .<name>'. The machine keeps the "
                                                "labels it had.");
    EXPECT_EQ(e.machine.labelAt(0x8066), "keys_come_here");
}

// The menus and the toolbar in the board's own words; what it has not is not shown.
TEST(Breadboard, MenusAndToolbarUseTheBoardsWords) {
    BoardApp board;
    auto* main = qobject_cast<ContentView*>(board.app->mainWindow());
    MachineCommands& menus = *main->commands();
    EXPECT_FALSE(menus.menu("menu-apple")->menuAction()->isVisible()) << "no Apple IIe mode, no Disk II";
    EXPECT_EQ(menus.action("menu-reset")->text().toStdString(), "Reset") << "START is a console card's key";
    EXPECT_TRUE(menus.action("menu-lcd")->isVisible());
    EXPECT_EQ(main->toolbarAction("tb-terminal")->toolTip().toStdString(),
              "The serial terminal: the acia6551 named terminal");
    EXPECT_EQ(main->toolbarAction("tb-reset")->toolTip().toStdString(),
              "A reset: the processor and every chip start again, memory as it was");
    EXPECT_EQ(DebuggerMemoryTab::noteText(false, board.e().machine.hasNorthBridge()).toStdString(),
              "As the CPU sees it now; read with no bus cycle.");

    // The QZ-1 keeps its own words: its console card's START, COM1, its windows.
    World world;
    world.builtKits = true;
    world.env["QZE_MACHINE"] = "qz1";
    world.env["QZE_SUPPORT_DIR"] = world.dir.file("support");
    QuezalEmulatorApp kit(world.host());
    auto* kitMain = qobject_cast<ContentView*>(kit.mainWindow());
    EXPECT_TRUE(kitMain->commands()->menu("menu-apple")->menuAction()->isVisible());
    EXPECT_EQ(kitMain->commands()->action("menu-reset")->text().toStdString(), "Reset (START)");
    EXPECT_FALSE(kitMain->commands()->action("menu-lcd")->isVisible());
    EXPECT_EQ(kitMain->toolbarAction("tb-terminal")->toolTip().toStdString(), "The serial terminal: COM1");
    EXPECT_EQ(kitMain->toolbarAction("tb-reset")->toolTip().toStdString(),
              "START: a hard reset through the north bridge");
    EXPECT_EQ(DebuggerMemoryTab::noteText(false, kit.emulator().machine.hasNorthBridge()).toStdString(),
              "As the CPU sees it now, through the windows; read with no bus cycle.");
    kit.terminate();
}

// A description that cannot open is named in the title; the clock picker
// claims no rate for a machine that is not there.
TEST(Breadboard, ADescriptionThatFailedIsNamedInTheTitle) {
    test::ensureQtApp();
    World world;
    world.env["QZE_MACHINE"] = world.dir.write("mistaken.machine", "cpu w65c02s\nram 0000-FFFF\nbogus 1-2\n");
    QuezalEmulatorApp app(world.host());
    QWidget* main = app.mainWindow();
    EXPECT_EQ(main->windowTitle().toStdString(), "Quezal Emulator \u2014 mistaken");
    auto* clock = main->findChild<QComboBox*>("tb-clock");
    ASSERT_NE(clock, nullptr);
    EXPECT_FALSE(clock->isEnabled());
    EXPECT_EQ(clock->currentText().toStdString(), "Native");
    EXPECT_FALSE(app.emulator().failure.get().value_or("").empty());
}

}  // namespace
}  // namespace qze::app
