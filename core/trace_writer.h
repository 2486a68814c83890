// The text bus trace: one line per bus cycle, for reading with a pager or
// comparing two runs with diff.
#pragma once

#include <cstdio>
#include <string_view>

#include "core/decoder.h"
#include "core/device.h"
#include "core/types.h"

namespace qze::emu {

class BusTrace final : public CycleObserver {
public:
    static constexpr int FORMAT_VERSION = 1;

    // Writes the version line and one comment line per line of header.
    BusTrace(std::FILE* file, const Decoder::LastCycle* last_cycle, std::string_view header);

    void on_cycle(const BusCycle& cycle) override;

    std::FILE* file;  // not owned; the owner detaches the trace before closing it
    const Decoder::LastCycle* last_cycle;
    bool enabled = true;
    u64 count = 0;
};

}  // namespace qze::emu
