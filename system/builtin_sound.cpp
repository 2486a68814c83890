// The sound type: the sound card with its firmware's store of 2, 4 or 8 MB.
#include <memory>
#include <string>
#include <utility>

#include "cards/SoundCard3.h"
#include "system/builtin_devices.h"

namespace qze::emu {

namespace {

constexpr u32 UNITS_PER_MB = 16;  // of 64 KB

Built build_sound(BuildContext& ctx, DeviceLine& line, std::string& error) {
    u32 mb = 8;
    // Every memsize= is checked and the last one decides; with none the store is 8 MB.
    for (const auto& [key, value] : line.option_list) {
        if (key != "memsize") continue;
        if (value != "2" && value != "4" && value != "8") {
            error = "memsize: want the sound card's store in MB, 2, 4 or 8";
            return {};
        }
        // The accepted values are single digits, so the first character is the whole number.
        mb = static_cast<u32>(value[0] - '0');
    }
    // Claimed in bytes, 8 MB being 8,388,608, and before the card is made, so a refused claim
    // builds nothing.
    error = ctx.claim_memory(line.keyword, u64{mb} << 20);
    if (!error.empty()) return {};
    // The card counts its store in 64 KB units: 2 MB is 32 of them, 8 MB is 128.
    return Built{std::make_unique<SoundCard3>(mb * UNITS_PER_MB), nullptr};
}

}  // namespace

void register_sound_devices(DeviceRegistry& registry) {
    DeviceType t;
    t.keyword = "sound";
    t.form = DeviceType::RANGE;
    t.one_per_machine = true;
    t.options = {{"memsize", "memsize: only the sound card takes a memory size"}};
    t.factory = build_sound;
    registry.add(std::move(t));
}

}  // namespace qze::emu
