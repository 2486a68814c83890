/*
 * Ties the built-in device types to the generic machine build. Their options travel inside the
 * build options as a type-erased value, which the two accessors unpack, and one shared registry,
 * filled on first use, gathers the device types and the machine-wide checks.
 */
#include "system/builtin_devices.h"

#include <any>

namespace qze::emu {

// Creates the options on first use. An extras value of another type is replaced, and references to
// it end there.
BuiltinOptions& builtin_options(BuildOptions& options) {
    if (auto* mine = std::any_cast<BuiltinOptions>(&options.extras)) return *mine;
    return options.extras.emplace<BuiltinOptions>();
}

// Const options cannot be filled in, so a caller without any gets one shared, default set.
const BuiltinOptions& builtin_options(const BuildOptions& options) {
    static const BuiltinOptions none;
    const auto* mine = std::any_cast<BuiltinOptions>(&options.extras);
    return mine ? *mine : none;
}

const DeviceRegistry& builtin_registry() {
    // Never freed, so machines built or dropped at exit still find it.
    static const DeviceRegistry* registry = [] {
        auto* r = new DeviceRegistry;
        register_builtin_devices(*r);
        return r;
    }();
    return *registry;
}

void register_builtin_devices(DeviceRegistry& registry) {
    register_bridge_devices(registry);
    register_memory_devices(registry);
    register_chip_devices(registry);
    register_dma_devices(registry);
    register_console_devices(registry);
    register_video_devices(registry);
    register_dpvideo_devices(registry);
    register_module_devices(registry);
    register_qzap_devices(registry);
    register_aperture_devices(registry);
    register_usb_devices(registry);
    register_disk2_devices(registry);
    register_sound_devices(registry);
    register_sd_devices(registry);
    register_serial_devices(registry);
    register_panel_devices(registry);
    register_builtin_checks(registry);
}

}  // namespace qze::emu
