/*
 * Merges joystick keys and controller lines into one state per port. Key events edit keyBits_ and
 * setPad replaces padBits_; changes to either go through flush, which compares the merged bits
 * with sent_. The set held_ records which key codes were taken, so that releases match presses and
 * repeats are recognised.
 */
#include "QZEKit/Joysticks.h"

#include "QZEKit/Fatal.h"

namespace qze::kit {

std::optional<StickKeys::Entry> StickKeys::entry(uint16_t keyCode) {
    for (const Entry& e : table)
        if (e.keyCode == keyCode) return e;
    return std::nullopt;
}

size_t Joysticks::index(int port) {
    // Checked before the port becomes an array index; a value other than 0 or 1 ends the program.
    if (port != 0 && port != 1) fatalError("a joystick port other than 0 or 1");
    return static_cast<size_t>(port);
}

void Joysticks::flush() {
    for (int port = 0; port < 2; ++port) {
        StickBits combined = bits(port);
        if (combined == sent_[static_cast<size_t>(port)]) continue;
        // Recorded before the call, so a send_ that leads back into flush finds this port up to
        // date and doesn't send it again.
        sent_[static_cast<size_t>(port)] = combined;
        send_(port, combined);
    }
}

void Joysticks::setKeysOn(bool on) {
    keysOn_ = on;
    if (!on) reset();
}

void Joysticks::reset() {
    // Emptied along with the bits, so a later keyUp for a key that was still physically down
    // returns false and changes nothing.
    held_.clear();
    keyBits_ = {};
    flush();
}

bool Joysticks::keyDown(uint16_t keyCode, bool modified) {
    if (!keysOn_) return false;
    std::optional<StickKeys::Entry> e = StickKeys::entry(keyCode);
    if (!e) return false;
    // A key already taken stays the joystick's even if a modifier joins in: with Space held, a
    // modified repeat returns true and sends nothing.
    bool wasHeld = held_.count(keyCode) != 0;
    // A repeat is swallowed; a first press with a modifier is the keyboard's.
    if (modified || wasHeld) return wasHeld;
    held_.insert(keyCode);
    keyBits_[index(e->port)].insert(e->line);
    flush();
    return true;
}

bool Joysticks::keyUp(uint16_t keyCode) {
    if (!held_.erase(keyCode)) return false;
    std::optional<StickKeys::Entry> e = StickKeys::entry(keyCode);
    // The entry always has a value here, because keyDown puts only codes found in the table into
    // held_.
    keyBits_[index(e->port)].remove(e->line);
    flush();
    return true;
}

bool Joysticks::leftShift(bool down) {
    if (!keysOn_) return false;
    return down ? keyDown(StickKeys::leftShiftKeyCode, false) : keyUp(StickKeys::leftShiftKeyCode);
}

void Joysticks::setPad(int port, StickBits lines) {
    padBits_[index(port)] = lines;
    flush();
}

// Either source keeps a line on: letting go of Space while the pad on port 0 holds its button
// leaves the result unchanged, so flush sends nothing.
StickBits Joysticks::bits(int port) const { return keyBits_[index(port)] | padBits_[index(port)]; }

StickBits Joysticks::stickBits(bool up, bool down, bool left, bool right, bool button, double x, double y) {
    StickBits lines;
    // Positive y is up, and the comparisons are strict, so a deflection of exactly 0.5 gives no
    // direction. With x at 0.7 and y at -0.6 the result is down and right. Opposite lines aren't
    // cancelled: left with x at 0.7 sets both.
    if (up || y > threshold) lines.insert(StickBits::up);
    if (down || y < -threshold) lines.insert(StickBits::down);
    if (left || x < -threshold) lines.insert(StickBits::left);
    if (right || x > threshold) lines.insert(StickBits::right);
    if (button) lines.insert(StickBits::button);
    return lines;
}

std::string Joysticks::describe(StickBits lines) {
    static const std::pair<StickBits, const char*> names[] = {{StickBits::up, "up"},
                                                               {StickBits::down, "down"},
                                                               {StickBits::left, "left"},
                                                               {StickBits::right, "right"},
                                                               {StickBits::button, "fire"}};
    std::string out;
    // The table's order fixes the order of the words, so up, left and button together read "up
    // left fire"; no lines give an empty string.
    for (auto [line, name] : names) {
        if (!lines.contains(line)) continue;
        if (!out.empty()) out += ' ';
        out += name;
    }
    return out;
}

}  // namespace qze::kit
