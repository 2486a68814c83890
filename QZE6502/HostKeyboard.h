// The host keyboard's state as the system keeps it, apart from any key
// event: on X11 the server's keyboard state (XKB) knows it whichever
// window has the focus. Main thread only.
#pragma once

#include <optional>

namespace qze::app {

// Whether Caps Lock is on; none where the system cannot say (Wayland,
// offscreen), and the keys the screen view sees must tell instead.
std::optional<bool> hostCapsLock();

}  // namespace qze::app
