/*
 * Checks how CommandKeyMap turns a command chord into a letter for the machine, and how a user's
 * changes are kept. A chord yields its target letter only while the map is on and the chord is
 * enabled. Chords outside the assignable set can be neither enabled nor given a target. Saving
 * writes just the differences from the standard map, and loading lays them over that map again,
 * ignoring what it can't use.
 */
#include "QZEKit/CommandKeyMap.h"

#include <gtest/gtest.h>

namespace qze::kit {
namespace {

const KeyModifiers CMD = KeyModifiers::command, SHIFT_CMD = KeyModifiers::command | KeyModifiers::shift;

TEST(CommandKeyMap, ChordSets) {
    std::string assignable;
    // The chord with shift is written as a capital Z, so one string checks both members and order:
    // nineteen plain letters and shift-z, the 20 targets counted below.
    for (const CommandChord& c : CommandKeyMap::chords()) assignable += c.shift ? "Z" : std::string(1, c.letter);
    EXPECT_EQ(assignable, "abcdfgijklnprtuvxyzZ");
    EXPECT_EQ(CommandKeyMap::reserved().size(), 16u);
    EXPECT_EQ(CommandChord('Z', true).id(), "shift-z");
    EXPECT_EQ(CommandChord('c').id(), "c");
    EXPECT_EQ(CommandChord('c').description(), "Ctrl+Shift+C");
    EXPECT_EQ(CommandChord('z', true).description(), "Ctrl+Alt+Shift+Z");
    ASSERT_EQ(CommandKeyMap::appShortcuts().size(), 10u);
    EXPECT_EQ(CommandKeyMap::appShortcuts()[0].keys, "Ctrl+Shift+S");
    EXPECT_EQ(CommandKeyMap::appShortcuts()[3].keys, "Ctrl+Shift+.");
    EXPECT_EQ(CommandKeyMap::appShortcuts()[9].keys, "Ctrl+Alt+Shift+ others");
    EXPECT_EQ(CommandKeyMap::appShortcuts()[9].action, "the app's menus (Ctrl+Alt+Shift+O, P, R, S, J, T, D, F, K)");
    CommandKeyMap fresh;
    EXPECT_EQ(fresh, CommandKeyMap::standard());
    EXPECT_EQ(fresh.targets.size(), 20u);
}

TEST(CommandKeyMap, MachineLetters) {
    CommandKeyMap map;
    struct Case {
        std::optional<std::string> characters;
        KeyModifiers modifiers;
        char letter;  // 0: none
    };
    // Capitals count as their small letters, and shift-z sends y by default. Option or control
    // held as well refuses the chord, as does text that is empty or longer than one character.
    const Case cases[] = {
        {"c", CMD, 'c'},
        {"C", CMD, 'c'},
        {"z", SHIFT_CMD, 'y'},
        {"c", SHIFT_CMD, 0},       // not assignable
        {"b", CMD, 0},             // assignable, off by default
        {"s", CMD, 0},             // the application's
        {"q", CMD, 0},
        {"c", CMD | KeyModifiers::option, 0},
        {"c", CMD | KeyModifiers::control, 0},
        {"c", KeyModifiers::control, 0},
        {std::nullopt, CMD, 0},
        {"", CMD, 0},
        {"cc", CMD, 0},
        {"1", CMD, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(map.machineLetter(c.characters, c.modifiers).value_or(0), c.letter)
            << c.characters.value_or("(none)") << " " << int(c.modifiers.rawValue);

    EXPECT_FALSE(map.setEnabled(CommandChord('s'), true));
    EXPECT_FALSE(map.setEnabled(CommandChord('c', true), true));
    EXPECT_TRUE(map.setEnabled(CommandChord('b'), true));
    EXPECT_EQ(map.machineLetter(std::string("b"), CMD), 'b');
    // A target must be a letter and its chord assignable. The capital K is stored as k, and b
    // still answers because it was enabled above.
    EXPECT_FALSE(map.setTarget('1', CommandChord('b')));
    EXPECT_FALSE(map.setTarget('k', CommandChord('q')));
    EXPECT_TRUE(map.setTarget('K', CommandChord('b')));
    EXPECT_EQ(map.machineLetter(CommandChord('b')), 'k');
    map.on = false;
    EXPECT_FALSE(map.machineLetter(std::string("c"), CMD));
}

TEST(CommandKeyMap, SavesOnlyWhatDiffersFromStandard) {
    MemorySettings store;
    CommandKeyMap::standard().save(store);
    EXPECT_EQ(store.boolValue("commandKeys.on"), true);
    EXPECT_EQ(store.stringMap("commandKeys"), StringMap{});

    CommandKeyMap map;
    map.setEnabled(CommandChord('c'), false);
    map.setTarget('k', CommandChord('b'));
    map.save(store);
    // The "!" marks a chord that is off and the letter after it is the target. Chord b is off by
    // default, yet it is stored because its target changed.
    EXPECT_EQ(store.stringMap("commandKeys"), (StringMap{{"b", "!k"}, {"c", "!c"}}));
    EXPECT_EQ(CommandKeyMap::load(store), map) << "round trip";
}

TEST(CommandKeyMap, LoadSkipsWhatIsNotAnAssignableChord) {
    MemorySettings store;
    EXPECT_EQ(CommandKeyMap::load(store), CommandKeyMap::standard()) << "an empty store: on, standard";
    // Only shift-z changes both state and target here. An empty value leaves g as it was, and q
    // and shift-c are passed over because they aren't assignable.
    store.setStringMap("commandKeys",
                       {{"shift-z", "!y"}, {"C", "!c"}, {"g", ""}, {"q", "q"}, {"shift-c", "c"}, {"xx", "x"},
                        {"v", "\u00E9"}, {"a", "bcd"}});
    store.setBool("commandKeys.on", false);
    CommandKeyMap map = CommandKeyMap::load(store);
    EXPECT_FALSE(map.on);
    EXPECT_FALSE(map.isEnabled(CommandChord('z', true)));
    EXPECT_EQ(map.target(CommandChord('z', true)), 'y');
    EXPECT_TRUE(map.isEnabled(CommandChord('c'))) << "upper-case keys are ignored";
    EXPECT_TRUE(map.isEnabled(CommandChord('g')));
    EXPECT_EQ(map.target(CommandChord('g')), 'g');
    EXPECT_FALSE(map.isEnabled(CommandChord('q')));
    EXPECT_EQ(map.target(CommandChord('v')), 'v') << "a target that is no letter is left";
    EXPECT_EQ(map.target(CommandChord('a')), 'b') << "only the first character counts";

    store.setString("commandKeys", "not a map");
    // With no stored value the map loads as on, so a value of the wrong type has a different
    // result from a missing one.
    store.setString("commandKeys.on", "yes");
    map = CommandKeyMap::load(store);
    EXPECT_EQ(map.enabled, CommandKeyMap::defaultEnabled());
    EXPECT_FALSE(map.on) << "a value that is not a Boolean reads as false";
    // This only takes the letter out of a chord's id: shift-q has one although it isn't
    // assignable.
    EXPECT_EQ(CommandKeyMap::letter("shift-q"), 'q');
    EXPECT_FALSE(CommandKeyMap::letter("Q"));
}

}  // namespace
}  // namespace qze::kit
