/*
 * Creates the QApplication on the first call; later calls leave it as it is.
 */
#include "tests/QZE6502_gl/gl_app.h"

#include <cstdlib>

#include <QApplication>

namespace qze::app::test {

void ensureGlApp() {
    static QApplication* app = [] {
        // Set before the constructor below, which picks the platform from it.
        if (!onRealDisplay()) setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        // Static because QApplication keeps referring to argc and argv while it lives.
        static int argc = 1;
        static char name[] = "test_QZE6502_gl";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    (void)app;
}

bool onRealDisplay() { return std::getenv("DISPLAY") != nullptr; }

}  // namespace qze::app::test
