// The aperture type: a window in memory onto a video device. Behind the QZ-2
// bridge it is the video module's 512 KB aperture at F00000; elsewhere the
// video card's 64 KB one at E00000. The factory builds it unmapped; the link
// step maps it once it has a target.
#include <memory>
#include <string>
#include <utility>

#include "cards/VideoCard.h"
#include "core/machine.h"
#include "core/text_scan.h"
#include "devices/Qz2Bridge.h"
#include "system/apertures.h"
#include "system/builtin_devices.h"
#include "system/builtin_links.h"

namespace qze::emu {

namespace {

// ---- the QZ-2's aperture onto the video module ----

// The video module a video=NAME names, or none.
DpVideo* named_video_module(BuildContext& ctx, const std::string& name) {
    return dynamic_cast<DpVideo*>(ctx.machine.find_device(name));
}

std::unique_ptr<Device> make_module_aperture(DpVideo* target) {
    auto aperture = std::make_unique<DpAperture>();
    aperture->set_target(target);
    return aperture;
}

// Gives the aperture its target (the one video= named, else the first video
// module) and tells whether it has one to be mapped with.
bool target_module_aperture(BuildContext& ctx, Device& device) {
    auto* aperture = dynamic_cast<DpAperture*>(&device);
    if (!aperture) return false;
    if (!aperture->target()) aperture->set_target(ctx.machine.first_device<DpVideo>());
    return aperture->target() != nullptr;
}

Built build_module_aperture(BuildContext& ctx, DeviceLine& line, std::string& error) {
    if (line.space != LINE_MEMORY || line.range.first != 0xF00000 || line.range.last != 0xF7FFFF) {
        error = "aperture: want 512 KB at F00000-F7FFFF";
        return {};
    }
    DpVideo* target = nullptr;
    for (const auto& [key, value] : line.option_list) {
        if (key != "video") continue;
        target = named_video_module(ctx, value);
        if (!target) {
            error = "aperture: video=" + quote_input(value) + " names no dpvideo described above (" +
                    names_above(ctx.machine, "dpvideo") + ")";
            return {};
        }
    }
    return Built{make_module_aperture(target), nullptr};
}

// ---- the video card's aperture ----

Built build_card_aperture(DeviceLine& line, std::string& error) {
    if (!line.option_list.empty()) {
        // video= chooses among the QZ-2's video modules; the card is one.
        error = "unknown option " + quote_input(line.option_list.front().first) +
                " (an aperture onto the video card takes none)";
        return {};
    }
    if (line.space != LINE_MEMORY || line.range.first != 0xE00000 || line.range.last != 0xE0FFFF) {
        error = "aperture: want 64 KB at E00000-E0FFFF";
        return {};
    }
    return Built{std::make_unique<VideoAperture>(), nullptr};
}

Built build_aperture(BuildContext& ctx, DeviceLine& line, std::string& error) {
    Built built = ctx.machine.first_device<Qz2Bridge>() ? build_module_aperture(ctx, line, error)
                                                         : build_card_aperture(line, error);
    // Mapped by the link step, and only when there is something to show.
    if (built.device) line.map = false;
    return built;
}

std::string link_aperture(BuildContext& ctx, DeviceInstance& instance) {
    bool mapped = false;
    if (auto* card_aperture = dynamic_cast<VideoAperture*>(instance.device)) {
        if (VideoCard* card = ctx.machine.first_device<VideoCard>()) {
            card_aperture->set_target(card);
            mapped = true;
        }
    } else if (instance.device) {
        mapped = target_module_aperture(ctx, *instance.device);
    }
    if (mapped) ctx.decoder.map(instance.range);
    return {};
}

}  // namespace

void register_aperture_devices(DeviceRegistry& registry) {
    DeviceType t;
    t.keyword = "aperture";
    t.form = DeviceType::RANGE;
    t.options = {{"video", ""}};
    t.factory = build_aperture;
    t.link = link_aperture;
    registry.add(std::move(t));
}

}  // namespace qze::emu
