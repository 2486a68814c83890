// Which Command chords reach the machine as Control-letter chords, and with
// which letter. Here Command is Ctrl+Shift and Shift-Command Ctrl+Alt+Shift
// (LinuxKeyCodes), so plain Ctrl with any letter is always the machine's; the
// map lets Ctrl+Shift chords type Control letters too (Ctrl+Shift+Z as
// Control-Z), each with its on/off switch and target letter. The application
// keeps the reserved chords below for its menus; the menus and the settings
// window use the same list. Main thread only.
#pragma once

#include <optional>
#include <set>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "QZEKit/KeyMap.h"
#include "QZEKit/Settings.h"

namespace qze::kit {

struct CommandChord {
    char letter;  // a to z
    bool shift;

    explicit CommandChord(char letter, bool shift = false);

    // "c", "shift-z": the key of its stored entry.
    std::string id() const;
    // As the user sees it: "Ctrl+Shift+C", "Ctrl+Alt+Shift+Z".
    std::string description() const;

    friend auto operator<=>(const CommandChord&, const CommandChord&) = default;
};

// A row of the chords the application keeps, as shown to the user.
struct AppShortcut {
    std::string keys;
    std::string action;
};

struct CommandKeyMap {
    bool on = true;
    std::set<CommandChord> enabled;
    std::map<CommandChord, char> targets;

    static constexpr const char* onKey = "commandKeys.on";
    static constexpr const char* mapKey = "commandKeys";

    static const std::string& letters();
    static const std::set<CommandChord>& reserved();
    static const std::vector<CommandChord>& chords();  // the 20 assignable ones, in order
    static const std::set<CommandChord>& defaultEnabled();
    static char defaultTarget(const CommandChord& chord);
    static const CommandKeyMap& standard();
    static const std::vector<AppShortcut>& appShortcuts();

    CommandKeyMap();

    static bool isAssignable(const CommandChord& chord);
    bool isEnabled(const CommandChord& chord) const { return enabled.count(chord) != 0; }
    char target(const CommandChord& chord) const;
    // False, changing nothing, for a chord that is not assignable.
    bool setEnabled(const CommandChord& chord, bool on);
    // False for a chord that is not assignable or a character that is not a letter.
    bool setTarget(char character, const CommandChord& chord);

    // The letter a chord types on the machine; none when the map is off or
    // the chord is not assignable and enabled.
    std::optional<char> machineLetter(const CommandChord& chord) const;
    // The same for a host key event: its text without modifiers, and its
    // modifiers (only Command, and Shift, may be held).
    std::optional<char> machineLetter(const std::optional<std::string>& characters, KeyModifiers modifiers) const;

    static CommandKeyMap load(const Settings& store);
    void save(Settings& store) const;
    // The letter of a stored key ("c", "shift-z"): a to z, lower case only.
    static std::optional<char> letter(std::string_view key);

    friend bool operator==(const CommandKeyMap&, const CommandKeyMap&) = default;
};

}  // namespace qze::kit
