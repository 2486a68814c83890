// The dpvideo type: the QZ-2's video module in a 4 KB block of the I/O page.
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "cards/AppleScreen.h"
#include "cards/DpVideo.h"
#include "core/machine.h"
#include "devices/Qz2Bridge.h"
#include "system/builtin_devices.h"
#include "system/builtin_links.h"
#include "system/module_line.h"

namespace qze::emu {

namespace {

Built build_dpvideo(BuildContext& ctx, DeviceLine& line, std::string& error) {
    error = module_block_error(ctx, line);
    if (!error.empty()) return {};
    return Built{std::make_unique<DpVideo>(), nullptr};
}

// With the QZ-2 bridge and a main RAM the module shows the Apple IIe screen
// whenever the bridge is in Apple II mode.
std::string link_dpvideo(BuildContext& ctx, DeviceInstance& instance) {
    auto* video = dynamic_cast<DpVideo*>(instance.device);
    Qz2Bridge* bridge = ctx.machine.first_device<Qz2Bridge>();
    Ram* ram = main_ram(ctx.decoder);
    if (!video || !bridge || !ram) return {};
    std::span<const u8> bytes = ram->bytes();
    video->set_apple_screen(std::make_shared<BridgeAppleScreen<Qz2Bridge>>(*bridge, bytes));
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
