#include "system/builtin_devices.h"

namespace qze::emu {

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
