// A processor clock's rate as the description gives it: a fraction of whole
// numbers, so that hz=1/2 runs half a cycle a second and hz=3/2 one and a
// half, not the whole Hz below them. And the text a rate is shown in.
//
// Plain values; header-only, so that qze-term shares them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace qze::kit {

struct ClockRate {
    uint64_t num = 0;
    uint64_t den = 1;

    constexpr ClockRate() = default;
    // Whole Hz, as speeds and forced rates are given.
    constexpr ClockRate(uint64_t hz) : num(hz) {}
    constexpr ClockRate(uint64_t n, uint64_t d) : num(n), den(d) {}

    double hz() const { return den ? static_cast<double>(num) / static_cast<double>(den) : 0; }
    // Equal as fractions: 2/4 is 1/2.
    bool operator==(const ClockRate& other) const {
        __extension__ typedef unsigned __int128 wide;
        return (num == other.num && den == other.den) ||
               static_cast<wide>(num) * other.den == static_cast<wide>(other.num) * den;
    }
};

// Hz below a kilohertz, kHz below a megahertz, MHz from there, each with two
// decimals: a board at 2 Hz reads 2.00 Hz, not 0.00 MHz. The unit follows
// the rounded figure, so 999,999 Hz reads 1.00 MHz rather than 1000.00 kHz.
inline std::string rateText(double hz) {
    const char* unit = "Hz";
    double shown = hz;
    if (hz >= 999'995) {
        unit = "MHz";
        shown = hz / 1e6;
    } else if (hz >= 999.995) {
        unit = "kHz";
        shown = hz / 1e3;
    }
    char text[48];
    std::snprintf(text, sizeof text, "%.2f %s", shown, unit);
    return text;
}

}  // namespace qze::kit
