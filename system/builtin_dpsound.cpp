// The dpsound type: the QZ-2's sound module in one 4 KB block of the I/O page.
#include <memory>
#include <string>
#include <utility>

#include "cards/DpSound.h"
#include "system/builtin_devices.h"
#include "system/module_line.h"

namespace qze::emu {

namespace {

Built build_dpsound(BuildContext& ctx, DeviceLine& line, std::string& error) {
    error = module_block_error(ctx, line);
    if (!error.empty()) return {};
    return Built{std::make_unique<DpSound>(), nullptr};
}

}  // namespace

void register_module_devices(DeviceRegistry& registry) {
    DeviceType t;
    t.keyword = "dpsound";
    t.form = DeviceType::RANGE;
    t.one_per_machine = true;
    t.factory = build_dpsound;
    registry.add(std::move(t));
}

}  // namespace qze::emu
