// Device types whose devices are still to come. Each entry already carries
// its line form, options and clocks, so descriptions are read and their
// messages given as they will be; its factory refuses the line. A family that
// arrives defines its register_*_devices function in a file of its own and
// takes its placeholders out of here.
#include <string>
#include <utility>
#include <vector>

#include "core/registry.h"
#include "core/revision.h"

namespace qze::emu {

namespace {

const DeviceOption REV = REVISION_OPTION;

DeviceType pending(std::string keyword, u8 form, bool one_per_machine, std::vector<DeviceOption> options = {},
                   std::vector<DeviceClock> clocks = {}) {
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

}  // namespace

void register_video_devices(DeviceRegistry& registry) {
    registry.add(pending("video", DeviceType::RANGE, true));
}

void register_module_devices(DeviceRegistry& registry) {
    registry.add(pending("dpsound", DeviceType::RANGE, true));
    registry.add(pending("qzap", DeviceType::RANGE, true, {{"engine", ""}, {"hz", ""}}));
}

void register_aperture_devices(DeviceRegistry& registry) {
    registry.add(pending("aperture", DeviceType::RANGE, false, {{"video", ""}}));
}

void register_usb_devices(DeviceRegistry& registry) {
    registry.add(pending(
        "usb", DeviceType::RANGE, true,
        {REV, {"fw", "unknown option 'fw' (only a usb line, rev=2, takes a firmware: 1.0 or 1.1)"}}));
}

void register_disk2_devices(DeviceRegistry& registry) {
    registry.add(pending("disk2", DeviceType::RANGE, true, {}, {{"disk2", "its sequencer's clock"}}));
}

void register_sound_devices(DeviceRegistry& registry) {
    registry.add(pending("sound", DeviceType::RANGE, true,
                         {{"memsize", "memsize: only the sound card takes a memory size"}}));
}

void register_sd_devices(DeviceRegistry& registry) {
    registry.add(pending("sd", DeviceType::RANGE, true, {REV}));
}

void register_serial_devices(DeviceRegistry& registry) {
    registry.add(pending("serial", DeviceType::RANGE, true,
                         {{"com1", "com1: only the serial card has COM ports"},
                          {"com2", "com2: only the serial card has COM ports"},
                          {"lpt", "lpt: only the serial card has an LPT"}}));
}

void register_panel_devices(DeviceRegistry& registry) {
    registry.add(pending("hd44780", DeviceType::KEYS, false));
    registry.add(pending("ps2kbd", DeviceType::KEYS, false));
    registry.add(pending("joyports", DeviceType::KEYS, true));
}

}  // namespace qze::emu
