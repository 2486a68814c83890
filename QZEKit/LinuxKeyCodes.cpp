/*
 * Turns host key events into key codes and modifiers by table lookup. keyCode takes a whole event:
 * it tries the scan code through the evdev table and falls back to the Qt value, which goes to the
 * printable and keypad tables or to the named one by its range. The tables are constants, so calls
 * may come in any order. Apart from them, modifiers asks chordKey whether Ctrl+Shift is to be read
 * as Command, and commandChord writes such chords as text.
 */
#include "QZEKit/LinuxKeyCodes.h"

#include <linux/input-event-codes.h>

#include <array>
#include <utility>

namespace qze::kit::LinuxKeyCodes {

namespace {

// Pairs of evdev code and key code. Host keys may share a key code, as F15 and Pause both give
// 113, but an evdev code must stand here once: the table is filled in order, so a later pair would
// replace an earlier one.
constexpr std::pair<uint16_t, uint16_t> EVDEV[] = {
    {KEY_A, 0}, {KEY_S, 1}, {KEY_D, 2}, {KEY_F, 3}, {KEY_H, 4}, {KEY_G, 5}, {KEY_Z, 6}, {KEY_X, 7}, {KEY_C, 8},
    {KEY_V, 9}, {KEY_102ND, 10}, {KEY_B, 11}, {KEY_Q, 12}, {KEY_W, 13}, {KEY_E, 14}, {KEY_R, 15}, {KEY_Y, 16},
    {KEY_T, 17}, {KEY_1, 18}, {KEY_2, 19}, {KEY_3, 20}, {KEY_4, 21}, {KEY_6, 22}, {KEY_5, 23}, {KEY_EQUAL, 24},
    {KEY_9, 25}, {KEY_7, 26}, {KEY_MINUS, 27}, {KEY_8, 28}, {KEY_0, 29}, {KEY_RIGHTBRACE, 30}, {KEY_O, 31},
    {KEY_U, 32}, {KEY_LEFTBRACE, 33}, {KEY_I, 34}, {KEY_P, 35}, {KEY_ENTER, 36}, {KEY_L, 37}, {KEY_J, 38},
    {KEY_APOSTROPHE, 39}, {KEY_K, 40}, {KEY_SEMICOLON, 41}, {KEY_BACKSLASH, 42}, {KEY_COMMA, 43},
    {KEY_SLASH, 44}, {KEY_N, 45}, {KEY_M, 46}, {KEY_DOT, 47}, {KEY_TAB, 48}, {KEY_SPACE, 49}, {KEY_GRAVE, 50},
    {KEY_BACKSPACE, 51}, {KEY_ESC, 53}, {KEY_RIGHTMETA, 54}, {KEY_LEFTMETA, 55}, {KEY_LEFTSHIFT, 56},
    {KEY_CAPSLOCK, 57}, {KEY_LEFTALT, 58}, {KEY_LEFTCTRL, 59}, {KEY_RIGHTSHIFT, 60}, {KEY_RIGHTALT, 61},
    {KEY_RIGHTCTRL, 62}, {KEY_F17, 64}, {KEY_KPDOT, 65}, {KEY_KPASTERISK, 67}, {KEY_KPPLUS, 69},
    {KEY_NUMLOCK, 71}, {KEY_KPSLASH, 75}, {KEY_KPENTER, 76}, {KEY_KPMINUS, 78}, {KEY_F18, 79}, {KEY_F19, 80},
    {KEY_KPEQUAL, 81}, {KEY_KP0, 82}, {KEY_KP1, 83}, {KEY_KP2, 84}, {KEY_KP3, 85}, {KEY_KP4, 86}, {KEY_KP5, 87},
    {KEY_KP6, 88}, {KEY_KP7, 89}, {KEY_F20, 90}, {KEY_KP8, 91}, {KEY_KP9, 92}, {KEY_F5, 96}, {KEY_F6, 97},
    {KEY_F7, 98}, {KEY_F3, 99}, {KEY_F8, 100}, {KEY_F9, 101}, {KEY_F11, 103}, {KEY_F13, 105}, {KEY_F16, 106},
    {KEY_F14, 107}, {KEY_F10, 109}, {KEY_F12, 111}, {KEY_F15, 113}, {KEY_INSERT, 114}, {KEY_HOME, 115},
    {KEY_PAGEUP, 116}, {KEY_DELETE, 117}, {KEY_F4, 118}, {KEY_END, 119}, {KEY_F2, 120}, {KEY_PAGEDOWN, 121},
    {KEY_F1, 122}, {KEY_LEFT, 123}, {KEY_RIGHT, 124}, {KEY_DOWN, 125}, {KEY_UP, 126},
    // Keys of a PC keyboard in the places of the other keyboard's: Pause where
    // F15 is, Print Screen and Scroll Lock where F13 and F14 are.
    {KEY_PAUSE, 113}, {KEY_SYSRQ, 105}, {KEY_SCROLLLOCK, 107},
};

// Marks an empty slot. Zero can't serve, since it is the key code of A.
constexpr uint16_t NONE = 0xFFFF;

constexpr std::array<uint16_t, 256> EVDEV_TABLE = [] {
    std::array<uint16_t, 256> t{};
    t.fill(NONE);
    // This runs at compile time, so an evdev code of 256 or more in the list stops the build
    // instead of writing past the table.
    for (auto [evdev, code] : EVDEV) t[evdev] = code;
    return t;
}();

// Qt's named keys (Qt::Key_Escape and on).
constexpr std::pair<uint32_t, uint16_t> QT_NAMED[] = {
    {0x01000000, 53},  {0x01000001, 48},  {0x01000002, 48},  {0x01000003, 51},  {0x01000004, 36},
    {0x01000005, 76},  {0x01000006, 114}, {0x01000007, 117}, {0x01000008, 113}, {0x01000009, 105},
    {0x0100000B, 71},  {0x01000010, 115}, {0x01000011, 119}, {0x01000012, 123}, {0x01000013, 126},
    {0x01000014, 124}, {0x01000015, 125}, {0x01000016, 116}, {0x01000017, 121}, {0x01000020, 56},
    {0x01000021, 59},  {0x01000022, 55},  {0x01000023, 58},  {0x01000024, 57},  {0x01000025, 71},
    {0x01000026, 107}, {0x01000030, 122}, {0x01000031, 120}, {0x01000032, 99},  {0x01000033, 118},
    {0x01000034, 96},  {0x01000035, 97},  {0x01000036, 98},  {0x01000037, 100}, {0x01000038, 101},
    {0x01000039, 109}, {0x0100003A, 103}, {0x0100003B, 111}, {0x01000053, 55},  {0x01000054, 54},
};

// Printable keys by the character a US layout gives, shifted or not.
constexpr std::array<uint16_t, 128> QT_PRINTABLE = [] {
    std::array<uint16_t, 128> t{};
    t.fill(NONE);
    // The position is the key code: A is 0, T is 17. The small x only holds place 10, while the
    // capital X at 7 is a real key, so the test below must stay case-sensitive.
    const char* letters = "ASDFHGZXCVxBQWERYT";  // codes 0-17, x: the section key
    for (int i = 0; letters[i]; ++i)
        if (letters[i] != 'x') t[static_cast<unsigned char>(letters[i])] = static_cast<uint16_t>(i);
    const std::pair<const char*, uint16_t> keys[] = {
        {"1!", 18}, {"2@", 19}, {"3#", 20}, {"4$", 21}, {"6^", 22}, {"5%", 23}, {"=+", 24}, {"9(", 25},
        {"7&", 26}, {"-_", 27}, {"8*", 28}, {"0)", 29}, {"]}", 30}, {"O", 31},  {"U", 32},  {"[{", 33},
        {"I", 34},  {"P", 35},  {"L", 37},  {"J", 38},  {"'\"", 39}, {"K", 40}, {";:", 41}, {"\\|", 42},
        {",<", 43}, {"/?", 44}, {"N", 45},  {"M", 46},  {".>", 47}, {" ", 49},  {"`~", 50},
    };
    // Both characters of a string name one key: "1!" puts 18 at '1' and at '!'.
    for (auto [chars, code] : keys)
        for (int i = 0; chars[i]; ++i) t[static_cast<unsigned char>(chars[i])] = code;
    return t;
}();

// On the keypad.
constexpr std::pair<char, uint16_t> QT_KEYPAD[] = {
    {'.', 65}, {'*', 67}, {'+', 69}, {'/', 75}, {'-', 78}, {'=', 81}, {'0', 82}, {'1', 83}, {'2', 84},
    {'3', 85}, {'4', 86}, {'5', 87}, {'6', 88}, {'7', 89}, {'8', 91}, {'9', 92},
};

std::optional<uint16_t> found(uint16_t code) {
    if (code == NONE) return std::nullopt;
    return code;
}

}  // namespace

std::optional<uint16_t> fromEvdev(uint32_t evdev) {
    return evdev < EVDEV_TABLE.size() ? found(EVDEV_TABLE[evdev]) : std::nullopt;
}

std::optional<uint16_t> fromQtKey(uint32_t qtKey, bool keypad) {
    if (qtKey < QT_PRINTABLE.size()) {
        // The keypad goes first because its characters are in the printable table too: '5' gives
        // 87 with keypad set and 23 without.
        if (keypad)
            for (auto [c, code] : QT_KEYPAD)
                if (static_cast<uint32_t>(c) == qtKey) return code;
        return found(QT_PRINTABLE[qtKey]);
    }
    for (auto [key, code] : QT_NAMED)
        if (key == qtKey) return code;
    return std::nullopt;
}

std::optional<uint16_t> keyCode(uint32_t nativeScanCode, uint32_t qtKey, bool keypad) {
    // The bound keeps the subtraction from wrapping. Scan code 38 is evdev 30, KEY_A, and gives 0;
    // the test asks whether there is a value, so that 0 isn't taken for a failure.
    if (nativeScanCode > 8)
        if (auto code = fromEvdev(nativeScanCode - 8)) return code;
    return fromQtKey(qtKey, keypad);
}

char chordKey(uint32_t qtKey) {
    if (qtKey >= 'A' && qtKey <= 'Z') return static_cast<char>(qtKey - 'A' + 'a');
    if (qtKey == '.' || qtKey == '>') return '.';
    if (qtKey == ',' || qtKey == '<') return ',';
    return 0;
}

KeyModifiers modifiers(HostModifiers held, uint32_t qtKey) {
    KeyModifiers m;
    // Alt stands for Shift in this branch, not for Option: Ctrl+Alt+Shift+O gives command and
    // shift. With '@' chordKey gives 0, and the keys held are taken one by one below.
    if (held.control && held.shift && chordKey(qtKey)) {
        m.insert(KeyModifiers::command);
        if (held.alt) m.insert(KeyModifiers::shift);
    } else {
        if (held.shift) m.insert(KeyModifiers::shift);
        if (held.control) m.insert(KeyModifiers::control);
        if (held.alt) m.insert(KeyModifiers::option);
    }
    if (held.super) m.insert(KeyModifiers::command);
    return m;
}

std::string commandName() { return "Ctrl+Shift"; }

std::string commandChord(std::string_view key, bool shift) {
    std::string text = shift ? "Ctrl+Alt+Shift+" : "Ctrl+Shift+";
    // Only a to z are raised, whatever the locale; "." and "," pass as they are.
    for (char c : key) text.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    return text;
}

}  // namespace qze::kit::LinuxKeyCodes
