/*
 * Maps label names to addresses and back, and parses address text that may be a label or
 * hexadecimal. load() reads a file and passes its text to load_text(), which hands each parsed
 * line to add(). That fills names_, searched by find() and find16(), and addresses_, searched by
 * name_at(). The parse_address functions try the table first, if given one and the text has no
 * leading dollar sign, then fall back to hex_value().
 */
#include "core/labels.h"

#include "core/files.h"
#include "core/text_scan.h"

#include <cstdio>
#include <memory>

namespace qze::emu {

namespace {

constexpr u32 MAX_LABEL_ADDRESS = 0xFFFFFF;

// Digits only; false on any other character, on no digits or above maximum.
bool hex_value(std::string_view digits, u32 maximum, u32& value) {
    if (digits.empty()) return false;
    u64 v = 0;
    for (char c : digits) {
        int d = hex_digit(c);
        if (d < 0) return false;
        // With 64 bits, one more digit on a value within a 32-bit maximum cannot wrap before the
        // check below.
        v = v * 16 + static_cast<u64>(d);
        if (v > maximum) return false;  // also keeps v from overflowing on long input
    }
    value = static_cast<u32>(v);
    return true;
}

// The address word of a label line, as the C library reads an unsigned
// number in base 16 ("+" and "0x" allowed), except that a minus sign is
// refused rather than wrapped around.
bool label_address(std::string_view word, u32& value) {
    if (!word.empty() && word.front() == '+') word.remove_prefix(1);
    // The prefix goes only when a hex digit follows, so a lone "0x" stays whole and fails at its
    // x.
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X') && hex_digit(word[2]) >= 0)
        word.remove_prefix(2);
    return hex_value(word, MAX_LABEL_ADDRESS, value);
}

// Exactly "al", an address and ".name"; anything else is a bad line.
bool parse_line(std::string_view line, std::string_view& name, u32& address) {
    const std::vector<std::string_view> words = split_words(line);
    if (words.size() != 3 || words[0] != "al") return false;
    if (!label_address(words[1], address)) return false;
    if (words[2].size() < 2 || words[2].front() != '.') return false;
    // The name is a view into the line, valid only while the text is. "al 00C000 .start" gives
    // "start" and 0xC000.
    name = words[2].substr(1);
    return true;
}

bool is_blank_line(std::string_view line) {
    for (char c : line)
        if (!is_blank(c)) return false;
    return true;
}

}  // namespace

bool LabelTable::load(const std::string& path, std::string& error) {
    std::string text;
    if (FileRead r = read_bounded(path, MAX_FILE_BYTES, text); r != FileRead::OK) {
        error = file_read_error(r, path, "a label file", MAX_FILE_BYTES);
        return false;
    }
    return load_text(text, path, error);
}

bool LabelTable::load_text(std::string_view text, std::string_view source, std::string& error) {
    std::size_t line_number = 0;
    while (!text.empty()) {
        // Blank lines count too, so the number in an error matches the file.
        ++line_number;
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line may lack a newline; npos + 1 would wrap to 0, remove nothing and loop for
        // good.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (is_blank_line(line)) continue;
        std::string_view name;
        u32 address = 0;
        if (!parse_line(line, name, address)) {
            error = std::string(source) + ":" + std::to_string(line_number) +
                    ": expected 'al <hex address> .<name>'";
            return false;
        }
        add(name, address);
    }
    return true;
}

void LabelTable::add(std::string_view name, u32 address) {
    // The first entry wins in both maps. A repeated name keeps its first address, and its later
    // line changes nothing. Two names at one address can both be found, but name_at() gives the
    // one added first.
    auto [it, inserted] = names_.try_emplace(std::string(name), address);
    if (inserted) addresses_.try_emplace(address, it->first);
}

const std::string* LabelTable::name_at(u32 address) const {
    auto it = addresses_.find(address);
    return it == addresses_.end() ? nullptr : &it->second;
}

bool LabelTable::find16(std::string_view name, u16& address) const {
    u32 value;
    // A label above 0xFFFF counts as not found instead of being cut down; 0x01C000 would otherwise
    // pass as 0xC000.
    if (!find(name, value) || value > 0xFFFF) return false;
    address = static_cast<u16>(value);
    return true;
}

bool LabelTable::find(std::string_view name, u32& address) const {
    auto it = names_.find(name);
    if (it == names_.end()) return false;
    address = it->second;
    return true;
}

bool parse_hex(std::string_view text, u32 maximum, u32& value) {
    if (!text.empty() && text.front() == '$') text.remove_prefix(1);
    // Counted after the dollar sign is dropped, so "$C000" passes, while "00C000" is refused
    // despite its small value.
    if (text.size() > 4) return false;
    return hex_value(text, maximum, value);
}

bool parse_address_16(const LabelTable* labels, std::string_view text, u16& address) {
    if (text.empty()) return false;
    // A label beats the hex reading: with a label named beef, "beef" gives its address and "$beef"
    // the number.
    if (labels && text.front() != '$' && labels->find16(text, address)) return true;
    u32 value;
    if (!parse_hex(text, 0xFFFF, value)) return false;
    address = static_cast<u16>(value);
    return true;
}

bool parse_address_24(const LabelTable* labels, std::string_view text, u32& address) {
    if (text.empty()) return false;
    if (text.front() == '$') {
        text.remove_prefix(1);
    } else if (labels && labels->find(text, address)) {
        return true;
    }
    // Accepts up to six plain digits or bank:offset, so "018000" and "01:8000" both give 0x018000.
    // A leading dollar sign works with either form.
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        if (text.size() > 6) return false;
        return hex_value(text, MAX_LABEL_ADDRESS, address);
    }
    std::string_view bank = text.substr(0, colon);
    std::string_view offset = text.substr(colon + 1);
    if (bank.empty() || bank.size() > 2 || offset.empty() || offset.size() > 4) return false;
    u32 b, o;
    // Both halves must parse before the address is written, so a bad offset leaves the caller's
    // value alone.
    if (!hex_value(bank, 0xFF, b) || !hex_value(offset, 0xFFFF, o)) return false;
    address = b << 16 | o;
    return true;
}

}  // namespace qze::emu
