// The machine's keyboard is a USB keyboard on its USB card. KeyMap turns the
// key codes of the host's keyboard into HID keyboard usages; UsbKeyboard is
// the keyboard as the application drives it: which usages are down, the
// modifiers kept in line with the host's, Caps Lock, Control chords.
//
// Key codes here are the other platform's virtual key codes, the ones the
// tables were drawn up in; LinuxKeyCodes.h turns the host's codes into them.
// On Linux the Super keys are the Command keys of these tables. Everything
// runs on the main thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string_view>

#include "QZEKit/OptionSet.h"

namespace qze::kit {

struct KeyModifiers : OptionSet<KeyModifiers> {
    using OptionSet::OptionSet;
    static const KeyModifiers shift, control, option, command;
};
inline constexpr KeyModifiers KeyModifiers::shift{1};
inline constexpr KeyModifiers KeyModifiers::control{2};
inline constexpr KeyModifiers KeyModifiers::option{4};
inline constexpr KeyModifiers KeyModifiers::command{8};

namespace KeyMap {

// HID usage of Caps Lock, which is also its key code.
inline constexpr uint8_t capsLockUsage = 57;
struct Entry {
    uint16_t keyCode;
    uint8_t usage;
};
// Every key that has a usage; no key code and no usage occurs twice.
extern const std::array<Entry, 102> table;

std::optional<uint8_t> usage(uint16_t keyCode);
// A letter a to z of either case: 4 for a up to 29 for z. The character is
// one Unicode scalar as UTF-8.
std::optional<uint8_t> usageForLetter(std::string_view character);

}  // namespace KeyMap

class UsbKeyboard {
public:
    using Send = std::function<void(uint8_t usage, bool down)>;

    // The two Command keys: the only keys that go to the machine while Command is held.
    static constexpr uint16_t commandKeyCodes[2] = {55, 54};

    explicit UsbKeyboard(Send send) : send_(std::move(send)) {}

    // Whether the keyboard took the key.
    bool keyDown(uint16_t keyCode, KeyModifiers modifiers);
    // Whether a held usage was released.
    bool keyUp(uint16_t keyCode);
    // A modifier key's state changed (down: its modifier is now on).
    void flagsChanged(uint16_t keyCode, bool down);

    enum CapsSync { inStep = 0, tapped = 1, busy = 2 };
    // host and machine: whether each one's Caps Lock is on; pending: key
    // events still waiting in the USB card.
    CapsSync syncCapsLock(bool host, bool machine, int64_t pending);

    // Control held around one tap of the letter; false for anything but a to z.
    bool typeControl(std::string_view character);
    void releaseAll();

    const std::set<uint8_t>& held() const { return held_; }

private:
    void matchModifier(bool wanted, uint8_t left, uint8_t right);
    void press(uint8_t usage);
    bool release(uint8_t usage);
    void tap(uint8_t usage);

    std::set<uint8_t> held_;
    Send send_;
};

}  // namespace qze::kit
