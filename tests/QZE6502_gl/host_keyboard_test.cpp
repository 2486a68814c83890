// Caps Lock read from the X server's keyboard state, on a real display (the
// tests run on Xvfb); offscreen there is nothing to ask and the test skips.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include "QZE6502/HostKeyboard.h"
#include "tests/QZE6502/app_test.h"

// After Qt's headers, as the reader does.
#include <X11/XKBlib.h>

namespace qze::app {
namespace {

TEST(HostKeyboard, CapsLockIsTheServersLockedState) {
    test::ensureDisplayApp();
    if (QGuiApplication::platformName() != "xcb") {
        EXPECT_EQ(hostCapsLock(), std::nullopt) << "nothing to ask";
        GTEST_SKIP() << "no X display here (run the tests under xvfb-run)";
    }
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    ASSERT_TRUE(x11 && x11->display());
    Display* display = x11->display();
    std::optional<bool> before = hostCapsLock();
    ASSERT_TRUE(before.has_value());
    // Locked and unlocked on the server as a Caps Lock key in any window would.
    for (bool on : {!*before, *before}) {
        XkbLockModifiers(display, XkbUseCoreKbd, LockMask, on ? LockMask : 0);
        XSync(display, False);
        EXPECT_EQ(hostCapsLock(), on);
    }
}

}  // namespace
}  // namespace qze::app
