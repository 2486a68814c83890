// The dma card type: the DMA controller, revision 3 or 4, and the decoder's
// bus master.
#include <memory>
#include <string>

#include "devices/DmaController.h"
#include "system/builtin_devices.h"

namespace qze::emu {

namespace {

Built build_dma(BuildContext& ctx, DeviceLine& line, std::string& error) {
    bool revision4 = false;
    // Every rev= is checked; the last one decides.
    for (const auto& [key, value] : line.option_list) {
        if (key != "rev") continue;
        if (value != "3" && value != "4") {
            error = "dma: rev= wants 3 or 4";
            return {};
        }
        revision4 = value == "4";
    }
    auto dma = std::make_unique<DmaController>(revision4);
    dma->reset();
    ctx.decoder.set_bus_master(dma.get());
    return Built{std::move(dma), nullptr};
}

}  // namespace

void register_dma_devices(DeviceRegistry& registry) {
    DeviceType t;
    t.keyword = "dma";
    t.form = DeviceType::RANGE;
    t.one_per_machine = true;
    t.options = {{"rev",
                  "unknown option 'rev' (only a dma line, 3 or 4, or an sd, usb or console line, 1 or 2, "
                  "chooses a revision)"}};
    t.factory = build_dma;
    registry.add(std::move(t));
}

}  // namespace qze::emu
