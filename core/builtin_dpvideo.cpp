// The dpvideo type: the QZ-2's video module in a 4 KB block of the I/O page.
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "cards/DpVideo.h"
#include "core/machine.h"
#include "core/memory.h"
#include "core/module_line.h"
#include "core/registry.h"

namespace qze::emu {

namespace {

// The machine's main RAM: going back from the last mapped range, the first
// range that starts below 0x20000 must start at 0, be a Ram and reach
// 0x1FFFF; otherwise there is none.
Ram* find_main_ram(const Decoder& decoder) {
    const auto& ranges = decoder.ranges();
    for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
        if (it->first >= 0x20000) continue;
        auto* ram = dynamic_cast<Ram*>(it->device);
        return it->first == 0 && ram && it->last >= 0x1FFFF ? ram : nullptr;
    }
    return nullptr;
}

Built build_dpvideo(BuildContext& ctx, DeviceLine& line, std::string& error) {
    if (!module_block_line(ctx.machine, line, error)) return {};
    return Built{std::make_unique<DpVideo>(), nullptr};
}

// With the QZ-2 bridge and a main RAM the module shows the Apple IIe screen
// whenever the bridge is in Apple II mode.
std::string link_dpvideo(BuildContext& ctx, DeviceInstance& instance) {
    auto* video = dynamic_cast<DpVideo*>(instance.device);
    Qz2Bridge* bridge = ctx.machine.first_device<Qz2Bridge>();
    Ram* ram = find_main_ram(ctx.decoder);
    if (video && bridge && ram) video->set_apple(*bridge, std::span<const u8>(ram->bytes()));
    return {};
}

}  // namespace

void register_dpvideo_devices(DeviceRegistry& registry) {
    DeviceType t;
    t.keyword = "dpvideo";
    t.form = DeviceType::RANGE;
    t.one_per_machine = true;
    t.factory = build_dpvideo;
    t.link = link_dpvideo;
    registry.add(std::move(t));
}

}  // namespace qze::emu
