// The video card type ("video").
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "cards/AppleScreen.h"
#include "cards/VideoCard.h"
#include "core/machine.h"
#include "devices/BackplaneBridge.h"
#include "system/builtin_devices.h"
#include "system/builtin_links.h"
#include "system/plain_maker.h"

namespace qze::emu {

Ram* main_ram(const Decoder& decoder) {
    const auto& ranges = decoder.ranges();
    for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
        if (it->first >= 0x20000) continue;
        auto* ram = dynamic_cast<Ram*>(it->device);
        return it->first == 0 && ram && it->last >= 0x1FFFF ? ram : nullptr;
    }
    return nullptr;
}

namespace {

// With a QZ-1 bridge and a main RAM, the card shows the Apple IIe screen
// whenever the bridge is in Apple II mode; otherwise it never does.
std::string link_video(BuildContext& ctx, DeviceInstance& instance) {
    auto* card = dynamic_cast<VideoCard*>(instance.device);
    BackplaneBridge* bridge = ctx.machine.first_device<BackplaneBridge>();
    Ram* ram = main_ram(ctx.decoder);
    if (!card || !bridge || !ram) return {};
    std::span<const u8> bytes = ram->bytes();
    card->set_apple_screen(std::make_shared<BridgeAppleScreen<BackplaneBridge>>(*bridge, bytes));
    return {};
}

}  // namespace

void register_video_devices(DeviceRegistry& registry) {
    DeviceType video = plain<VideoCard>("video");
    video.one_per_machine = true;
    video.link = link_video;
    registry.add(std::move(video));
}

}  // namespace qze::emu
