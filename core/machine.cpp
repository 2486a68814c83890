/*
 * Builds a machine from description text and looks up its parts by name. load reads the file and
 * settles the image folder, then parse builds in fixed stages: the lines through a
 * DescriptionReader, then the clocks, the link steps, the hidden-range and registry checks, the
 * clock hand-over and last the wire steps. The stages after reading need the whole description,
 * which is why they wait for its last line. A stage that fails sets error and returns null, and
 * the half-built machine is destroyed.
 */
#include "core/machine.h"

#include "core/files.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include "core/log.h"
#include "core/machine_description.h"
#include "core/text_scan.h"

namespace qze::emu {

Machine::~Machine() {
    // Attachments go before the chips they hang on, and each list last built first.
    instances_.clear();
    // The name maps hold bare pointers, so each is emptied before the objects it points to are
    // destroyed.
    peripheral_names_.clear();
    while (!peripherals_.empty()) peripherals_.pop_back();
    device_names_.clear();
    while (!devices_.empty()) devices_.pop_back();
}

Device* Machine::find_device(const std::string& name) const {
    auto it = device_names_.find(name);
    return it == device_names_.end() ? nullptr : it->second;
}

// Searches the map by value, which takes a walk over the names. The reader enters a device under
// one name at most, so the map's order does not matter.
std::string Machine::device_name(const Device* device) const {
    for (const auto& [name, named] : device_names_)
        if (named == device) return name;
    return {};
}

Peripheral* Machine::find_peripheral(const std::string& name) const {
    auto it = peripheral_names_.find(name);
    return it == peripheral_names_.end() ? nullptr : it->second;
}

std::vector<u32> Machine::speeds() const {
    if (!speeds_.empty()) return speeds_;
    return std::vector<u32>(DEFAULT_SPEEDS.begin(), DEFAULT_SPEEDS.end());
}

const timebase::ClockDomain& Machine::cpu_clock() const {
    auto it = clocks_.find("cpu");
    return it == clocks_.end() ? timebase::DEFAULT_CPU : it->second;
}

std::unique_ptr<Machine> Machine::load(const std::string& path, const BuildOptions& options, std::string& error,
                                       const DeviceRegistry& registry) {
    if (path.empty()) {
        error = "no machine description given: its path is empty";
        return nullptr;
    }
    std::string text;
    if (FileRead r = read_bounded(path, MAX_DESCRIPTION_BYTES, text); r != FileRead::OK) {
        error = file_read_error(r, path, "a machine description", MAX_DESCRIPTION_BYTES);
        return nullptr;
    }
    if (!options.folder.empty()) return parse(text, path, options, error, registry);
    BuildOptions local = options;
    size_t slash = path.rfind('/');
    // machines/kit.txt gives machines, /kit.txt gives / and a bare kit.txt gives the current
    // folder.
    local.folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    return parse(text, path, local, error, registry);
}

std::unique_ptr<Machine> Machine::parse(std::string_view text, const std::string& path, const BuildOptions& options,
                                        std::string& error, const DeviceRegistry& registry) {
    auto machine = std::make_unique<Machine>(options.north_bridge);
    // Every message begins with the path, and stays one line whatever it holds.
    const std::string shown = printable_path(path);
    BuildContext context{*machine, *machine, options, path, options.folder, {}};
    DescriptionReader reader(*machine, context, registry);
    auto fail = [&](std::string message) {
        error = std::move(message);
        return nullptr;
    };
    const std::string file = shown + ": ";

    // An editor's byte order mark is no part of the first word.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    // A file without a line feed whose lines end in CR alone (as old Mac
    // editors write them) is cut there; elsewhere a CR is white space.
    char line_end = '\n';
    size_t end = text.find(line_end);
    if (end == std::string_view::npos && (end = text.find('\r')) != std::string_view::npos) line_end = '\r';
    int number = 0;
    for (size_t start = 0; start <= text.size(); ++number) {
        // The last line needs no line end. start then becomes size + 1, which ends the loop; text
        // that does end in one yields a further, empty line.
        if (end == std::string_view::npos) end = text.size();
        std::string message = reader.read_line(number + 1, text.substr(start, end - start));
        if (!message.empty()) return fail(shown + ":" + std::to_string(number + 1) + ": " + message);
        start = end + 1;
        end = text.find(line_end, start);
    }

    Machine& m = *machine;
    if (m.devices_.empty()) return fail(file + "describes no devices");
    // Defaults come in only when there is no clock line at all. A single clock line makes the
    // description answerable for cpu and for the clocks its devices need.
    if (!reader.any_clock_line()) {
        for (const DeviceInstance& instance : m.instances_) {
            const DeviceType* type = registry.find(instance.keyword);
            if (!type || !type->default_clocks) continue;
            ClockMap defaults;
            type->default_clocks(defaults);
            // insert keeps an entry already there, so where two types offer the same clock name,
            // the earlier line's default stays.
            m.clocks_.insert(defaults.begin(), defaults.end());
        }
    } else {
        if (!m.clocks_.count("cpu")) return fail(file + "clock: no 'clock cpu' line (the CPU's clock)");
        // Tested after the last line, so that clock master may also stand below the ticks= line.
        if (reader.first_ticks_line() != 0 && !reader.master_given())
            return fail(shown + ":" + std::to_string(reader.first_ticks_line()) +
                        ": clock: ticks= counts in the master tick: state it, 'clock master hz=6300000000/22'");
        for (const DeviceInstance& instance : m.instances_) {
            const DeviceType* type = registry.find(instance.keyword);
            if (!type) continue;
            for (const DeviceClock& clock : type->clocks)
                if (!m.clocks_.count(clock.name))
                    return fail(shown + ":" + std::to_string(instance.line) + ": " + instance.keyword +
                                ": needs 'clock " + clock.name + "' (" + clock.description + ")");
        }
    }
    for (DeviceInstance& instance : m.instances_) {
        const DeviceType* type = registry.find(instance.keyword);
        if (!type || !type->link) continue;
        // All lines are built by now, so a link step can reach devices of later lines. It may map
        // ranges too, hence the hidden-range test comes after this loop.
        std::string message = type->link(context, instance);
        if (!message.empty()) return fail(message);
    }
    if (std::string message = description::hidden_line(m, shown); !message.empty()) return fail(message);
    for (const MachineCheck& check : registry.checks()) {
        std::string message = check(context);
        if (!message.empty()) return fail(message);
    }
    // A replacement nobody took is an error, since the machine would otherwise run without the
    // image the caller asked for.
    if (!options.replacement_rom.empty() && !reader.replacement_taken())
        return fail(file + "has no rom line for " + printable_path(options.replacement_rom) + " to replace");
    // The device defaults may have supplied no cpu clock; the decoder then keeps the clocks it
    // has.
    if (auto cpu = m.clocks_.find("cpu"); cpu != m.clocks_.end()) {
        auto apple = m.clocks_.find("apple");
        m.set_clocks(cpu->second, apple == m.clocks_.end() ? std::nullopt
                                                          : std::optional<timebase::ClockDomain>(apple->second));
    }
    for (DeviceInstance& instance : m.instances_) {
        const DeviceType* type = registry.find(instance.keyword);
        // A wire step has no way to refuse, so it runs once the checks have passed and the clocks
        // are set.
        if (type && type->wire) type->wire(context, instance);
    }
    QZE_LOG(LOG_INFO, "machine", "%s: %zu devices", shown.c_str(), m.devices_.size());
    return machine;
}

}  // namespace qze::emu
