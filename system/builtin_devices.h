// The built-in device types of the description language, family by family.
#pragma once

#include "core/registry.h"

namespace qze::emu {

// The built-in families in registration order, each registered from its own
// file; a family still to come is a set of refusing placeholders.
void register_bridge_devices(DeviceRegistry& registry);      // northbridge
void register_memory_devices(DeviceRegistry& registry);      // ram, rom, flash
void register_chip_devices(DeviceRegistry& registry);        // pia6821, via6522, acia6551
void register_dma_devices(DeviceRegistry& registry);         // dma
void register_console_devices(DeviceRegistry& registry);     // console
void register_video_devices(DeviceRegistry& registry);       // video
void register_dpvideo_devices(DeviceRegistry& registry);     // dpvideo
void register_module_devices(DeviceRegistry& registry);      // dpsound
void register_qzap_devices(DeviceRegistry& registry);        // qzap
void register_aperture_devices(DeviceRegistry& registry);    // aperture
void register_usb_devices(DeviceRegistry& registry);         // usb
void register_disk2_devices(DeviceRegistry& registry);       // disk2
void register_sound_devices(DeviceRegistry& registry);       // sound
void register_sd_devices(DeviceRegistry& registry);          // sd
void register_serial_devices(DeviceRegistry& registry);      // serial
void register_panel_devices(DeviceRegistry& registry);       // hd44780, ps2kbd, joyports
void register_builtin_checks(DeviceRegistry& registry);

}  // namespace qze::emu
