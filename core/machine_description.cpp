/*
 * Turns description lines, one at a time, into the parts of a Machine. read_line splits a line and
 * sends it to the reader for its keyword; a device line fills a DeviceLine, which build gives to
 * the type's factory before it names, maps and stores the result. The line readers return an empty
 * string on success, otherwise a message to which the caller adds path and line number. Order
 * counts, as names, the bridge and the replaced image depend on the lines read so far, while
 * hidden_line needs the finished map.
 */
#include "core/machine_description.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

#include "core/machine.h"
#include "core/text_scan.h"

namespace qze::emu {

namespace description {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// The words are views into line, so the caller's text must outlive them. A # cuts the line even
// inside a word: rom#1 reads as rom.
std::vector<std::string_view> split_words(std::string_view line) {
    line = line.substr(0, line.find('#'));
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_space(line[i])) ++i;
        size_t start = i;
        while (i < line.size() && !is_space(line[i])) ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

// Refuses zero as well as signs and blanks, so a caller may divide by the result. The largest u64
// has 20 digits; a larger number of that length, such as 99999999999999999999, is caught by the
// overflow tests.
std::optional<u64> whole_number(std::string_view text) {
    if (text.empty() || text.size() > 20) return std::nullopt;
    u64 value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        if (__builtin_mul_overflow(value, u64{10}, &value) ||
            __builtin_add_overflow(value, static_cast<u64>(c - '0'), &value))
            return std::nullopt;
    }
    if (value == 0) return std::nullopt;
    return value;
}

// The ratio stays as written and is not reduced: long=320/65 must keep its 65, which is a count of
// cycles. A slash with nothing after it leaves an empty D, which whole_number refuses.
std::optional<timebase::Rate> ratio(std::string_view text) {
    size_t slash = text.find('/');
    auto num = whole_number(text.substr(0, slash));
    if (!num) return std::nullopt;
    if (slash == std::string_view::npos) return timebase::Rate{*num, 1};
    auto den = whole_number(text.substr(slash + 1));
    if (!den) return std::nullopt;
    return timebase::Rate{*num, *den};
}

// Six digits keep the result within 24 bits. The $ is not counted but leading zeros are, so
// $00C000 is accepted and 000C000 is not.
std::optional<u32> address(std::string_view text) {
    if (!text.empty() && text[0] == '$') text.remove_prefix(1);
    if (text.empty() || text.size() > 6) return std::nullopt;
    u32 value = 0;
    for (char c : text) {
        int d = hex_digit(c);
        if (d < 0) return std::nullopt;
        value = (value << 4) | static_cast<u32>(d);
    }
    return value;
}

std::string range_text(u32 first, u32 last) {
    const u32 space = tag_of(first);
    // The space tag sits above bit 23 and is cut off before printing. The last address sets the
    // width of both: 8000 to 1FFFF prints as 008000-01FFFF.
    first &= 0xFFFFFF;
    last &= 0xFFFFFF;
    const int digits = last > 0xFFFF ? 6 : 4;
    char text[64];
    std::snprintf(text, sizeof text, "%0*X-%0*X%s", digits, first, digits, last,
                  space == SPACE_IO       ? " space=io"
                  : space == SPACE_ROM    ? " space=rom"
                  : space == SPACE_TOPRAM ? " (its /TOPRAM part)"
                                          : "");
    return text;
}

// Where ranges overlap the later line answers, which is meant for a chip in
// a ROM's range; a device whose every address a later line takes could never
// answer, and is refused with both lines named. Memory under memory is only
// memory no one reads, and stays allowed. The map's order decides, as it
// does for the processor: a device its link step maps comes after every line.
std::string hidden_line(const Machine& m, const std::string& path) {
    // Two passes: the first finds out, range by range in map order, which devices are wholly
    // hidden; the second walks the instances and reports the first of them in line order.
    const std::vector<DeviceRange>& ranges = m.ranges();
    std::unordered_map<const Device*, const DeviceInstance*> lines;
    // A device that no instance holds has no line to name, so its ranges are neither reported nor
    // taken as hiding others.
    for (const DeviceInstance& i : m.instances())
        if (i.device) lines.emplace(i.device, &i);
    auto line_of = [&](const Device* d) -> const DeviceInstance* {
        auto it = lines.find(d);
        return it == lines.end() ? nullptr : it->second;
    };
    auto memory = [](const DeviceInstance* i) {
        return i && (i->keyword == "ram" || i->keyword == "rom" || i->keyword == "flash");
    };
    const size_t n = ranges.size();
    std::vector<const DeviceInstance*> owner(n);
    std::vector<char> is_memory(n);
    std::vector<size_t> chips_after(n + 1, 0);  // ranges after each one that are no memory
    for (size_t i = 0; i < n; ++i) {
        owner[i] = line_of(ranges[i].device);
        is_memory[i] = memory(owner[i]);
    }
    // Counted from the back: memory, chip, memory gives 1, 0, 0. A memory range with a count of 0
    // skips the search below, because only a chip could hide it.
    for (size_t i = n; i-- > 0;) chips_after[i] = chips_after[i + 1] + (i + 1 < n && !is_memory[i + 1]);

    // Per device: whether every range of it is covered so far, and by what.
    struct Cover {
        bool whole = true;
        // hidden is the index of the device's first range and by that of a range covering it. In
        // by, 0 means none yet, which is free because a covering range comes later in the map and
        // so has index 1 or more.
        size_t hidden = 0, by = 0;
    };
    std::unordered_map<const Device*, Cover> covers;
    for (size_t i = 0; i < n; ++i) {
        const DeviceRange& r = ranges[i];
        Cover& c = covers.try_emplace(r.device, Cover{true, i, 0}).first->second;
        // One uncovered range settles it for the device, so its further ranges are not searched.
        if (!c.whole || !owner[i]) continue;
        const bool mem = is_memory[i];
        bool covered = false;
        if (!mem || chips_after[i] > 0) {
            for (size_t j = i + 1; j < n && !covered; ++j) {
                const DeviceRange& later = ranges[j];
                if (later.device == r.device || !owner[j] || (mem && is_memory[j])) continue;
                // A single later range must contain this one; two that cover it only between them
                // do not count. The addresses include their space tag, so an I/O range does not
                // hide memory with the same low digits.
                if (later.first <= r.first && r.last <= later.last) {
                    covered = true;
                    if (c.by == 0) c.by = j;
                }
            }
        }
        c.whole = covered;
    }
    for (const DeviceInstance& i : m.instances()) {
        auto it = covers.find(i.device);
        if (!i.device || it == covers.end() || !it->second.whole) continue;
        const DeviceRange& hidden = ranges[it->second.hidden];
        const DeviceRange& by = ranges[it->second.by];
        // The owner is not null here, as the search above passes over ranges without one.
        const DeviceInstance& later = *owner[it->second.by];
        return path + ":" + std::to_string(later.line) + ": " + later.keyword + " " +
               range_text(by.first, by.last) + " covers all of line " + std::to_string(i.line) + "'s " + i.keyword +
               " " + range_text(hidden.first, hidden.last) +
               ", which then never answers (where ranges overlap, the later line answers)";
    }
    return {};
}

}  // namespace description

namespace {


const char CPU_USAGE[] = "cpu: want nmos6502, w65c02s or w65c816s";
const char CLOCK_USAGE[] = "clock: want 'clock NAME ticks=N [long=L/P]' or 'clock NAME hz=N[/D]'";
const char MASTER_USAGE[] = "clock master: want 'clock master hz=N/D'";
const char LABELS_USAGE[] = "labels: want 'labels FILE', a label file of lines 'al <hex address> .<name>'";
const char SPEEDS_USAGE[] =
    "speeds: want 'speeds ENTRY...', each native, max or a rate in whole Hz (1-4294967294), native among them";

std::string quoted(std::string_view word) { return quote_input(word); }

std::string not_word(const char* usage, std::string_view word) {
    std::string out(usage);
    out.append(", not ").append(quoted(word));
    return out;
}

std::string clock_message(std::string_view name, const char* tail) {
    return "clock " + std::string(name) + ": " + tail;
}

const char NAME_EMPTY[] = "name: want a name after 'name='";

const char HZ_TAIL[] = "hz= wants a rate in Hz, N or N/D";

// A refused hz= value: the usage, the value, and what is wrong with it
// where a writer could miss it.
std::string hz_message(std::string_view name, std::string_view value) {
    std::string out = clock_message(name, HZ_TAIL) + ", not " + quoted(value);
    const size_t slash = value.find('/');
    const std::string_view num = value.substr(0, slash);
    const std::string_view den = slash == std::string_view::npos ? std::string_view{} : value.substr(slash + 1);
    auto zero = [](std::string_view digits) {
        return !digits.empty() && digits.find_first_not_of('0') == std::string_view::npos;
    };
    auto digits = [](std::string_view text) {
        return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
    };
    // Called once ratio has refused the value. With zeros ruled out first, parts made only of
    // digits can have failed only by their size, which is what the third hint says.
    if (zero(num) && (slash == std::string_view::npos || digits(den)))
        return out + " (0 Hz never runs)";
    if (zero(den) && digits(num)) return out + " (D is 0)";
    if (digits(num) && (slash == std::string_view::npos || digits(den)))
        return out + " (N and D go up to 18446744073709551615)";
    // A decimal: the fraction that says it, as 1.5 is 3/2.
    const size_t point = value.find('.');
    // At most 18 digits may follow the point, so d is no more than 10^18 and fits the u64 it is
    // printed as.
    if (slash == std::string_view::npos && point != std::string_view::npos && point > 0 && point + 1 < value.size() &&
        point + 1 + 18 >= value.size() && digits(value.substr(0, point)) && digits(value.substr(point + 1))) {
        std::string whole(value.substr(0, point));
        whole.append(value.substr(point + 1));
        u128 n = 0;
        for (char c : whole) n = n * 10 + static_cast<u128>(c - '0');
        u128 d = 1;
        for (size_t i = point + 1; i < value.size(); ++i) d *= 10;
        // 14318181.8 gives n = 143181818 and d = 10, so g = 2 and the hint reads 71590909/5. A
        // zero such as 0.0 has no fraction worth offering and gets no hint.
        const u128 g = n ? timebase::gcd128(n, d) : d;
        if (n && n / g <= ~u64{0}) {
            std::string fraction = std::to_string(static_cast<u64>(n / g));
            if (d / g != 1) fraction += "/" + std::to_string(static_cast<u64>(d / g));
            return out + " (whole numbers: " + fraction + ")";
        }
    }
    return out;
}
const char TICKS_TAIL[] = "ticks= wants a whole number of master ticks, long= L/P (every Pth cycle L ticks)";
const char FIT_TAIL[] = "not a clock the master tick can count (faster than it, or too fine a fraction of it)";

}  // namespace

// master and cpu are known whatever the registry holds; its own names follow, each once.
// read_clock accepts exactly this list and prints it when it refuses a name.
DescriptionReader::DescriptionReader(Machine& machine, BuildContext& context, const DeviceRegistry& registry)
    : machine_(machine), context_(context), registry_(registry), clock_names_{"master", "cpu"} {
    for (std::string& name : registry.clock_names())
        if (std::find(clock_names_.begin(), clock_names_.end(), name) == clock_names_.end())
            clock_names_.push_back(std::move(name));
}

// The four words handled here are tried before the registry, so a device type with one of them as
// keyword would not be reached. A blank or comment-only line succeeds without effect.
std::string DescriptionReader::read_line(int number, std::string_view text) {
    std::vector<std::string_view> words = description::split_words(text);
    if (words.empty()) return {};
    std::string_view keyword = words[0];
    if (keyword == "cpu") return read_cpu(words);
    if (keyword == "clock") return read_clock(number, words);
    if (keyword == "speeds") return read_speeds(words);
    if (keyword == "labels") return read_labels(words);
    const DeviceType* type = registry_.find(std::string(keyword));
    if (!type)
        return "unknown type " + quoted(keyword) + " (want " + registry_.keyword_list("cpu, clock, speeds, labels") +
               ")";
    return read_device(number, *type, words);
}

std::string DescriptionReader::read_cpu(const std::vector<std::string_view>& words) {
    if (words.size() != 2) return CPU_USAGE;
    for (std::string_view type : Machine::CPU_TYPES) {
        if (words[1] == type) {
            machine_.processor_type_ = type;
            return {};
        }
    }
    return CPU_USAGE;
}

std::string DescriptionReader::read_clock(int number, const std::vector<std::string_view>& words) {
    if (words.size() < 3) return CLOCK_USAGE;
    std::string name(words[1]);
    if (std::find(clock_names_.begin(), clock_names_.end(), name) == clock_names_.end())
        return "clock: unknown domain " + quoted(name) + " (want " + join_names(clock_names_) + ")";
    bool master = name == "master";
    // The master clock is only a flag and has no entry in clocks_, so its repetition is tested
    // apart.
    if (master ? master_given_ : machine_.clocks_.count(name) != 0) return clock_message(name, "given twice");
    // Set even for clock master alone, which is enough to switch off the device types' default
    // clocks in Machine::parse.
    any_clock_line_ = true;

    std::optional<std::string_view> ticks, hz, long_cycle;
    for (size_t i = 2; i < words.size(); ++i) {
        std::string_view word = words[i];
        size_t eq = word.find('=');
        if (eq == std::string_view::npos || eq + 1 == word.size()) return not_word(CLOCK_USAGE, word);
        std::string_view key = word.substr(0, eq);
        // slot points at the value this key fills. Null means an unknown key and a filled slot a
        // repeated one; both are refused with the usage.
        std::optional<std::string_view>* slot = key == "ticks" ? &ticks
                                                : key == "hz"  ? &hz
                                                : key == "long" ? &long_cycle
                                                                : nullptr;
        if (!slot || slot->has_value()) return not_word(CLOCK_USAGE, word);
        *slot = word.substr(eq + 1);
    }

    if (master) {
        if (ticks || long_cycle || !hz) return MASTER_USAGE;
        auto rate = description::ratio(*hz);
        if (!rate) return MASTER_USAGE;
        // Compared by cross-multiplying, so the same rate in other terms, such as 3150000000/11,
        // passes too. The products need 128 bits.
        if (u128{rate->num} * timebase::MASTER_DEN != u128{rate->den} * timebase::MASTER_NUM)
            return "clock master: the emulator's master tick is 6300000000/22 Hz, not " + std::string(*hz);
        master_given_ = true;
        return {};
    }

    // Exactly one of ticks= and hz= must be given, and long= only goes with ticks=.
    if (ticks.has_value() == hz.has_value() || (long_cycle && !ticks)) return CLOCK_USAGE;
    timebase::ClockDomain domain;
    if (hz) {
        auto rate = description::ratio(*hz);
        if (!rate) return hz_message(name, *hz);
        // num/den is the master rate over the wanted rate, that is, master ticks per cycle.
        // hz=3150000 gives 6300000000/69300000, which reduces to 1000/11.
        u128 num = u128{timebase::MASTER_NUM} * rate->den;
        u128 den = u128{timebase::MASTER_DEN} * rate->num;
        u128 g = timebase::gcd128(num, den);
        num /= g;
        den /= g;
        // Tested after reducing, so a fraction is refused only when its lowest terms do not fit.
        // num below den would mean less than one master tick per cycle.
        if (num > ~u64{0} || num < den) return clock_message(name, FIT_TAIL);
        domain = timebase::rational(static_cast<u64>(num), static_cast<u64>(den));
    } else {
        auto n = description::whole_number(*ticks);
        if (!n) return clock_message(name, TICKS_TAIL);
        domain = timebase::ClockDomain{0, *n, 1, 1, *n};
        if (long_cycle) {
            if (long_cycle->find('/') == std::string_view::npos) return clock_message(name, TICKS_TAIL);
            auto lp = description::ratio(*long_cycle);
            if (!lp) return clock_message(name, TICKS_TAIL);
            // P - 1 cycles of n ticks and one of L: ticks=280 long=320/65 gives 64 * 280 + 320 =
            // 18240 ticks for 65 cycles. That total has to fit in 64 bits.
            u128 period = u128{lp->den - 1} * *n + lp->num;
            if (period > ~u64{0}) return clock_message(name, FIT_TAIL);
            domain = timebase::ClockDomain{1, *n, 1, lp->den, lp->num};
        }
        // Lines count from 1, so 0 can mean none. Machine::parse names this line when the master
        // clock was not stated.
        if (first_ticks_line_ == 0) first_ticks_line_ = number;
    }
    machine_.clocks_[name] = domain;
    return {};
}

std::string DescriptionReader::read_speeds(const std::vector<std::string_view>& words) {
    if (speeds_given_) return "speeds: given twice";
    if (words.size() < 2) return SPEEDS_USAGE;
    if (words.size() - 1 > Machine::MAX_SPEEDS)
        return "speeds: at most " + std::to_string(Machine::MAX_SPEEDS) +
               " entries, each one a speed to choose from, not " + std::to_string(words.size() - 1);
    std::vector<u32> speeds;
    for (size_t i = 1; i < words.size(); ++i) {
        std::string_view word = words[i];
        u32 value;
        if (word == "native") {
            // native and max share one number range with the rates, as 0xFFFFFFFF and 0. No rate
            // may take either value: whole_number refuses 0 and the test below refuses 0xFFFFFFFF.
            value = 0xFFFFFFFF;
        } else if (word == "max") {
            value = 0;
        } else {
            auto hz = description::whole_number(word);
            if (!hz || *hz >= 0xFFFFFFFF) return not_word(SPEEDS_USAGE, word);
            value = static_cast<u32>(*hz);
        }
        if (std::find(speeds.begin(), speeds.end(), value) != speeds.end())
            return "speeds: " + quoted(word) + " given twice";
        speeds.push_back(value);
    }
    if (std::find(speeds.begin(), speeds.end(), 0xFFFFFFFF) == speeds.end())
        return "speeds: no 'native' (the machine's own clock, where a front end starts)";
    speeds_given_ = true;
    machine_.speeds_ = std::move(speeds);
    return {};
}

// The file is only named here; the front end reads it, and a bad one costs
// the machine nothing.
std::string DescriptionReader::read_labels(const std::vector<std::string_view>& words) {
    if (words.size() != 2) return LABELS_USAGE;
    if (!machine_.label_file_.empty()) return "labels: given twice";
    std::string file(words[1]);
    // split_words returns no empty word, so file[0] exists. An absolute path is kept; a relative
    // one is put under the description's folder.
    machine_.label_file_ = file[0] == '/' || context_.folder.empty() ? file : context_.folder + "/" + file;
    return {};
}

bool DescriptionReader::built_before(const std::string& keyword) const {
    return std::any_of(machine_.instances_.begin(), machine_.instances_.end(),
                       [&](const DeviceInstance& i) { return i.keyword == keyword; });
}

// The type's form picks the parser; a type with neither ranges nor keys gets its words untouched.
// The limits are tested before build, so a line over them never reaches the factory.
std::string DescriptionReader::read_device(int number, const DeviceType& type,
                                           const std::vector<std::string_view>& words) {
    DeviceLine line;
    line.keyword = type.keyword;
    std::string error;
    if (type.form == DeviceType::RANGE) {
        error = read_range_line(type, words, line);
    } else if (type.form == DeviceType::KEYS) {
        error = read_key_line(type, words, line);
    } else {
        for (size_t i = 1; i < words.size(); ++i) line.words.emplace_back(words[i]);
    }
    if (!error.empty()) return error;
    if (type.one_per_machine && built_before(type.keyword)) return type.keyword + ": only one per machine";
    // Counts instances, so attachments use up the limit as well as mapped devices.
    if (machine_.instances_.size() >= Machine::MAX_DEVICES)
        return type.keyword + ": a description may build at most " + std::to_string(Machine::MAX_DEVICES) +
               " devices";
    return build(number, type, line);
}

std::string DescriptionReader::read_range_line(const DeviceType& type, const std::vector<std::string_view>& words,
                                               DeviceLine& line) {
    const std::string& keyword = type.keyword;
    std::string_view range_word = words.size() > 1 ? words[1] : std::string_view{};
    size_t dash = range_word.find('-');
    std::optional<u32> first, last;
    if (dash != std::string_view::npos) {
        first = description::address(range_word.substr(0, dash));
        last = description::address(range_word.substr(dash + 1));
    }
    if (!first || !last || *last < *first) return keyword + ": want a range like 8000-FFFF";
    if (*last > 0xFFFFFF) return keyword + ": range is outside A0-A23";
    line.range.first = *first;
    line.range.last = *last;

    bool module_given = false;
    bool image_given = false;
    // A valid range was read, so there are at least two words and the subtraction cannot wrap.
    line.option_list.reserve(words.size() - 2);
    for (size_t i = 2; i < words.size(); ++i) {
        std::string_view word = words[i];
        size_t eq = word.find('=');
        // A bare word is one of the flags or else the image, of which there may be one. A path
        // containing = is therefore read as an option, not as an image.
        if (eq == std::string_view::npos) {
            if (word == "irq") {
                line.range.irq = true;
            } else if (word == "drq") {
                line.range.drq = true;
            } else if (word == "topram") {
                if (keyword != "ram")
                    return "topram: only a ram line answers /TOPRAM (the RAM card's part under the top megabyte)";
                line.range.topram = true;
            } else {
                if (image_given) return "unexpected " + quoted(word);
                line.image = word;
                image_given = true;
            }
            continue;
        }
        std::string_view key = word.substr(0, eq);
        std::string_view value = word.substr(eq + 1);
        if (key == "wait") {
            auto digits = value.size() >= 1 && value.size() <= 2 &&
                          std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
            // 99 stands for anything but one or two digits, so one test refuses both wait=x and
            // wait=16. The length limit also keeps stoi within its range.
            int n = digits ? std::stoi(std::string(value)) : 99;
            if (n > 15) return "wait: want 0-15 wait states";
            line.range.wait = static_cast<u8>(n);
            line.wait_given = true;
        } else if (key == "space") {
            if (value == "memory") line.space = LINE_MEMORY;
            else if (value == "flash") line.space = LINE_FLASH;
            else if (value == "io") line.space = LINE_IO;
            else if (value == "rom") line.space = LINE_ROM;
            else return "space: want memory, flash, io or rom";
        } else if (key == "name") {
            if (value.empty()) return NAME_EMPTY;
            line.name = value;
        } else if (key == "module") {
            auto digit = description::address(value);
            if (!digit || *digit > 0xF) return "module: want a hex ID 0-F";
            line.range.module = static_cast<u8>(*digit);
            module_given = true;
        } else if (type.has_option(key)) {
            // The type's own options are only collected, in line order and with repeats kept;
            // judging their values is left to the factory.
            line.option_list.emplace_back(std::string(key), std::string(value));
        } else {
            return refuse_option(type, std::string(key), word);
        }
    }

    if (!line.name.empty() && machine_.device_names_.count(line.name))
        return "name " + quoted(line.name) + " is already used";

    const u32 lo = line.range.first, hi = line.range.last;
    if (line.space == LINE_FLASH && hi > 0xFFFFF) return keyword + ": the flash is 00000-FFFFF (memory F00000-FFFFFF)";
    if (line.space == LINE_IO) {
        const IoWindow& window = context_.decoder.io_window();
        bool small = window.block == 128;
        // A window without blocks counts as one block of its whole length, so a line in it gets
        // module 0 unless module= says otherwise.
        u32 block = window.block ? window.block : window.length;
        if (hi >= window.length)
            return keyword + (small ? ": the I/O hole is 000-7FF" : ": the I/O region is 0000-FFFF");
        // A card answers for one block, so both ends must fall in the same one. With 128-byte
        // blocks 280-2FF passes (640 / 128 and 767 / 128 are both 5) and becomes module 5; 280-300
        // is refused.
        if (lo / block != hi / block)
            return keyword + ": " + std::string(range_word) + " crosses a module's " +
                   (small ? "128-byte" : "4 KB") + " block";
        if (!module_given) line.range.module = static_cast<u8>(lo / block);
    }
    if (line.space == LINE_ROM) {
        // Asks the bridge as it stands at this line, which is why the northbridge line has to come
        // first.
        if (!context_.decoder.bridge().has_rom_space())
            return "space=rom: the CPU card's flash, behind 'northbridge qz2' (a line above this one)";
        if (hi >= 0x200000) return keyword + ": the rom space is 000000-1FFFFF (the CPU card's 2 MB flash)";
    }
    if (line.range.topram && (line.space != LINE_MEMORY || hi < 0xF00000))
        return "topram: the line must be memory reaching the top megabyte (F00000-FFFFFF)";
    // 255 means no module ID. This has to follow the I/O step above, which fills in the module of
    // a space=io line.
    if (line.range.drq && line.range.module == 255)
        return "drq: the card needs a module ID (space=io, or module=) for a DMA channel's CARD to name it";

    if (type.takes_image) {
        const std::string& replacement = context_.options.replacement_rom;
        // The first line of an image-taking type gets the replacement, even over an image it names
        // itself. The path is used as given, without resolve, and the flag both spares later lines
        // and tells Machine::parse that it was used.
        if (!replacement.empty() && !replacement_taken_) {
            line.image = replacement;
            replacement_taken_ = true;
        } else {
            line.image = context_.resolve(line.image);
        }
    } else if (image_given) {
        return keyword + " takes no image";
    }
    return {};
}

std::string DescriptionReader::refuse_option(const DeviceType& type, const std::string& key,
                                             std::string_view word) const {
    // These are real flags written with a value, so the answer shows the right form instead of
    // calling them unknown. Other keys get the registry's help if it has some, else the type's own
    // message.
    if (key == "irq" || key == "drq" || key == "topram")
        return key + " takes no value: write '" + key + "' alone, not " + quoted(word);
    std::string help = registry_.option_help(key);
    return help.empty() ? type.unknown_option(key) : help;
}

std::string DescriptionReader::read_key_line(const DeviceType& type, const std::vector<std::string_view>& words,
                                             DeviceLine& line) {
    for (size_t i = 1; i < words.size(); ++i) {
        std::string_view word = words[i];
        size_t eq = word.find('=');
        if (eq == std::string_view::npos)
            return type.keyword + ": options are key=value, not " + quoted(word);
        // A repeated key keeps its last value.
        line.options[std::string(word.substr(0, eq))] = std::string(word.substr(eq + 1));
    }
    if (auto it = line.options.find("name"); it != line.options.end()) {
        if (it->second.empty()) return NAME_EMPTY;
        line.name = it->second;
        // Taken out of the map, so that the factory finds only the options of its own type there.
        line.options.erase(it);
    }
    if (!line.name.empty() && machine_.peripheral_names_.count(line.name))
        return "name " + quoted(line.name) + " is already used";
    return {};
}

namespace {

// Moves an address from the line's space to where the decoder keeps it: flash 01234 becomes
// F01234, I/O and ROM addresses get their space tag, and memory stays as it is.
u32 decode(u8 space, u32 address) {
    switch (space) {
    case LINE_FLASH: return 0xF00000 + (address & 0xFFFFF);
    case LINE_IO: return tagged(SPACE_IO, address);
    case LINE_ROM: return tagged(SPACE_ROM, address);
    default: return address;
    }
}

}  // namespace

std::string DescriptionReader::build(int number, const DeviceType& type, DeviceLine& line) {
    std::string error;
    // The factory sees the range as the line wrote it, relative to its space; the addresses are
    // converted only after it succeeds.
    Built built = type.factory(context_, line, error);
    if (!built.device && !built.peripheral)
        return error.empty() ? type.keyword + ": the line was refused" : error;

    DeviceInstance instance;
    instance.keyword = type.keyword;
    instance.line = number;
    if (type.takes_image) instance.image = line.image;
    if (built.device) {
        // Taken before the move below, which empties built.device but leaves the object where it
        // is.
        Device* device = built.device.get();
        // A key line's name was tested only against attachments, and a plain line's not at all, so
        // devices are tested here. It must come before map, or the decoder would keep a pointer to
        // a device destroyed on return.
        if (!line.name.empty() && machine_.device_names_.count(line.name))
            return "name " + quoted(line.name) + " is already used";
        if (type.form == DeviceType::RANGE) {
            line.range.first = decode(line.space, line.range.first);
            line.range.last = decode(line.space, line.range.last);
            line.range.device = device;
            instance.range = line.range;
            // With map false the range is still recorded in the instance but does not enter the
            // decoder here.
            if (line.map) context_.decoder.map(line.range);
        }
        if (!line.name.empty()) machine_.device_names_.emplace(line.name, device);
        machine_.devices_.push_back(std::move(built.device));
        instance.device = device;
    } else {
        Peripheral* peripheral = built.peripheral.get();
        if (!line.name.empty()) machine_.peripheral_names_.emplace(line.name, peripheral);
        machine_.peripherals_.push_back(std::move(built.peripheral));
        instance.peripheral = peripheral;
    }
    // Added last, so built_before and the device limit count only lines that were really built.
    machine_.instances_.push_back(std::move(instance));
    return {};
}

}  // namespace qze::emu
