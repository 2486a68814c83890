// The qzap type: the QZ-AP coprocessor module with the clock its hz= gives.
#include <algorithm>
#include <memory>
#include <string>

#include "cards/Qzap.h"
#include "system/builtin_devices.h"
#include "system/module_line.h"

namespace qze::emu {

namespace {

// 1 to 9 decimal digits, not zero, no faster than the master tick.
bool read_hz(const std::string& text, u64& hz) {
    // Nine digits are at most 999,999,999, so stoull can't overflow, and with digits only it can't
    // throw.
    if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), [](char c) {
            return c >= '0' && c <= '9';
        }))
        return false;
    hz = std::stoull(text);
    // Compares by multiplying instead of dividing, so no rounding lets a slightly too fast clock
    // through. The text "0" fails here, which keeps clock_of from dividing by zero.
    return hz != 0 && timebase::MASTER_DEN * hz <= timebase::MASTER_NUM;
}

timebase::ClockDomain clock_of(u64 hz) {
    // The cycle length in master ticks is MASTER_NUM / (MASTER_DEN * hz), kept as an exact
    // fraction in lowest terms. A clock at a quarter of the master rate comes out as 4/1.
    u64 per_second = timebase::MASTER_DEN * hz;
    u64 g = static_cast<u64>(timebase::gcd128(timebase::MASTER_NUM, per_second));
    return timebase::rational(timebase::MASTER_NUM / g, per_second / g);
}

Built build_qzap(BuildContext& ctx, DeviceLine& line, std::string& error) {
    error = module_block_error(ctx, line);
    if (!error.empty()) return {};
    timebase::ClockDomain clock = Qzap::DEFAULT_CLOCK;
    // Every option is checked in line order and the last hz= decides; without one the default
    // clock stays. engine=hle is accepted and changes nothing.
    for (const auto& [key, value] : line.option_list) {
        if (key == "engine" && value != "hle") {
            error = "qzap: engine= wants hle";
            return {};
        }
        if (key == "hz") {
            u64 hz = 0;
            if (!read_hz(value, hz)) {
                error = "qzap: hz= wants its clock's rate in Hz, no faster than the master tick";
                return {};
            }
            clock = clock_of(hz);
        }
    }
    return Built{std::make_unique<Qzap>(clock), nullptr};
}

}  // namespace

void register_qzap_devices(DeviceRegistry& registry) {
    DeviceType t;
    t.keyword = "qzap";
    t.form = DeviceType::RANGE;
    t.one_per_machine = true;
    t.options = {{"engine", ""}, {"hz", ""}};
    t.factory = build_qzap;
    registry.add(std::move(t));
}

}  // namespace qze::emu
