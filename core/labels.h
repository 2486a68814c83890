// Names for addresses of the emulated machine, read from "al" label files.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "core/types.h"

namespace qze::emu {

class LabelTable {
public:
    // Reads a label file; on failure the error names the file (and the line)
    // and the labels read before the bad line stay in the table.
    bool load(const std::string& path, std::string& error);
    // Far beyond any real program's labels.
    static constexpr u64 MAX_FILE_BYTES = 16u << 20;
    // The same over text already in memory; source stands for the path in
    // messages.
    bool load_text(std::string_view text, std::string_view source, std::string& error);

    // A repeated name is ignored entirely; an address keeps its first name.
    void add(std::string_view name, u32 address);

    const std::string* name_at(u32 address) const;
    bool find16(std::string_view name, u16& address) const;
    bool find(std::string_view name, u32& address) const;

    bool empty() const { return names_.empty(); }
    std::size_t size() const { return names_.size(); }
    const std::map<std::string, u32, std::less<>>& names() const { return names_; }
    const std::map<u32, std::string>& addresses() const { return addresses_; }

private:
    std::map<std::string, u32, std::less<>> names_;
    std::map<u32, std::string> addresses_;
};

// "$" optional, then 1 to 4 hexadecimal digits, at most maximum.
bool parse_hex(std::string_view text, u32 maximum, u32& value);
// A label name (unless the text starts with "$"), else a hexadecimal number.
// labels may be null.
bool parse_address_16(const LabelTable* labels, std::string_view text, u16& address);
// As parse_address_16, with names of any width and numbers of up to six
// digits or in the bank:address form.
bool parse_address_24(const LabelTable* labels, std::string_view text, u32& address);

}  // namespace qze::emu
