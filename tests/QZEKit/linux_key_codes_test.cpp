/*
 * Checks how Linux key events become the key codes that KeyMap uses, and how host modifiers become
 * the machine's modifiers. A key can be known by its evdev code, by a scan code or by its Qt key;
 * the scan code is tried first and the Qt key is the fallback. The tests compare these ways with
 * one another, so that a key means the same whichever of them the host supplies. Key code 0 is the
 * letter A, so a missing key is an empty optional, not 0.
 */
#include "QZEKit/LinuxKeyCodes.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <set>

#include "QZEKit/KeyMap.h"

namespace qze::kit {
namespace {

// One row per host key: its evdev code, its Qt key (and whether on the
// keypad), and the key code the tables use.
struct Row {
    uint32_t evdev;
    uint32_t qt;
    bool keypad;
    uint16_t code;
};
// KEY_1 stands here twice because Qt names the character typed: '1' and '!' come from one key and
// must both give 18. The keypad flag separates keys that share a character, so '7' with it is 89,
// not the 26 of the digit row.
const Row ROWS[] = {
    {KEY_A, 'A', false, 0},           {KEY_Z, 'Z', false, 6},           {KEY_Q, 'Q', false, 12},
    {KEY_M, 'M', false, 46},          {KEY_1, '1', false, 18},          {KEY_1, '!', false, 18},
    {KEY_0, '0', false, 29},          {KEY_MINUS, '_', false, 27},      {KEY_GRAVE, '~', false, 50},
    {KEY_APOSTROPHE, '"', false, 39}, {KEY_BACKSLASH, '|', false, 42},  {KEY_SPACE, ' ', false, 49},
    {KEY_ENTER, 0x01000004, false, 36}, {KEY_KPENTER, 0x01000005, false, 76}, {KEY_ESC, 0x01000000, false, 53},
    {KEY_BACKSPACE, 0x01000003, false, 51}, {KEY_TAB, 0x01000001, false, 48}, {KEY_DELETE, 0x01000007, false, 117},
    {KEY_INSERT, 0x01000006, false, 114}, {KEY_PAUSE, 0x01000008, false, 113}, {KEY_UP, 0x01000013, false, 126},
    {KEY_LEFT, 0x01000012, false, 123}, {KEY_PAGEDOWN, 0x01000017, false, 121}, {KEY_F1, 0x01000030, false, 122},
    {KEY_F12, 0x0100003B, false, 111}, {KEY_NUMLOCK, 0x01000025, false, 71}, {KEY_KP7, '7', true, 89},
    {KEY_KPDOT, '.', true, 65},       {KEY_KPASTERISK, '*', true, 67},  {KEY_LEFTSHIFT, 0x01000020, false, 56},
    {KEY_LEFTCTRL, 0x01000021, false, 59}, {KEY_LEFTALT, 0x01000023, false, 58}, {KEY_LEFTMETA, 0x01000053, false, 55},
    {KEY_RIGHTMETA, 0x01000054, false, 54}, {KEY_CAPSLOCK, 0x01000024, false, 57},
};

TEST(LinuxKeyCodes, EvdevAndQtKeysAgree) {
    for (const Row& r : ROWS) {
        EXPECT_EQ(LinuxKeyCodes::fromEvdev(r.evdev), r.code) << "evdev " << r.evdev;
        EXPECT_EQ(LinuxKeyCodes::fromQtKey(r.qt, r.keypad), r.code) << "qt " << std::hex << r.qt;
        // The Qt key is 0 here and the scan code is 0 in the next check, so each result can come
        // from one source alone. KEY_A, evdev 30, arrives as scan code 38.
        EXPECT_EQ(LinuxKeyCodes::keyCode(r.evdev + 8, 0, false), r.code) << "scan codes are evdev + 8";
        EXPECT_EQ(LinuxKeyCodes::keyCode(0, r.qt, r.keypad), r.code) << "no scan code: the Qt key";
    }
}

// Without a scan code a printable character names its key as a US layout
// places it: every entry of that table against the key that types it.
TEST(LinuxKeyCodes, EveryCharacterWithoutAScanCodeIsTheKeyThatTypesIt) {
    struct Key {
        uint32_t evdev;
        const char* chars;  // unshifted, then shifted
    };
    // Letters have one character because their Qt keys are capitals with or without Shift.
    const Key US[] = {
        {KEY_A, "A"}, {KEY_B, "B"}, {KEY_C, "C"}, {KEY_D, "D"}, {KEY_E, "E"}, {KEY_F, "F"}, {KEY_G, "G"},
        {KEY_H, "H"}, {KEY_I, "I"}, {KEY_J, "J"}, {KEY_K, "K"}, {KEY_L, "L"}, {KEY_M, "M"}, {KEY_N, "N"},
        {KEY_O, "O"}, {KEY_P, "P"}, {KEY_Q, "Q"}, {KEY_R, "R"}, {KEY_S, "S"}, {KEY_T, "T"}, {KEY_U, "U"},
        {KEY_V, "V"}, {KEY_W, "W"}, {KEY_X, "X"}, {KEY_Y, "Y"}, {KEY_Z, "Z"},
        {KEY_1, "1!"}, {KEY_2, "2@"}, {KEY_3, "3#"}, {KEY_4, "4$"}, {KEY_5, "5%"}, {KEY_6, "6^"},
        {KEY_7, "7&"}, {KEY_8, "8*"}, {KEY_9, "9("}, {KEY_0, "0)"}, {KEY_MINUS, "-_"}, {KEY_EQUAL, "=+"},
        {KEY_LEFTBRACE, "[{"}, {KEY_RIGHTBRACE, "]}"}, {KEY_BACKSLASH, "\\|"}, {KEY_SEMICOLON, ";:"},
        {KEY_APOSTROPHE, "'\""}, {KEY_GRAVE, "`~"}, {KEY_COMMA, ",<"}, {KEY_DOT, ".>"}, {KEY_SLASH, "/?"},
        {KEY_SPACE, " "},
    };
    // Entries start empty and stay so for characters that no key below types, such as control
    // codes and small letters; the loop over all 128 then demands no key for those. '1' and '!'
    // both get the code of KEY_1.
    std::optional<uint16_t> expected[128];
    for (const Key& k : US)
        for (const char* c = k.chars; *c; ++c)
            expected[static_cast<unsigned char>(*c)] = LinuxKeyCodes::fromEvdev(k.evdev);
    for (uint32_t c = 0; c < 128; ++c)
        EXPECT_EQ(LinuxKeyCodes::keyCode(0, c, false), expected[c]) << "character " << c << " '" << char(c) << "'";

    const Key KEYPAD[] = {
        {KEY_KP0, "0"}, {KEY_KP1, "1"}, {KEY_KP2, "2"}, {KEY_KP3, "3"}, {KEY_KP4, "4"}, {KEY_KP5, "5"},
        {KEY_KP6, "6"}, {KEY_KP7, "7"}, {KEY_KP8, "8"}, {KEY_KP9, "9"}, {KEY_KPDOT, "."}, {KEY_KPASTERISK, "*"},
        {KEY_KPPLUS, "+"}, {KEY_KPMINUS, "-"}, {KEY_KPSLASH, "/"}, {KEY_KPEQUAL, "="},
    };
    // The same characters as on the main keys, now with the keypad flag, must lead to the keypad's
    // own codes.
    for (const Key& k : KEYPAD)
        EXPECT_EQ(LinuxKeyCodes::keyCode(0, static_cast<unsigned char>(k.chars[0]), true),
                  LinuxKeyCodes::fromEvdev(k.evdev))
            << "keypad '" << k.chars << "'";
}

TEST(LinuxKeyCodes, EveryKeyOfTheMapIsReachable) {
    // A PC keyboard reaches every usage of the key map.
    std::set<int> usages;
    // Codes that lead nowhere are skipped and a set drops repeats, such as two evdev codes for one
    // key. A set as large as the map's table therefore means that no usage was missed.
    for (uint32_t evdev = 0; evdev < 256; ++evdev)
        if (auto code = LinuxKeyCodes::fromEvdev(evdev))
            if (auto usage = KeyMap::usage(*code)) usages.insert(*usage);
    EXPECT_EQ(usages.size(), static_cast<size_t>(KeyMap::table.size()));
}

TEST(LinuxKeyCodes, UnknownKeys) {
    EXPECT_FALSE(LinuxKeyCodes::fromEvdev(KEY_RESERVED));
    EXPECT_FALSE(LinuxKeyCodes::fromEvdev(KEY_MUTE));
    EXPECT_FALSE(LinuxKeyCodes::fromEvdev(100'000));
    EXPECT_FALSE(LinuxKeyCodes::fromQtKey('a', false)) << "Qt keys of letters are capitals";
    EXPECT_FALSE(LinuxKeyCodes::fromQtKey(0x01000055, false)) << "Menu";
    // Scan code 8 is evdev 0, KEY_RESERVED, and the Qt key is unknown too, so neither source gives
    // a key.
    EXPECT_FALSE(LinuxKeyCodes::keyCode(8, 0x01FFFFFF, false));
    // The 0 expected here is a found key, A, and not a missing one.
    EXPECT_EQ(LinuxKeyCodes::keyCode(KEY_MUTE + 8, 'A', false), 0) << "an unknown scan code falls back";
}

TEST(LinuxKeyCodes, CtrlShiftStandsForCommandOnlyWithChordKeys) {
    using H = LinuxKeyCodes::HostModifiers;
    // Short names for the machine's side; H holds the modifiers as the host reports them.
    const KeyModifiers SHIFT = KeyModifiers::shift, CTRL = KeyModifiers::control, OPT = KeyModifiers::option,
                       CMD = KeyModifiers::command;
    struct Case {
        H held;
        uint32_t qtKey;
        KeyModifiers expected;
    };
    // Ctrl and Shift together turn into Command when the key is a chord key, and both are used up
    // by it. Shift can then no longer be told apart, so Alt stands for it: Ctrl+Alt+Shift+Z gives
    // Command and Shift. With other keys, such as '@' or an arrow, the modifiers pass through
    // unchanged. The designated initializers must keep the order in which the struct declares its
    // members.
    const Case cases[] = {
        {{.control = true}, 'C', CTRL},                                   // every Ctrl letter is the machine's
        {{.shift = true, .control = true}, 'C', CMD},                     // Command-C
        {{.shift = true, .control = true, .alt = true}, 'Z', CMD | SHIFT},  // Shift-Command-Z
        {{.shift = true, .control = true}, '>', CMD},                     // Command-. as Shift gives it
        {{.shift = true, .control = true}, ',', CMD},
        {{.shift = true, .control = true}, '@', CTRL | SHIFT},            // Control-@ stays the machine's
        {{.shift = true, .control = true}, '_', CTRL | SHIFT},
        {{.shift = true, .control = true}, 0x01000013, CTRL | SHIFT},     // an arrow
        {{.control = true, .alt = true}, 'C', CTRL | OPT},
        {{.shift = true, .alt = true}, 'C', SHIFT | OPT},
        {{.shift = true}, 'A', SHIFT},
        {{.super = true}, 'C', CMD},
        {{}, 'A', KeyModifiers{}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LinuxKeyCodes::modifiers(c.held, c.qtKey), c.expected)
            << std::hex << c.qtKey << " shift " << c.held.shift << " ctrl " << c.held.control << " alt " << c.held.alt;

    // The text shown to the user follows the same rule as modifiers(): the second argument asks
    // for Shift with Command, which appears as Alt. Letters are shown as capitals.
    EXPECT_EQ(LinuxKeyCodes::commandChord("s", false), "Ctrl+Shift+S");
    EXPECT_EQ(LinuxKeyCodes::commandChord("o", true), "Ctrl+Alt+Shift+O");
    EXPECT_EQ(LinuxKeyCodes::commandChord(".", false), "Ctrl+Shift+.");
    EXPECT_EQ(LinuxKeyCodes::commandName(), "Ctrl+Shift");
}

}  // namespace
}  // namespace qze::kit
