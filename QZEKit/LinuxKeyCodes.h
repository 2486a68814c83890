// The host's keys in the key codes the key map, the joystick keys and the
// terminal keys are keyed to. A Qt key event's native scan code is the
// evdev code plus 8 (X11 and Wayland keycodes); events without one
// (offscreen, other platforms) fall back to the Qt key value, on a US
// layout. The Super keys stand for the Command keys.
#pragma once

#include <cstdint>
#include <optional>

namespace qze::kit::LinuxKeyCodes {

std::optional<uint16_t> fromEvdev(uint32_t evdev);
// Qt::Key values; keypad: the event carries Qt::KeypadModifier.
std::optional<uint16_t> fromQtKey(uint32_t qtKey, bool keypad);
// The one a key event should use: the scan code when it names a key, else the Qt key.
std::optional<uint16_t> keyCode(uint32_t nativeScanCode, uint32_t qtKey, bool keypad);

}  // namespace qze::kit::LinuxKeyCodes
