#include "QZE6502/HostKeyboard.h"

#include <QGuiApplication>

// After Qt's headers: Xlib's macros (None, Bool, KeyPress) would clash with them.
#include <X11/XKBlib.h>

namespace qze::app {

std::optional<bool> hostCapsLock() {
    if (QGuiApplication::platformName() != "xcb") return std::nullopt;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    Display* display = x11 ? x11->display() : nullptr;
    if (!display) return std::nullopt;
    XkbStateRec state;
    if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return std::nullopt;
    return (state.locked_mods & LockMask) != 0;
}

}  // namespace qze::app
