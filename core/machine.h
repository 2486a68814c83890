// One built machine: the decoder with every device of its description
// mapped, the processor type, the named clocks, the speeds, and the devices
// and attachments with their names.
#pragma once

#include <any>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/civil_time.h"
#include "core/decoder.h"
#include "core/registry.h"

namespace qze::emu {

// What the caller hands the build.
struct BuildOptions {
    // When set, the image of the first line whose keyword takes one.
    std::string replacement_rom;
    // Where relative image paths are looked up; empty: the description's folder.
    std::string folder;
    // Not owned; the decoder is built with it, and a northbridge line is then refused.
    NorthBridge* north_bridge = nullptr;
    // Where a new clock starts; empty: the host's local time now.
    std::optional<CivilTime> start_time;
    std::function<u8()> entropy;
    // Flash contents carried over from the previous build.
    std::vector<u8> kept_flash;
    // What the layer above hands its own device types and checks; the build
    // only carries it.
    std::any extras;
};

class Machine : public Decoder {
public:
    static constexpr std::array<std::string_view, 3> CPU_TYPES{"nmos6502", "w65c02s", "w65c816s"};
    static constexpr std::array<u32, 3> DEFAULT_SPEEDS{1'020'484, 0xFFFFFFFF, 0};
    // Each speed becomes a menu item and a picker entry a person chooses
    // from; our own machines offer four or five, and a menu of more than a
    // screenful is no longer a choice.
    static constexpr size_t MAX_SPEEDS = 64;

    explicit Machine(NorthBridge* bridge = nullptr) : Decoder(bridge) {}
    ~Machine() override;

    // A description is a page of text; a file far beyond that is not one.
    static constexpr u64 MAX_DESCRIPTION_BYTES = 4u << 20;
    // What one description may build in all. A kit has some 20 devices and at
    // most 27 MB of memory (16 MB of RAM, the 2 MB flash, an 8 MB sound
    // store); a few words per line could otherwise ask for gigabytes, or for
    // minutes of mapping devices over the whole address space.
    static constexpr u64 MAX_MEMORY_BYTES = u64{64} << 20;
    static constexpr size_t MAX_DEVICES = 1024;
    // Both build with the device types of the registry they are given.
    static std::unique_ptr<Machine> load(const std::string& path, const BuildOptions& options,
                                         std::string& error, const DeviceRegistry& registry);
    static std::unique_ptr<Machine> parse(std::string_view text, const std::string& path,
                                          const BuildOptions& options, std::string& error,
                                          const DeviceRegistry& registry);

    Device* find_device(const std::string& name) const;
    // The name a device was given; empty when it has none.
    std::string device_name(const Device* device) const;
    Peripheral* find_peripheral(const std::string& name) const;
    // The first device of a class, in line order.
    template <class T>
    T* first_device() const {
        for (const auto& d : devices_)
            if (auto* hit = dynamic_cast<T*>(d.get())) return hit;
        return nullptr;
    }

    const std::string& processor_type() const { return processor_type_; }
    const ClockMap& clocks() const { return clocks_; }
    // The description's speeds, or DEFAULT_SPEEDS when it names none.
    std::vector<u32> speeds() const;
    // The rate of the clock named cpu (the decoder's default without one),
    // exact, and in whole Hz.
    timebase::Rate cpu_rate() const { return cpu_clock().rate(); }
    u64 cpu_hz() const { return cpu_clock().hz(); }
    const std::vector<std::unique_ptr<Device>>& devices() const { return devices_; }
    const std::vector<std::unique_ptr<Peripheral>>& peripherals() const { return peripherals_; }
    const std::vector<DeviceInstance>& instances() const { return instances_; }
    // The file a labels line names, taken from the description's folder
    // when relative; empty without one.
    const std::string& label_file() const { return label_file_; }

private:
    friend class DescriptionReader;

    const timebase::ClockDomain& cpu_clock() const;

    // Declared so that the members go in the reverse of the order the
    // destructor needs; it also releases each list last built first.
    std::string processor_type_{CPU_TYPES[0]};
    ClockMap clocks_;
    std::vector<u32> speeds_;
    std::vector<std::unique_ptr<Device>> devices_;
    std::unordered_map<std::string, Device*> device_names_;
    std::vector<std::unique_ptr<Peripheral>> peripherals_;
    std::unordered_map<std::string, Peripheral*> peripheral_names_;
    std::vector<DeviceInstance> instances_;
    std::string label_file_;
};

}  // namespace qze::emu
