// A small set of flags in one byte, shared by the records that are bit sets
// (panel keys, keyboard lights, joystick lines, host modifiers).
#pragma once

#include <cstdint>
#include <functional>

namespace qze::kit {

template <typename Self>
struct OptionSet {
    uint8_t rawValue = 0;

    constexpr OptionSet() = default;
    constexpr explicit OptionSet(uint8_t raw) : rawValue(raw) {}

    constexpr bool empty() const { return rawValue == 0; }
    constexpr bool contains(Self other) const { return (rawValue & other.rawValue) == other.rawValue; }
    constexpr void insert(Self other) { rawValue |= other.rawValue; }
    constexpr void remove(Self other) { rawValue &= static_cast<uint8_t>(~other.rawValue); }

    friend constexpr Self operator|(Self a, Self b) { return Self(static_cast<uint8_t>(a.rawValue | b.rawValue)); }
    friend constexpr Self operator&(Self a, Self b) { return Self(static_cast<uint8_t>(a.rawValue & b.rawValue)); }
    friend constexpr bool operator==(Self a, Self b) { return a.rawValue == b.rawValue; }
};

template <typename Set>
struct OptionSetHash {
    size_t operator()(Set s) const { return std::hash<uint8_t>()(s.rawValue); }
};

}  // namespace qze::kit
