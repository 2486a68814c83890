// The debugger window drawn on a real display in a fixed state and compared
// with the stored picture, within a tolerance for font rasterising. Set
// QZE_UPDATE_PICTURES=1 to write the picture again after a deliberate change
// of the window's look.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <QApplication>
#include <QImage>
#include <QStyle>
#include <QStyleFactory>

#include "QZE6502/DebuggerWindow.h"
#include "tests/QZE6502/app_test.h"
#include "tests/QZE6502_gl/gl_app.h"

namespace qze::app {
namespace {

const std::string picturePath = std::string(QZE_SOURCE_DIR) + "/tests/QZE6502_gl/debugger_window.png";

// Pixels whose channels all lie within 48 of the stored ones match; up to
// 0.5 % may differ (glyph edges).
struct Difference {
    qsizetype differing = 0;
    qsizetype total = 0;
};

Difference compare(const QImage& a, const QImage& b) {
    Difference d;
    d.total = qsizetype(a.width()) * a.height();
    for (int y = 0; y < a.height(); ++y) {
        auto* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        auto* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            int worst = std::max({std::abs(qRed(pa[x]) - qRed(pb[x])), std::abs(qGreen(pa[x]) - qGreen(pb[x])),
                                  std::abs(qBlue(pa[x]) - qBlue(pb[x]))});
            if (worst > 48) ++d.differing;
        }
    }
    return d;
}

TEST(DebuggerWindowPicture, MatchesTheStoredPicture) {
    test::ensureGlApp();
    if (!test::onRealDisplay()) GTEST_SKIP() << "needs a display (the test command runs this under Xvfb)";
    // One style and palette, whatever the desktop says.
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    QApplication::setPalette(QApplication::style()->standardPalette());

    test::World world;
    std::unique_ptr<Emulator> e = world.start(test::writeMachine(world.dir, "kit", "w65c02s", test::loopProgram, ""));
    DebuggerWindow w(*e);
    w.resize(600, 620);
    w.show();
    w.model().halt();  // paused before any frame ran: registers and cycles as after reset
    w.model().listingField.set("F000");
    w.model().goListing();
    QApplication::processEvents();
    QImage picture = w.grab().toImage().convertToFormat(QImage::Format_RGB32);
    w.hide();

    if (std::getenv("QZE_UPDATE_PICTURES")) {
        ASSERT_TRUE(picture.save(QString::fromStdString(picturePath))) << picturePath;
        GTEST_SKIP() << "wrote " << picturePath;
    }
    QImage stored(QString::fromStdString(picturePath));
    ASSERT_FALSE(stored.isNull()) << picturePath << " is missing; QZE_UPDATE_PICTURES=1 writes it";
    stored = stored.convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(picture.size(), stored.size());
    Difference d = compare(picture, stored);
    if (d.differing * 200 > d.total) {
        std::filesystem::path seen = std::filesystem::temp_directory_path() / "debugger_window_seen.png";
        picture.save(QString::fromStdString(seen.string()));
        ADD_FAILURE() << d.differing << " of " << d.total << " pixels differ; the window as drawn: " << seen;
    }
}

}  // namespace
}  // namespace qze::app
