/*
 * Keeps the table of device keywords and answers the questions a reader of machine descriptions
 * asks of it: which type a keyword names, which words a refusal should list, which clocks exist.
 * Lookups walk the types in the order they were added, so that order also shapes the messages. The
 * build context's two helpers serve lines being built, one finding image files and the other
 * keeping a running total of memory.
 */
#include "core/registry.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "core/files.h"
#include "core/machine.h"
#include "core/text_scan.h"

namespace qze::emu {

bool DeviceType::has_option(std::string_view key) const {
    return std::any_of(options.begin(), options.end(), [&](const DeviceOption& o) { return o.key == key; });
}

std::string DeviceType::unknown_option(const std::string& key) const {
    std::vector<std::string> words;
    if (form == RANGE) {
        words = {"irq", "drq", "wait=", "space=", "name=", "module="};
        // Goes in after "irq" and "drq", so a ram line's list reads irq, drq, topram, wait= and so
        // on.
        if (keyword == "ram") words.insert(words.begin() + 2, "topram");
    }
    for (const DeviceOption& o : options) words.push_back(o.key + "=");
    if (form == KEYS) words.emplace_back("name=");
    return "unknown option " + quote_input(key) + " (" + keyword + " takes " + join_names(words) + ")";
}

// A second type with the same keyword replaces the first in its place, so the keyword order holds.
// A new keyword may move the vector's storage, which leaves pointers from an earlier find
// dangling.
void DeviceRegistry::add(DeviceType type) {
    for (DeviceType& t : types_) {
        if (t.keyword == type.keyword) {
            t = std::move(type);
            return;
        }
    }
    types_.push_back(std::move(type));
}

void DeviceRegistry::add_check(MachineCheck check) { checks_.push_back(std::move(check)); }

const DeviceType* DeviceRegistry::find(const std::string& keyword) const {
    for (const DeviceType& t : types_)
        if (t.keyword == keyword) return &t;
    return nullptr;
}

std::string DeviceRegistry::keyword_list(const std::string& prefix) const {
    std::string out = prefix;
    for (size_t i = 0; i < types_.size(); ++i) {
        // A prefix counts as an item already written: "cpu" with types ram and rom gives "cpu, ram
        // or rom".
        if (i > 0 || !prefix.empty()) out += i + 1 == types_.size() ? " or " : ", ";
        out += types_[i].keyword;
    }
    return out;
}

std::vector<std::string> DeviceRegistry::clock_names() const {
    std::vector<std::string> names;
    for (const DeviceType& t : types_)
        for (const DeviceClock& c : t.clocks)
            if (std::find(names.begin(), names.end(), c.name) == names.end()) names.push_back(c.name);
    return names;
}

std::string DeviceRegistry::option_help(const std::string& key) const {
    for (const DeviceType& t : types_)
        for (const DeviceOption& o : t.options)
            if (o.key == key) return o.description;
    return {};
}

std::string join_names(const std::vector<std::string>& items) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += i + 1 == items.size() ? " or " : ", ";
        out += items[i];
    }
    return out;
}

std::string BuildContext::resolve(const std::string& image) const {
    if (image.empty() || folder.empty() || image == "-" || image[0] == '/') return image;
    std::string joined = folder + "/" + image;
    // The loader refuses a path the system cannot take, before any look.
    if (path_too_long(joined)) return image;
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::file_status st = fs::status(joined, ec);
    // A name not found beside the description goes back as written, so it is then taken relative
    // to the working directory.
    if (ec || !fs::exists(st)) return image;
    // Opening a pipe or device could block here; the loader refuses those by name.
    if (!fs::is_regular_file(st)) return joined;
    std::ifstream probe(joined, std::ios::binary);
    return probe ? joined : image;
}

std::string BuildContext::claim_memory(const std::string& keyword, u64 bytes) {
    // Compared by subtraction because memory_claimed + bytes could wrap for a huge request. The
    // total stays within the limit as long as it grows only here, and a refused claim leaves it
    // unchanged.
    if (bytes > Machine::MAX_MEMORY_BYTES - memory_claimed)
        return keyword + ": " + size_text(bytes) + " more would pass the " + size_text(Machine::MAX_MEMORY_BYTES) +
               " of memory a description may ask for in all";
    memory_claimed += bytes;
    return {};
}

}  // namespace qze::emu
