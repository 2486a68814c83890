// The machine's two joystick ports, driven at once by keys (when the user
// turns the joystick keys on) and by game controllers. The two sources are
// kept apart per port and a port is sent only when their combination
// changes. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "QZEKit/MachineRecords.h"

namespace qze::kit {

namespace StickKeys {

inline constexpr uint16_t leftShiftKeyCode = 56;

struct Entry {
    uint16_t keyCode;
    int port;
    StickBits line;
};
// Arrows and Space on port 0, W S A D and Left Shift on port 1.
inline constexpr Entry table[] = {
    {126, 0, StickBits::up}, {125, 0, StickBits::down}, {123, 0, StickBits::left}, {124, 0, StickBits::right},
    {49, 0, StickBits::button}, {13, 1, StickBits::up}, {1, 1, StickBits::down}, {0, 1, StickBits::left},
    {2, 1, StickBits::right}, {leftShiftKeyCode, 1, StickBits::button},
};
std::optional<Entry> entry(uint16_t keyCode);

}  // namespace StickKeys

class Joysticks {
public:
    using Send = std::function<void(int port, StickBits lines)>;

    // Thumbstick deflection beyond which an axis counts as a direction.
    static constexpr double threshold = 0.5;

    explicit Joysticks(Send send) : send_(std::move(send)) {}

    bool keysOn() const { return keysOn_; }
    // Off releases every stick key at once.
    void setKeysOn(bool on);
    // Releases the keys; the controllers' lines stay.
    void reset();

    // modified: Command, Control or Option is held. Whether the key is the joysticks'.
    bool keyDown(uint16_t keyCode, bool modified);
    // Whether it was a held stick key.
    bool keyUp(uint16_t keyCode);
    bool leftShift(bool down);
    bool holdsLeftShift() const { return held_.count(StickKeys::leftShiftKeyCode) != 0; }

    void setPad(int port, StickBits lines);
    StickBits bits(int port) const;

    static StickBits stickBits(bool up, bool down, bool left, bool right, bool button, double x, double y);
    static std::string describe(StickBits lines);

private:
    void flush();
    static size_t index(int port);

    bool keysOn_ = false;
    std::array<StickBits, 2> keyBits_{};
    std::array<StickBits, 2> padBits_{};
    std::array<StickBits, 2> sent_{};
    std::set<uint16_t> held_;
    Send send_;
};

}  // namespace qze::kit
