/*
 * Decides which letter, if any, a Command chord types on the machine, and carries the user's
 * choices to and from the settings. The fixed tables are built on first use; the reserved chords
 * shape the assignable list, and that list and the defaults fill a new map. A key event is
 * narrowed to a chord, which must then pass the master switch, the assignable test and its own
 * switch before its target is looked up. Loading lays stored entries over a default map, and
 * saving writes just the differences from it.
 */
#include "QZEKit/CommandKeyMap.h"

#include "QZEKit/LinuxKeyCodes.h"
#include "QZEKit/Text.h"

namespace qze::kit {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool isLetter(char c) { return c >= 'a' && c <= 'z'; }

std::set<CommandChord> chordsOf(std::string_view letters, bool shift) {
    std::set<CommandChord> set;
    for (char c : letters) set.insert(CommandChord(c, shift));
    return set;
}

}  // namespace

CommandChord::CommandChord(char letter, bool shift) : letter(lower(letter)), shift(shift) {}

// load() and letter() both parse the "shift-" prefix, so its spelling has to match in all three
// places.
std::string CommandChord::id() const {
    std::string text = shift ? "shift-" : "";
    text.push_back(letter);
    return text;
}

std::string CommandChord::description() const { return LinuxKeyCodes::commandChord(std::string(1, letter), shift); }

const std::string& CommandKeyMap::letters() {
    static const std::string all = "abcdefghijklmnopqrstuvwxyz";
    return all;
}

const std::set<CommandChord>& CommandKeyMap::reserved() {
    static const std::set<CommandChord> set = [] {
        std::set<CommandChord> s = chordsOf("soeqwhm", false);
        s.merge(chordsOf("oprsjtdfk", true));
        return s;
    }();
    return set;
}

// Of the 26 plain letters reserved() takes seven, leaving 19, and Shift-Z makes 20. save() walks
// this list, so a chord missing here would not be stored.
const std::vector<CommandChord>& CommandKeyMap::chords() {
    static const std::vector<CommandChord> list = [] {
        std::vector<CommandChord> l;
        for (char c : letters())
            if (!reserved().count(CommandChord(c))) l.emplace_back(c);
        l.emplace_back('z', true);
        return l;
    }();
    return list;
}

const std::set<CommandChord>& CommandKeyMap::defaultEnabled() {
    static const std::set<CommandChord> set = [] {
        std::set<CommandChord> s = chordsOf("zyxcvafn", false);
        s.insert(CommandChord('z', true));
        return s;
    }();
    return set;
}

char CommandKeyMap::defaultTarget(const CommandChord& chord) {
    return chord == CommandChord('z', true) ? 'y' : chord.letter;
}

CommandKeyMap::CommandKeyMap() : enabled(defaultEnabled()) {
    // With every target filled in, a letter changed and then set back compares equal to standard()
    // again.
    for (const CommandChord& chord : chords()) targets.emplace(chord, defaultTarget(chord));
}

const CommandKeyMap& CommandKeyMap::standard() {
    static const CommandKeyMap map;
    return map;
}

const std::vector<AppShortcut>& CommandKeyMap::appShortcuts() {
    static const std::vector<AppShortcut> rows = [] {
        struct Row {
            const char* key;
            const char* action;
        };
        const Row kept[] = {{"s", "Save SD Card"}, {"o", "Insert SD Card\u2026"}, {"e", "Eject SD Card"},
                            {".", "Break"},        {",", "Settings\u2026"},      {"q", "Quit"},
                            {"w", "Close"},        {"h", "Hide"},                {"m", "Minimize"}};
        std::vector<AppShortcut> all;
        for (const Row& row : kept) all.push_back({LinuxKeyCodes::commandChord(row.key, false), row.action});
        all.push_back({LinuxKeyCodes::commandChord("", true) + " others",
                       "the app's menus (" + LinuxKeyCodes::commandChord("o", true) + ", P, R, S, J, T, D, F, K)"});
        return all;
    }();
    return rows;
}

bool CommandKeyMap::isAssignable(const CommandChord& chord) {
    // Shift-Z is the one shifted chord let through, so the shifted half of reserved() plays no
    // part here.
    if (chord.shift) return chord == CommandChord('z', true);
    return isLetter(chord.letter) && !reserved().count(chord);
}

char CommandKeyMap::target(const CommandChord& chord) const {
    auto it = targets.find(chord);
    return it != targets.end() ? it->second : defaultTarget(chord);
}

// The target is left alone, so a chord switched off and on again keeps its letter.
bool CommandKeyMap::setEnabled(const CommandChord& chord, bool isOn) {
    if (!isAssignable(chord)) return false;
    if (isOn)
        enabled.insert(chord);
    else
        enabled.erase(chord);
    return true;
}

bool CommandKeyMap::setTarget(char character, const CommandChord& chord) {
    char c = lower(character);
    if (!isAssignable(chord) || !isLetter(c)) return false;
    targets[chord] = c;
    return true;
}

std::optional<char> CommandKeyMap::machineLetter(const CommandChord& chord) const {
    // The enabled set is public and could hold a reserved chord, so being in it is not enough.
    if (!on || !isAssignable(chord) || !isEnabled(chord)) return std::nullopt;
    return target(chord);
}

std::optional<char> CommandKeyMap::machineLetter(const std::optional<std::string>& characters,
                                                 KeyModifiers modifiers) const {
    KeyModifiers others = modifiers;
    others.remove(KeyModifiers::shift);
    if (others != KeyModifiers::command || !characters) return std::nullopt;
    std::u32string lowered = lowerCased(decodeUtf8(*characters));
    // The range test must come before the narrowing cast: U+0161 cut to one byte would be 0x61 and
    // pass as "a".
    if (lowered.size() != 1 || lowered[0] > 0x7F || !isLetter(static_cast<char>(lowered[0]))) return std::nullopt;
    return machineLetter(CommandChord(static_cast<char>(lowered[0]), modifiers.contains(KeyModifiers::shift)));
}

std::optional<char> CommandKeyMap::letter(std::string_view key) {
    if (key.substr(0, 6) == "shift-") key.remove_prefix(6);
    if (key.size() != 1 || !isLetter(key[0])) return std::nullopt;
    return key[0];
}

CommandKeyMap CommandKeyMap::load(const Settings& store) {
    CommandKeyMap map;
    // An absent key leaves the map on, while a key present without a readable bool turns it off.
    if (store.contains(onKey)) map.on = store.boolValue(onKey).value_or(false);
    for (const auto& [key, value] : store.stringMap(mapKey).value_or(StringMap{})) {
        std::optional<char> c = letter(key);
        if (!c) continue;
        CommandChord chord(*c, key.substr(0, 6) == "shift-");
        if (!isAssignable(chord)) continue;
        std::string_view rest = value;
        bool off = !rest.empty() && rest[0] == '!';
        if (off) rest.remove_prefix(1);
        // "!x" means off with target x, and a lone "!" means off with the default target. A first
        // character that is no letter is refused by setTarget(), yet the switch below still
        // applies.
        if (!rest.empty()) map.setTarget(rest[0], chord);
        map.setEnabled(chord, !off);
    }
    return map;
}

void CommandKeyMap::save(Settings& store) const {
    store.setBool(onKey, on);
    StringMap entries;
    for (const CommandChord& chord : chords()) {
        bool isOn = isEnabled(chord);
        char t = target(chord);
        // A chord at its defaults gets no entry, so changing the defaults also changes it for
        // users with saved settings. With C switched off the entry is "c" = "!c"; with B switched
        // on it is "b" = "b".
        if (isOn == (defaultEnabled().count(chord) != 0) && t == defaultTarget(chord)) continue;
        std::string value = isOn ? "" : "!";
        value.push_back(t);
        entries[chord.id()] = value;
    }
    store.setStringMap(mapKey, entries);
}

}  // namespace qze::kit
