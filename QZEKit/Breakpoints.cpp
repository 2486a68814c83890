/*
 * Turns typed addresses and labels into physical breakpoints, keeps them in a list and gives at
 * most one of them, the armed one, to the machine. Text passes through parse and parseAddress into
 * list_; arm, rearm, remove and update then reach the machine through load, the one place that
 * programs a breakpoint. With a Console card that means its registers, without one the core's own
 * breakpoint calls, and hit and clearHit fork the same way. wide_ decides for the whole list
 * whether addresses are 24-bit, or physical ones of at most 20 bits.
 */
#include "QZEKit/Breakpoints.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "QZEKit/HexText.h"
#include "QZEKit/Machine.h"

namespace qze::kit {

namespace {

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Callers pass a least of 1 or more, which is what refuses an empty text: all_of alone would
// accept it.
bool hexDigits(std::string_view text, size_t least, size_t most) {
    return text.size() >= least && text.size() <= most && std::all_of(text.begin(), text.end(), isHexDigit);
}

std::string_view withoutDollar(std::string_view text) {
    if (!text.empty() && text[0] == '$') text.remove_prefix(1);
    return text;
}

// $?H{least,most}
bool hexAddress(std::string_view text, size_t least, size_t most) {
    return hexDigits(withoutDollar(text), least, most);
}

// $?H{1,6} or $?H{1,2}:H{1,4}
bool longAddress(std::string_view text) {
    // "$01:8000" splits into "01" and "8000". A second colon stays in the right half and fails
    // there as a non-digit.
    std::string_view rest = withoutDollar(text);
    size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return hexDigits(rest, 1, 6);
    return hexDigits(rest.substr(0, colon), 1, 2) && hexDigits(rest.substr(colon + 1), 1, 4);
}

// Where a range's first address ends and its last begins: ".", as the
// monitors write ranges, or "-"; npos for one address.
size_t rangeMark(std::string_view text) {
    // The search starts at 1, so a leading mark never splits, and a mark at the very end leaves
    // one address. "8000.80FF" splits at 4.
    size_t at = text.find_first_of(".-", 1);
    return at == std::string_view::npos || at + 1 == text.size() ? std::string_view::npos : at;
}

// Both ends of a range typed as hex addresses (not labels).
bool rangeText(std::string_view text) {
    size_t at = rangeMark(text);
    if (at == std::string_view::npos) return false;
    auto end = [](std::string_view t) { return hexAddress(t, 1, 6) || longAddress(t); };
    return end(text.substr(0, at)) && end(text.substr(at + 1));
}

std::string trimmed(const std::string& text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// An integer of its field's range, or none: no narrowing, no floats.
template <typename T>
std::optional<T> integer(const nlohmann::json& json, const char* key) {
    auto it = json.find(key);
    if (it == json.end() || !it->is_number_integer()) return std::nullopt;
    // A non-negative number can be stored signed or unsigned, so both forms are checked. For a
    // uint16_t field 65535 passes, while 65536 and -1 give none.
    if (it->is_number_unsigned()) {
        uint64_t v = it->get<uint64_t>();
        if (v > static_cast<uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
        return static_cast<T>(v);
    }
    int64_t v = it->get<int64_t>();
    // The v > 0 test comes before the cast, since a negative v would turn into a huge unsigned
    // number and be refused even for a signed field.
    if (v < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
        (v > 0 && static_cast<uint64_t>(v) > static_cast<uint64_t>(std::numeric_limits<T>::max())))
        return std::nullopt;
    return static_cast<T>(v);
}

std::optional<bool> flag(const nlohmann::json& json, const char* key) {
    auto it = json.find(key);
    if (it == json.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

}  // namespace

// The on bit is set whatever the kinds are; switching off is load's job, by writing 0.
uint8_t Breakpoint::control() const {
    return BpCtrl::on | (fetch ? BpCtrl::fetch : 0) | (read ? BpCtrl::read : 0) | (write ? BpCtrl::write : 0) |
           (nmi ? BpCtrl::nmi : 0);
}

// Typed hex is replaced by the resolved address, while a label is kept in front of it. With CPU
// address 8000 mapped to 18000, "8000" shows as "8000 → 18000" and the label START as "START $8000
// → 18000".
std::string Breakpoint::addressText() const {
    if (last) {
        const int digits = cpuLong ? 6 : 5;
        std::string range = hexText(physical, digits) + "-" + hexText(*last, digits);
        return rangeText(text) ? range : text + " $" + range;
    }
    if (cpuLong) {
        std::string address = hexText(*cpuLong, 6);
        return longAddress(text) ? address : text + " $" + address;
    }
    // Neither CPU address is set when five digits were typed, so the physical address is all there
    // is to show.
    if (!cpu) return hexText(physical, 5);
    std::string address = hexText(*cpu, 4) + " → " + hexText(physical, 5);
    return hexAddress(text, 1, 4) ? address : text + " $" + address;
}

nlohmann::json Breakpoint::toJson() const {
    nlohmann::json json = {{"id", id},     {"text", text},   {"physical", physical}, {"fetch", fetch},
                           {"read", read}, {"write", write}, {"nmi", nmi}};
    // Unset optionals are left out rather than written as null, because fromJson refuses a null
    // under these keys.
    if (cpu) json["cpu"] = *cpu;
    if (cpuLong) json["cpuLong"] = *cpuLong;
    if (last) json["last"] = *last;
    return json;
}

std::optional<Breakpoint> Breakpoint::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    Breakpoint b;
    auto id = integer<int64_t>(json, "id");
    auto physical = integer<uint32_t>(json, "physical");
    auto fetch = flag(json, "fetch"), read = flag(json, "read"), write = flag(json, "write"), nmi = flag(json, "nmi");
    auto text = json.find("text");
    if (!id || !physical || !fetch || !read || !write || !nmi || text == json.end() || !text->is_string())
        return std::nullopt;
    // Absent is fine; present must fit.
    if (json.contains("cpu")) {
        b.cpu = integer<uint16_t>(json, "cpu");
        if (!b.cpu) return std::nullopt;
    }
    if (json.contains("cpuLong")) {
        b.cpuLong = integer<uint32_t>(json, "cpuLong");
        if (!b.cpuLong) return std::nullopt;
    }
    if (json.contains("last")) {
        b.last = integer<uint32_t>(json, "last");
        if (!b.last) return std::nullopt;
    }
    b.id = *id;
    b.text = text->get<std::string>();
    b.physical = *physical;
    b.fetch = *fetch;
    b.read = *read;
    b.write = *write;
    b.nmi = *nmi;
    return b;
}

Breakpoints::Breakpoints(const std::vector<Breakpoint>& saved, bool wide) : wide_(wide) {
    for (const Breakpoint& b : saved) {
        const uint32_t top = wide ? 0x1000000 : 0x100000;
        const uint32_t end = b.last.value_or(b.physical);
        // Drops saved entries that belong to the other address width, reach past its top (FFFFF or
        // FFFFFF) or end before they start. A single address counts as its own end.
        bool ofKind = bool(b.cpuLong) == wide && b.physical < top && end < top && end >= b.physical;
        if (ofKind) list_.push_back(b);
    }
    // Ids in range are kept and the others numbered after the largest: 3, 0 and 7 become 3, 8 and
    // 7, and next_ ends at 9. The largest must be known first, or a new id could match a kept one
    // further on.
    int64_t largest = 0;
    for (const Breakpoint& b : list_)
        if (b.id >= 1 && b.id <= largestId) largest = std::max(largest, b.id);
    next_ = largest + 1;
    for (Breakpoint& b : list_)
        if (b.id < 1 || b.id > largestId) b.id = next_++;
}

// The pointer leads into list_, so use it before the list next changes.
const Breakpoint* Breakpoints::find(int64_t id) const {
    auto it = std::find_if(list_.begin(), list_.end(), [id](const Breakpoint& b) { return b.id == id; });
    return it == list_.end() ? nullptr : &*it;
}

// Changes nothing in the list: it returns a breakpoint without id or access kinds, which add fills
// in, or throws BreakpointError with a text for the user.
Breakpoint Breakpoints::parse(const std::string& typed, const Machine& machine) const {
    std::string text = trimmed(typed);
    if (text.empty()) throw BreakpointError("type an address or a label");
    Breakpoint b;
    b.text = text;
    size_t mark = rangeMark(text);
    if (mark == std::string::npos) {
        parseAddress(text, text, machine, b);
        return b;
    }
    // A range: what a board without the card watches for, its ends as one address each.
    if (machine.hasConsoleCard())
        throw BreakpointError(text + ": the Console card's comparator matches one address, not a range");
    Breakpoint end;
    // Each end is resolved on its own, and the whole text goes along so that an error quotes the
    // full range. Order is judged on the physical addresses, after mapping; of the end only its
    // physical address is kept.
    parseAddress(text.substr(0, mark), text, machine, b);
    parseAddress(text.substr(mark + 1), text, machine, end);
    if (end.physical < b.physical) throw BreakpointError(text + ": the range ends below its start");
    b.last = end.physical;
    return b;
}

void Breakpoints::parseAddress(const std::string& text, const std::string& whole, const Machine& machine,
                               Breakpoint& b) const {
    // A wide address is its own physical address, so the mapping and the 20-bit checks below don't
    // apply to it.
    if (wide_) {
        std::optional<uint32_t> address = machine.parseAddressLong(text);
        if (!address) throw BreakpointError(whole + ": not a label or a 24-bit hex address");
        b.cpuLong = *address;
        b.physical = *address;
        return;
    }
    if (hexAddress(text, 5, 5)) {
        // Five digits always name a physical address, never a label.
        b.physical = static_cast<uint32_t>(std::stoul(std::string(withoutDollar(text)), nullptr, 16));
    } else {
        std::optional<uint16_t> address = machine.parseAddress(text);
        if (!address) throw BreakpointError(whole + ": not a label or a hex address");
        b.cpu = *address;
        b.physical = machine.physicalAddress(*address);
    }
    // Only a mapped CPU address can get here, as five hex digits end at FFFFF. That is why the
    // message can quote b.cpu.
    if (b.physical > 0xFFFFF)
        throw BreakpointError(whole + ": $" + hexText(b.cpu.value_or(0), 4) + " is " + hexText(b.physical, 6) +
                              ", above FFFFF: the Console card's breakpoint is 20 bits and never matches the flash or "
                              "the video aperture");
    // Bank 8 is 80000 to 8FFFF. The test looks at the mapping as it is now; a later change of AP8
    // doesn't recheck breakpoints already in the list.
    if ((b.physical >> 16) == 8 && machine.videoApertureMapped())
        throw BreakpointError(whole + ": bank 8 is the video aperture while AP8 (MAP, $C6A5 bit 0) is set, so " +
                              hexText(b.physical, 5) + " never reaches the bus: this breakpoint could never fire");
}

const Breakpoint& Breakpoints::add(const std::string& text, const Machine& machine, bool fetch, bool read,
                                   bool write) {
    // parse may throw, so it runs before the list or next_ is touched and a refused text uses up
    // no id. The new breakpoint is not armed.
    Breakpoint b = parse(text, machine);
    b.id = next_;
    // A breakpoint with no access kind could match nothing, so one asked for without any watches
    // fetches.
    b.fetch = fetch || (!read && !write);
    b.read = read;
    b.write = write;
    b.nmi = false;
    list_.push_back(std::move(b));
    ++next_;
    return list_.back();
}

void Breakpoints::remove(int64_t id, Machine& machine) {
    // Disarmed and unloaded before it is erased, or the machine would go on stopping at a
    // breakpoint the list no longer has.
    if (armed_ == id) {
        armed_.reset();
        load(machine);
    }
    std::erase_if(list_, [id](const Breakpoint& b) { return b.id == id; });
}

void Breakpoints::arm(std::optional<int64_t> id, Machine& machine) {
    // An id not in the list disarms, just like none. Arming one replaces the one armed before.
    armed_ = id && find(*id) ? id : std::nullopt;
    load(machine);
}

// Programs the armed breakpoint again without changing which one it is; with none armed it
// switches breakpoints off.
void Breakpoints::rearm(Machine& machine) { load(machine); }

void Breakpoints::update(int64_t id, std::optional<bool> fetch, std::optional<bool> read, std::optional<bool> write,
                         std::optional<bool> nmi, Machine& machine) {
    auto it = std::find_if(list_.begin(), list_.end(), [id](const Breakpoint& b) { return b.id == id; });
    if (it == list_.end()) return;
    // An empty argument keeps the present setting. Clearing the last access kind brings fetch
    // back: with only write on, write = false leaves fetch on. nmi doesn't count as a kind.
    it->fetch = fetch.value_or(it->fetch);
    it->read = read.value_or(it->read);
    it->write = write.value_or(it->write);
    it->nmi = nmi.value_or(it->nmi);
    if (!it->fetch && !it->read && !it->write) it->fetch = true;
    // Only the armed breakpoint is in the machine, so edits to others wait in the list until they
    // are armed.
    if (armed_ == id) load(machine);
}

void Breakpoints::load(Machine& machine) {
    const Breakpoint* b = armed_ ? find(*armed_) : nullptr;
    if (!machine.hasConsoleCard()) {
        // Kept by the core, which has no /NMI to pull.
        if (b)
            machine.setBreakpoint(b->physical, b->last.value_or(b->physical),
                                  static_cast<uint8_t>(b->control() & ~BpCtrl::nmi));
        else
            machine.setBreakpoint(0, 0, 0);
        return;
    }
    // The comparator is off while its address changes.
    machine.writeConsoleReg(ConsoleCard::bpControl, 0);
    if (!b) return;
    // Low byte first: 18034 goes out as 34, 80, 01. Control follows last, so the comparator never
    // runs on a half-written address.
    for (uint8_t i = 0; i < 3; ++i)
        machine.writeConsoleReg(static_cast<uint8_t>(ConsoleCard::bpAddress + i),
                                static_cast<uint8_t>(b->physical >> (8 * i)));
    machine.writeConsoleReg(ConsoleCard::bpControl, b->control());
}

std::optional<BreakpointHit> Breakpoints::hit(const Machine& machine) const {
    if (!machine.hasConsoleCard()) {
        std::optional<Machine::BreakHit> h = machine.breakpointHit();
        if (!h) return std::nullopt;
        return BreakpointHit{h->physical, h->data, h->status, h->pc};
    }
    // The flag is tested first; without it the hit registers describe no current hit.
    if (!(machine.peekConsoleReg(ConsoleCard::status) & ConsoleCard::hitFlag)) return std::nullopt;
    uint32_t physical = 0;
    // Puts the address together in the byte order load uses. Each byte is widened to 32 bits
    // before its shift. The card path has no program counter to give, hence the empty last field.
    for (uint8_t i = 0; i < 3; ++i)
        physical |= uint32_t{machine.peekConsoleReg(static_cast<uint8_t>(ConsoleCard::hitAddress + i))} << (8 * i);
    return BreakpointHit{physical, machine.peekConsoleReg(ConsoleCard::hitData),
                         machine.peekConsoleReg(ConsoleCard::hitStatus), std::nullopt};
}

void Breakpoints::clearHit(Machine& machine) {
    if (!machine.hasConsoleCard()) {
        // Cleared, the core lets the machine go on from the breakpoint, as CONT does the card.
        machine.clearBreakpointHit();
        return;
    }
    // Writes to the status register the same bit that hit tests.
    machine.writeConsoleReg(ConsoleCard::status, ConsoleCard::hitFlag);
}

}  // namespace qze::kit
