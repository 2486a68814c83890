// The serial type: the serial card's two UARTs with their terminals, its
// printer port, one wait state unless the line says otherwise, and the VIA
// of its module.
#include <memory>
#include <string>
#include <utility>

#include "devices/PrinterPort.h"
#include "devices/SerialCard.h"
#include "devices/Via6522.h"
#include "system/builtin_devices.h"

namespace qze::emu {

namespace {

Built build_serial(BuildContext&, DeviceLine& line, std::string& error) {
    SerialCard::Options options;
    for (const auto& [key, value] : line.option_list) {
        if (key == "com1" || key == "com2") {
            if (value != "nocable") {
                error = key + ": want nocable (with none given, a terminal is attached)";
                return {};
            }
            (key == "com1" ? options.com1_cable : options.com2_cable) = false;
        } else if (key == "lpt") {
            if (value == "nocable") {
                options.printer_state = PrinterPort::NO_CABLE;
            } else if (value == "paperout") {
                options.printer_state = PrinterPort::PAPER_OUT;
            } else if (value == "selectin") {
                options.select_in = true;
            } else {
                error = "lpt: want nocable, paperout or selectin";
                return {};
            }
        }
    }
    if (!line.wait_given) line.range.wait = 1;
    return Built{std::make_unique<SerialCard>(options), nullptr};
}

// The card's interrupt summary shows the VIA of its own module: the last
// mapped Via6522 range with the card's module digit.
std::string link_serial(BuildContext& ctx, DeviceInstance& instance) {
    auto* card = dynamic_cast<SerialCard*>(instance.device);
    // A card without a module digit has no module for a VIA to share.
    if (!card || instance.range.module == 255) return {};
    Via6522* via = nullptr;
    for (const DeviceRange& r : ctx.decoder.ranges())
        if (r.module == instance.range.module)
            if (auto* v = dynamic_cast<Via6522*>(r.device)) via = v;
    card->set_via(via);
    return {};
}

}  // namespace

void register_serial_devices(DeviceRegistry& registry) {
    DeviceType t;
    t.keyword = "serial";
    t.form = DeviceType::RANGE;
    t.one_per_machine = true;
    t.options = {{"com1", "com1: only the serial card has COM ports"},
                 {"com2", "com2: only the serial card has COM ports"},
                 {"lpt", "lpt: only the serial card has an LPT"}};
    t.factory = build_serial;
    t.link = link_serial;
    registry.add(std::move(t));
}

}  // namespace qze::emu
