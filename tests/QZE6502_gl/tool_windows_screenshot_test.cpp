// Each tool window in a fixed state, drawn on the display and compared with
// a stored picture within a tolerance (fonts and antialiasing may differ a
// little between hosts). QZE_UPDATE_SCREENSHOTS=1 stores the pictures
// afresh; a mismatch leaves the drawn picture in the build folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QLocale>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>

#include "QZE6502/DebuggerWindow.h"
#include "QZE6502/LcdWindow.h"
#include "QZE6502/PanelWindow.h"
#include "QZE6502/SettingsView.h"
#include "QZE6502/TerminalWindow.h"
#include "QZE6502/ToolLook.h"
#include "tests/QZE6502/app_test.h"
#include "tests/system/exercise_machines.h"

namespace qze::app {
namespace {

namespace fs = std::filesystem;
using test::World;

// A channel further off than this marks a pixel as different; a few in a
// hundred may differ (text edges), and the mean must stay small.
constexpr int channelSlack = 48;
constexpr double differentShare = 0.02;
constexpr double meanSlack = 3.0;

void expectLooksLike(QWidget& window, const std::string& name) {
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // A fixed-size layout settles through posted events; a busy host may
    // deliver them after the window is exposed, so wait for a steady size.
    QSize settled;
    for (int i = 0; i < 50 && window.size() != settled; ++i) {
        settled = window.size();
        QTest::qWait(20);
    }
    QImage shot = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const fs::path stored = fs::path(QZE_SOURCE_DIR) / "tests/QZE6502_gl/screenshots" / (name + ".png");
    if (std::getenv("QZE_UPDATE_SCREENSHOTS")) {
        ASSERT_TRUE(shot.save(QString::fromStdString(stored.string())));
        return;
    }
    QImage want(QString::fromStdString(stored.string()));
    ASSERT_FALSE(want.isNull()) << "no stored picture " << stored;
    want = want.convertToFormat(QImage::Format_RGB32);

    const fs::path drawn = fs::path(QZE_BUILD_DIR) / "screenshots" / (name + ".png");
    auto keep = [&] {
        fs::create_directories(drawn.parent_path());
        shot.save(QString::fromStdString(drawn.string()));
        return "; drawn picture at " + drawn.string();
    };
    ASSERT_EQ(shot.size(), want.size()) << keep();
    int64_t different = 0;
    double total = 0;
    for (int y = 0; y < shot.height(); ++y) {
        auto* a = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
        auto* b = reinterpret_cast<const QRgb*>(want.constScanLine(y));
        for (int x = 0; x < shot.width(); ++x) {
            int dr = std::abs(qRed(a[x]) - qRed(b[x])), dg = std::abs(qGreen(a[x]) - qGreen(b[x]));
            int db = std::abs(qBlue(a[x]) - qBlue(b[x]));
            total += dr + dg + db;
            if (std::max({dr, dg, db}) > channelSlack) ++different;
        }
    }
    const double pixels = double(shot.width()) * shot.height();
    EXPECT_LE(different / pixels, differentShare) << different << " pixels differ" << keep();
    EXPECT_LE(total / (3 * pixels), meanSlack) << keep();
}

std::unique_ptr<Emulator> start(World& world, const std::string& extra) {
    test::ensureDisplayApp();
    // The style goes in before any window is built: a change later re-lays
    // out windows already shown.
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    return world.start(test::writeMachine(world.dir, "m", "w65c02s", test::loopProgram, extra));
}

// Whatever else the host has installed or prefers, the pictures are drawn
// with DejaVu's faces alone, the generic families named as on a fresh
// Debian, in C's locale.
TEST(ToolWindowPictures, AreDrawnWithTheTestsOwnFontsAlone) {
    World world;
    auto e = start(world, "");
    QStringList families = QFontDatabase::families();
    families.sort();
    // Beside the files' families, the generic ones Qt always lists.
    EXPECT_EQ(families.join(", ").toStdString(), "DejaVu Sans, DejaVu Sans Mono, DejaVu Serif, Monospace, Sans Serif, Serif");
    EXPECT_EQ(QFontInfo(QApplication::font()).family(), "DejaVu Sans");
    EXPECT_EQ(QFontInfo(look::system(look::caption)).family(), "DejaVu Sans");
    EXPECT_EQ(QFontInfo(look::monospaced()).family(), "DejaVu Sans Mono");
    EXPECT_EQ(QLocale().name(), "C");
}

TEST(ToolWindowPictures, Terminal) {
    World world;
    auto e = start(world, "");
    TerminalWindow window(*e);
    window.resize(480, 240);
    const std::string text = "QZ-1 MONITOR 0.12\r\n\r\n\\\r\nF000: 4C 00 F0 EA EA EA EA EA\r\n*";
    e->terminal.feed(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    expectLooksLike(window, "terminal");
}

TEST(ToolWindowPictures, FrontPanel) {
    World world;
    auto e = start(world, "console C200-C27F\n");
    for (int bit : {0, 5, 9, 16, 19}) e->toggleSwitchRegisterBit(bit);
    e->toggleBusCycle();
    PanelWindow window(*e, e->lamps);
    window.show();
    // A fixed reading in place of the machine's: full, glowing and dark lamps.
    std::vector<float> reading(32);
    for (size_t i = 0; i < reading.size(); ++i) reading[i] = i % 3 == 0 ? 1.0f : i % 3 == 1 ? 0.05f : 0.0f;
    e->lamps.setLights(reading);
    expectLooksLike(window, "panel");
}

TEST(ToolWindowPictures, Settings) {
    World world;
    auto e = start(world, "");
    kit::CommandKeyMap map = e->commandKeys.get();
    map.setEnabled(kit::CommandChord('b'), true);
    map.setTarget('q', kit::CommandChord('c'));
    e->commandKeys.set(map);
    SettingsView window(*e);
    expectLooksLike(window, "settings");
}

TEST(ToolWindowPictures, Debugger) {
    World world;
    auto e = start(world, "");
    DebuggerWindow window(*e);
    window.resize(600, 620);
    window.model().halt();  // paused before any frame ran: registers and cycles as after reset
    window.model().listingField.set("F000");
    window.model().goListing();
    expectLooksLike(window, "debugger");
}

// The breadboard's panel after its greeting and one key: drawn dot by dot,
// no font involved.
TEST(ToolWindowPictures, Lcd) {
    World world;
    test::ensureDisplayApp();
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    auto e = world.start(world.dir.write("breadboard.machine", emu::test::breadboard_description()));
    ASSERT_TRUE(test::runUntil(*e, world, "THE BOARD"));
    e->machine.typeBytes("q");
    ASSERT_TRUE(test::runUntil(*e, world, "> q"));
    LcdWindow window(*e);
    expectLooksLike(window, "lcd");
}

}  // namespace
}  // namespace qze::app
