#include "QZEKit/KeyMap.h"

#include <array>
#include <utility>

#include "QZEKit/Text.h"

namespace qze::kit {

namespace {

// Key code -> HID usage. Usages 50, 70 and 71 (non-US hash, Print Screen,
// Scroll Lock) are never produced; keys like Fn, F13, F14, F16-F20 and
// keypad equals have none.
constexpr std::array<KeyMap::Entry, 102> KEYS = {{
    // letters a-z
    {0, 4}, {11, 5}, {8, 6}, {2, 7}, {14, 8}, {3, 9}, {5, 10}, {4, 11}, {34, 12}, {38, 13}, {40, 14}, {37, 15},
    {46, 16}, {45, 17}, {31, 18}, {35, 19}, {12, 20}, {15, 21}, {1, 22}, {17, 23}, {32, 24}, {9, 25}, {13, 26},
    {7, 27}, {16, 28}, {6, 29},
    // digits 1-9, 0
    {18, 30}, {19, 31}, {20, 32}, {21, 33}, {23, 34}, {22, 35}, {26, 36}, {28, 37}, {25, 38}, {29, 39},
    // Return, Escape, Backspace, Tab, Space, punctuation, Caps Lock
    {36, 40}, {53, 41}, {51, 42}, {48, 43}, {49, 44}, {27, 45}, {24, 46}, {33, 47}, {30, 48}, {42, 49}, {41, 51},
    {39, 52}, {50, 53}, {43, 54}, {47, 55}, {44, 56}, {57, 57},
    // F1-F12
    {122, 58}, {120, 59}, {99, 60}, {118, 61}, {96, 62}, {97, 63}, {98, 64}, {100, 65}, {101, 66}, {109, 67},
    {103, 68}, {111, 69},
    // Pause (F15), Insert (Help), Home, Page Up, Delete Forward, End, Page Down, arrows
    {113, 72}, {114, 73}, {115, 74}, {116, 75}, {117, 76}, {119, 77}, {121, 78}, {124, 79}, {123, 80}, {125, 81},
    {126, 82},
    // keypad: Num Lock/Clear, / * - + Enter, 1-9, 0, period
    {71, 83}, {75, 84}, {67, 85}, {78, 86}, {69, 87}, {76, 88}, {83, 89}, {84, 90}, {85, 91}, {86, 92}, {87, 93},
    {88, 94}, {89, 95}, {91, 96}, {92, 97}, {82, 98}, {65, 99},
    // the ISO section key
    {10, 100},
    // left Control, Shift, Option, Command; right Control, Shift, Option, Command
    {59, 224}, {56, 225}, {58, 226}, {55, 227}, {62, 228}, {60, 229}, {61, 230}, {54, 231},
}};

// Indexed by key code: 0 for none (usage 0 is never a key).
constexpr std::array<uint8_t, 128> TABLE = [] {
    std::array<uint8_t, 128> t{};
    for (auto [code, usage] : KEYS) t[code] = usage;
    return t;
}();

constexpr uint8_t SHIFT_L = 225, SHIFT_R = 229, CONTROL_L = 224, CONTROL_R = 228, ALT_L = 226, ALT_R = 230,
                  GUI_L = 227, GUI_R = 231;

bool isModifier(uint8_t usage) { return usage > 223; }

}  // namespace

const std::array<KeyMap::Entry, 102> KeyMap::table = KEYS;

std::optional<uint8_t> KeyMap::usage(uint16_t keyCode) {
    if (keyCode >= TABLE.size() || TABLE[keyCode] == 0) return std::nullopt;
    return TABLE[keyCode];
}

std::optional<uint8_t> KeyMap::usageForLetter(std::string_view character) {
    std::u32string lower = lowerCased(decodeUtf8(character));
    if (lower.empty() || characterCount(lower) != 1) return std::nullopt;
    char32_t first = lower[0];
    if (first < U'a' || first > U'z') return std::nullopt;
    return static_cast<uint8_t>(4 + (first - U'a'));
}

void UsbKeyboard::press(uint8_t usage) {
    if (held_.insert(usage).second) send_(usage, true);
}

bool UsbKeyboard::release(uint8_t usage) {
    if (!held_.erase(usage)) return false;
    send_(usage, false);
    return true;
}

void UsbKeyboard::tap(uint8_t usage) {
    send_(usage, true);
    send_(usage, false);
}

void UsbKeyboard::matchModifier(bool wanted, uint8_t left, uint8_t right) {
    if (wanted) {
        if (!held_.count(left) && !held_.count(right)) press(left);
    } else {
        release(left);
        release(right);
    }
}

bool UsbKeyboard::keyDown(uint16_t keyCode, KeyModifiers modifiers) {
    // While Command is held the keys stay with the host's menus and shortcuts.
    if (modifiers.contains(KeyModifiers::command) && keyCode != commandKeyCodes[0] && keyCode != commandKeyCodes[1])
        return false;
    std::optional<uint8_t> usage = KeyMap::usage(keyCode);
    if (!usage) return false;
    if (!isModifier(*usage)) {
        matchModifier(modifiers.contains(KeyModifiers::shift), SHIFT_L, SHIFT_R);
        matchModifier(modifiers.contains(KeyModifiers::control), CONTROL_L, CONTROL_R);
        matchModifier(modifiers.contains(KeyModifiers::option), ALT_L, ALT_R);
    }
    press(*usage);  // a repeat of a held key sends nothing
    return true;
}

bool UsbKeyboard::keyUp(uint16_t keyCode) {
    std::optional<uint8_t> usage = KeyMap::usage(keyCode);
    return usage && release(*usage);
}

void UsbKeyboard::flagsChanged(uint16_t keyCode, bool down) {
    std::optional<uint8_t> usage = KeyMap::usage(keyCode);
    if (!usage) return;
    if (isModifier(*usage)) {
        if (down)
            press(*usage);
        else
            release(*usage);
    } else if (*usage == KeyMap::capsLockUsage) {
        tap(KeyMap::capsLockUsage);  // each change toggles the machine's Caps Lock once
    }
}

UsbKeyboard::CapsSync UsbKeyboard::syncCapsLock(bool host, bool machine, int64_t pending) {
    if (pending != 0) return busy;  // its light may not show our last tap yet
    if (host == machine) return inStep;
    tap(KeyMap::capsLockUsage);
    return tapped;
}

bool UsbKeyboard::typeControl(std::string_view character) {
    std::optional<uint8_t> usage = KeyMap::usageForLetter(character);
    if (!usage) return false;
    for (uint8_t u : {SHIFT_L, SHIFT_R, ALT_L, ALT_R, GUI_L, GUI_R, CONTROL_L, CONTROL_R, *usage}) release(u);
    send_(CONTROL_L, true);
    tap(*usage);
    send_(CONTROL_L, false);
    return true;
}

void UsbKeyboard::releaseAll() {
    std::set<uint8_t> was;
    was.swap(held_);
    for (uint8_t usage : was) send_(usage, false);
}

}  // namespace qze::kit
