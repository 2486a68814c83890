// Device types whose devices are still to come. Each entry already carries
// its line form, options and clocks, so descriptions are read and their
// messages given as they will be; its factory refuses the line. A family that
// arrives defines its register_*_devices function in a file of its own and
// takes its placeholders out of here ("dpvideo" waits in builtin_video.cpp).
#include <string>
#include <utility>
#include <vector>

#include "core/pending_type.h"
#include "core/registry.h"

namespace qze::emu {

DeviceType pending_type(std::string keyword, u8 form, bool one_per_machine, std::vector<DeviceOption> options,
                        std::vector<DeviceClock> clocks) {
    DeviceType t;
    t.keyword = std::move(keyword);
    t.form = form;
    t.one_per_machine = one_per_machine;
    t.options = std::move(options);
    t.clocks = std::move(clocks);
    t.factory = [](BuildContext&, DeviceLine& line, std::string& error) {
        error = line.keyword + ": this device type is not available yet";
        return Built{};
    };
    return t;
}

void register_module_devices(DeviceRegistry& registry) {
    registry.add(pending_type("dpsound", DeviceType::RANGE, true));
}

}  // namespace qze::emu
