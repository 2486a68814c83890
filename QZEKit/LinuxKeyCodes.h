// The host's keys in the key codes the key map, the joystick keys and the
// terminal keys are keyed to. A Qt key event's native scan code is the
// evdev code plus 8 (X11 and Wayland keycodes); events without one
// (offscreen, other platforms) fall back to the Qt key value, on a US
// layout. The Super keys stand for the Command keys.
//
// The chords of the other platform's menus take an extra modifier here, as
// terminal emulators and virtual-machine viewers keep theirs, so that Ctrl
// with any letter reaches the machine: Ctrl+Shift stands for Command, and
// Ctrl+Alt+Shift for Shift with Command. Only chords of a letter, "." or ","
// are read that way; Ctrl+Shift with any other key (Ctrl+@, Ctrl+^, Ctrl+_)
// stays Control with Shift.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "QZEKit/KeyMap.h"

namespace qze::kit::LinuxKeyCodes {

std::optional<uint16_t> fromEvdev(uint32_t evdev);
// Qt::Key values; keypad: the event carries Qt::KeypadModifier.
std::optional<uint16_t> fromQtKey(uint32_t qtKey, bool keypad);
// The one a key event should use: the scan code when it names a key, else the Qt key.
std::optional<uint16_t> keyCode(uint32_t nativeScanCode, uint32_t qtKey, bool keypad);

// The modifier keys held with a key, as the desktop reports them.
struct HostModifiers {
    bool shift = false;
    bool control = false;
    bool alt = false;
    bool super = false;
};

// The key of a chord, from a Qt key value: a letter (lower case), "." or ","
// (also as Shift gives them on a US layout, ">" and "<"); 0 for any other key.
char chordKey(uint32_t qtKey);
// The key map's modifiers for a key event: Ctrl+Shift with a chord key is
// Command, Ctrl+Alt+Shift Shift-Command; otherwise member by member, Alt as
// Option and Super as Command.
KeyModifiers modifiers(HostModifiers held, uint32_t qtKey);

// "Ctrl+Shift": what stands for Command, as the user reads it.
std::string commandName();
// The chord of Command with a key, with Shift too when shift is set, written
// as menus show it and as Qt reads it: "Ctrl+Shift+S", "Ctrl+Alt+Shift+O".
std::string commandChord(std::string_view key, bool shift);

}  // namespace qze::kit::LinuxKeyCodes
