// The built-in device types of the description language, family by family,
// what they take from the caller of a build, and the registry that holds them.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "core/machine.h"
#include "core/registry.h"

namespace qze::emu {

class Ds3231;
class Rom;

// What the built-in types and checks take from the caller besides the core
// build options; it travels in BuildOptions::extras.
struct BuiltinOptions {
    std::vector<std::string> apple_rom_files;
    std::string apple_char_rom;
    std::array<std::vector<std::string>, 4> rom_sets;
    std::array<std::string, 4> char_sets;
    std::string disk2_boot_prom;
    std::string disk2_seq_prom;
    // The clock a rebuilt machine keeps.
    std::shared_ptr<Ds3231> real_time_clock;
};

// The caller's, to fill: made in the options on first use.
BuiltinOptions& builtin_options(BuildOptions& options);
// What a factory or check reads: the caller's, or none when it gave none.
const BuiltinOptions& builtin_options(const BuildOptions& options);

// Where kept flash and Apple IIe ROMs go.
struct AppleRomTarget {
    Rom* device = nullptr;
    u32 rom_base = 0;
    u32 char_base = 0x10000;
    const char* name = "ROM A";
};

AppleRomTarget apple_rom_target(const Machine& machine);

// What the machine-wide checks let in of an Apple IIe ROM set, for a caller
// that asks before it builds: why there is no flash for the ROM and its
// character ROM (null when there is), and whether a disk2 line takes the
// Disk II PROMs.
const char* apple_rom_shortfall(const Machine& machine);
bool takes_disk2_proms(const Machine& machine);

// The process's registry, filled with the built-in types on first use.
const DeviceRegistry& builtin_registry();

// Every built-in device type and machine-wide check.
void register_builtin_devices(DeviceRegistry& registry);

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
