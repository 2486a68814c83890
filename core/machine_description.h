// The machine description language: a description is read line by line, and
// each line is checked and its device built before the next one is read.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/registry.h"
#include "core/timebase.h"

namespace qze::emu {

class Machine;

namespace description {

// Words of one line, the comment cut off.
std::vector<std::string_view> split_words(std::string_view line);
// 1 to 20 decimal digits, 1 to 2^64 - 1.
std::optional<u64> whole_number(std::string_view text);
// N or N/D.
std::optional<timebase::Rate> ratio(std::string_view text);
// An optional "$" and 1 to 6 hexadecimal digits.
std::optional<u32> address(std::string_view text);

// A range for a message as a line writes it, four hex digits an address at
// least, and the space it lies in when that is not memory ("100-10F space=io").
std::string range_text(u32 first, u32 last);

// The message for the first line whose device a later line hides wholly, so
// that it could never answer; empty when there is none.
std::string hidden_line(const Machine& machine, const std::string& path);

}  // namespace description

class DescriptionReader {
public:
    DescriptionReader(Machine& machine, BuildContext& context, const DeviceRegistry& registry);

    // Reads one line; a failure's message comes back without its "{FILE}:{LINE}: ".
    std::string read_line(int number, std::string_view text);

    bool any_clock_line() const { return any_clock_line_; }
    bool master_given() const { return master_given_; }
    // The first line whose clock used ticks=, 0 when none did.
    int first_ticks_line() const { return first_ticks_line_; }
    bool replacement_taken() const { return replacement_taken_; }

private:
    std::string read_cpu(const std::vector<std::string_view>& words);
    std::string read_clock(int number, const std::vector<std::string_view>& words);
    std::string read_speeds(const std::vector<std::string_view>& words);
    std::string read_labels(const std::vector<std::string_view>& words);
    std::string read_device(int number, const DeviceType& type, const std::vector<std::string_view>& words);
    std::string read_range_line(const DeviceType& type, const std::vector<std::string_view>& words,
                                DeviceLine& line);
    // Why a range line's KEY=VALUE word is not taken; out of the line's
    // loop, which runs for every word of a long line.
    [[gnu::noinline]] std::string refuse_option(const DeviceType& type, const std::string& key,
                                                std::string_view word) const;
    std::string read_key_line(const DeviceType& type, const std::vector<std::string_view>& words,
                              DeviceLine& line);
    std::string build(int number, const DeviceType& type, DeviceLine& line);
    bool built_before(const std::string& keyword) const;

    Machine& machine_;
    BuildContext& context_;
    const DeviceRegistry& registry_;
    std::vector<std::string> clock_names_;
    bool any_clock_line_ = false;
    bool master_given_ = false;
    bool speeds_given_ = false;
    int first_ticks_line_ = 0;
    bool replacement_taken_ = false;
};

}  // namespace qze::emu
