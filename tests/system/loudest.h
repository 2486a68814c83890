// The loudest sample a machine makes while it runs, heard through the flat
// interface at 48 kHz.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "system/qze.h"

namespace qze::emu::test {

inline float loudest(QzeHandle* h, uint64_t cycles_per_step, int steps) {
    std::vector<float> out(2 * 48'000);
    float peak = 0;
    for (int s = 0; s < steps; ++s) {
        qze_run(h, cycles_per_step);
        const size_t n = qze_take_samples(h, out.data(), 48'000);
        for (size_t i = 0; i < 2 * n; ++i) peak = std::max(peak, std::abs(out[i]));
    }
    return peak;
}

}  // namespace qze::emu::test
