// The device registry: every device keyword of the machine description
// language, how its line is written and what it builds, wires and checks.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/decoder.h"
#include "core/device.h"
#include "core/timebase.h"

namespace qze::emu {

class Machine;
struct BuildOptions;

// An attachment that lives as long as the machine but takes no address range.
class Peripheral {
public:
    virtual ~Peripheral() = default;
};

// What a factory returns: a bus device or an attachment; both empty is a refusal.
struct Built {
    std::unique_ptr<Device> device;
    std::unique_ptr<Peripheral> peripheral;
};

using ClockMap = std::map<std::string, timebase::ClockDomain>;

// A range line's record: the addresses as written until the build decodes
// them by the line's space.
using LineRange = Decoder::MapLine;

// Where a range line's addresses land.
enum LineSpace : u8 { LINE_MEMORY = 0, LINE_IO = 1, LINE_FLASH = 2, LINE_ROM = 3 };

struct DeviceLine {
    std::string keyword;
    std::vector<std::string> words;                             // free-word form
    std::map<std::string, std::string> options;                 // key=value form, "name" taken out
    std::vector<std::pair<std::string, std::string>> option_list;  // range form, in the order written
    std::string image;
    LineRange range;
    u8 space = LINE_MEMORY;
    bool wait_given = false;
    std::string name;
    // Cleared by a factory that maps its device itself, later.
    bool map = true;
};

struct DeviceInstance {
    std::string keyword;
    int line = 0;
    // The image file of a line that takes one, as the build read it.
    std::string image;
    Device* device = nullptr;
    Peripheral* peripheral = nullptr;
    LineRange range;
};

struct BuildContext {
    Machine& machine;
    Decoder& decoder;
    const BuildOptions& options;
    // As the caller gave it; a message shows it through printable_path.
    std::string path;
    std::string folder;
    // Which key=value keyword uses each via6522, by the VIA's name.
    std::map<std::string, std::string> via_users;
    // Bytes of memory the lines so far have asked for.
    u64 memory_claimed = 0;

    // Where an image word of a line is read from.
    std::string resolve(const std::string& image) const;
    // Counts the bytes a line's device is about to allocate against what a
    // whole machine may have; the refusal's message when they would pass it.
    std::string claim_memory(const std::string& keyword, u64 bytes);
};

struct DeviceOption {
    std::string key;
    // The message a line of another keyword gets for this key; empty: none of its own.
    std::string description;
};

struct DeviceClock {
    std::string name;
    // Quoted when the description's clock lines leave the domain out.
    std::string description;
};

struct DeviceType {
    enum Form : u8 { RANGE = 0, KEYS = 1, WORDS = 2 };

    std::string keyword;
    u8 form = RANGE;
    bool one_per_machine = false;
    bool takes_image = false;
    std::vector<DeviceOption> options;
    std::vector<DeviceClock> clocks;
    std::function<void(ClockMap&)> default_clocks;
    std::function<Built(BuildContext&, DeviceLine&, std::string& error)> factory;
    std::function<std::string(BuildContext&, DeviceInstance&)> link;
    std::function<void(BuildContext&, DeviceInstance&)> wire;

    bool has_option(std::string_view key) const;
    // "unknown option '{KEY}' ({KEYWORD} takes ...)": the words a line of this
    // type may carry, its own options among them.
    std::string unknown_option(const std::string& key) const;
};

using MachineCheck = std::function<std::string(BuildContext&)>;

class DeviceRegistry {
public:
    void add(DeviceType type);
    void add_check(MachineCheck check);

    const DeviceType* find(const std::string& keyword) const;
    std::string keyword_list(const std::string& prefix) const;
    std::vector<std::string> clock_names() const;
    std::string option_help(const std::string& key) const;

    const std::vector<DeviceType>& types() const { return types_; }
    const std::vector<MachineCheck>& checks() const { return checks_; }

private:
    std::vector<DeviceType> types_;
    std::vector<MachineCheck> checks_;
};

// Writes items with ", " between them and " or " before the last.
std::string join_names(const std::vector<std::string>& items);

}  // namespace qze::emu
