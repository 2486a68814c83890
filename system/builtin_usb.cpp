// The usb type: the USB host card, revision 1 or 2 with its firmware, handed
// to the north bridge's Apple II I/O for the keyboard, speaker and game port.
#include <memory>
#include <string>
#include <utility>

#include "core/machine.h"
#include "devices/BackplaneBridge.h"
#include "devices/Qz2Bridge.h"
#include "devices/UsbCard.h"
#include "system/builtin_devices.h"
#include "system/revision.h"

namespace qze::emu {

namespace {

// Reads the line's options into a card of one revision and one firmware. A bad option returns an
// empty Built with the reason in error, before a card is made.
Built build_usb(BuildContext&, DeviceLine& line, std::string& error) {
    bool rev2 = false;
    if (!line_revision(line, "1", "2", rev2, error)) return {};
    // Stays 0 when the line has no fw option, and the card is then constructed with that 0.
    u16 firmware = 0;
    for (const auto& [key, value] : line.option_list) {
        if (key != "fw") continue;
        if (value != "1.0" && value != "1.1") {
            error = "usb: fw= wants 1.0 or 1.1";
            return {};
        }
        // The revision was settled before this loop, so the order of rev and fw in the list makes
        // no difference here.
        if (!rev2) {
            error = "usb: fw= is revision 2's (rev=2)";
            return {};
        }
        firmware = value == "1.0" ? UsbCard::FW_1_0 : UsbCard::FW_1_1;
    }
    auto card = std::make_unique<UsbCard>(rev2 ? 2 : 1, firmware);
    card->power_on();
    return Built{std::move(card), nullptr};
}

// Runs on a built instance and looks the bridges up in the machine. An empty string means success,
// also for a machine with neither bridge, where the card is handed to nothing.
std::string link_usb(BuildContext& ctx, DeviceInstance& instance) {
    auto* card = dynamic_cast<UsbCard*>(instance.device);
    if (!card) return {};
    if (auto* bridge = ctx.machine.first_device<BackplaneBridge>()) bridge->apple_io().set_input(card);
    if (auto* bridge = ctx.machine.first_device<Qz2Bridge>()) bridge->apple_io().set_input(card);
    return {};
}

}  // namespace

void register_usb_devices(DeviceRegistry& registry) {
    DeviceType t;
    t.keyword = "usb";
    t.form = DeviceType::RANGE;
    // link_usb hands its card over with set_input, so a second usb line would have its card
    // compete for the same input.
    t.one_per_machine = true;
    t.options = {REVISION_OPTION,
                 {"fw", "unknown option 'fw' (only a usb line, rev=2, takes a firmware: 1.0 or 1.1)"}};
    t.factory = build_usb;
    t.link = link_usb;
    registry.add(std::move(t));
}

}  // namespace qze::emu
