// The sd type: the SD card slot, revision 2 with its word-wide data port.
#include <memory>
#include <string>
#include <utility>

#include "devices/SdCard.h"
#include "system/builtin_devices.h"
#include "system/revision.h"

namespace qze::emu {

namespace {

Built build_sd(BuildContext&, DeviceLine& line, std::string& error) {
    bool rev2 = false;
    if (!line_revision(line, "1", "2", rev2, error)) return {};
    auto card = std::make_unique<SdCard>(rev2);
    card->power_on();
    return Built{std::move(card), nullptr};
}

}  // namespace

void register_sd_devices(DeviceRegistry& registry) {
    DeviceType t;
    t.keyword = "sd";
    t.form = DeviceType::RANGE;
    t.one_per_machine = true;
    t.options = {REVISION_OPTION};
    t.factory = build_sd;
    registry.add(std::move(t));
}

}  // namespace qze::emu
