// The disk2 type: the Disk II card in slot 6, linked to the north bridge's
// Apple II I/O, with the caller's PROMs and the machine's "disk2" clock.
#include <memory>
#include <string>
#include <utility>

#include "core/machine.h"
#include "devices/BackplaneBridge.h"
#include "devices/Disk2Controller.h"
#include "devices/Qz2Bridge.h"
#include "system/builtin_devices.h"

namespace qze::emu {

namespace {

Built build_disk2(BuildContext& ctx, DeviceLine&, std::string&) {
    // The controller starts cleared on its own clock with its noise seed.
    auto card = std::make_unique<Disk2Card>();
    card->controller().set_decoder(&ctx.decoder);
    return Built{std::move(card), nullptr};
}

std::string link_disk2(BuildContext& ctx, DeviceInstance& instance) {
    auto* card = dynamic_cast<Disk2Card*>(instance.device);
    if (!card) return {};
    Disk2Controller& controller = card->controller();
    if (auto* bridge = ctx.machine.first_device<BackplaneBridge>()) {
        bridge->apple_io().set_disk2(&controller);
        // Follows the processor's cycles in Apple II mode, its own clock otherwise.
        bridge->apple_io().set_apple_mode(bridge->apple_mode());
    }
    if (auto* bridge = ctx.machine.first_device<Qz2Bridge>()) {
        bridge->apple_io().set_disk2(&controller);
        controller.set_free_running(true);
    }
    std::string error;
    const BuiltinOptions& o = builtin_options(ctx.options);
    if (!controller.load_proms(o.disk2_boot_prom, o.disk2_seq_prom, error)) return error;
    return {};
}

void wire_disk2(BuildContext& ctx, DeviceInstance& instance) {
    auto* card = dynamic_cast<Disk2Card*>(instance.device);
    const ClockMap& clocks = ctx.machine.clocks();
    auto it = clocks.find("disk2");
    if (card && it != clocks.end()) card->controller().set_clock(it->second);
}

}  // namespace

void register_disk2_devices(DeviceRegistry& registry) {
    DeviceType t;
    t.keyword = "disk2";
    t.form = DeviceType::RANGE;
    t.one_per_machine = true;
    t.clocks = {{"disk2", "its sequencer's clock"}};
    t.factory = build_disk2;
    t.link = link_disk2;
    t.wire = wire_disk2;
    registry.add(std::move(t));
}

}  // namespace qze::emu
