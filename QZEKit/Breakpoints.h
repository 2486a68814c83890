// The breakpoints the user keeps for the console card's one address
// comparator: a list per kind (20-bit physical addresses on 6502-family
// machines, 24-bit processor addresses on the W65C816S), at most one of them
// armed in the card, and the register protocol that arms, reads and
// acknowledges it. A machine without the card keeps the armed one itself,
// a range too. Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace qze::kit {

class Machine;

// Console card registers.
namespace ConsoleCard {
inline constexpr uint8_t bpAddress = 8;  // 8, 9, 10, low byte first
inline constexpr uint8_t bpControl = 11;
inline constexpr uint8_t status = 12;
inline constexpr uint8_t hitAddress = 16;  // 16, 17, 18, low byte first
inline constexpr uint8_t hitData = 19;
inline constexpr uint8_t hitStatus = 20;
inline constexpr uint8_t hitFlag = 2;  // in status; written there it clears the hit
}  // namespace ConsoleCard

namespace BpCtrl {
inline constexpr uint8_t on = 1;
inline constexpr uint8_t fetch = 2;
inline constexpr uint8_t read = 4;
inline constexpr uint8_t write = 8;
inline constexpr uint8_t nmi = 16;  // pull /NMI instead of halting
}  // namespace BpCtrl

namespace PanelControl {
inline constexpr uint32_t addressMask20 = 0xFFFFF;
inline constexpr uint32_t addressMask24 = 0xFFFFFF;
}  // namespace PanelControl

struct Breakpoint {
    int64_t id = 0;
    std::string text;                // as typed, trimmed
    std::optional<uint16_t> cpu;      // narrow lists, unless typed as a physical address
    std::optional<uint32_t> cpuLong;  // every wide-list breakpoint
    uint32_t physical = 0;            // what the comparator is loaded with
    std::optional<uint32_t> last;     // a range's last physical address (boards without a card)
    bool fetch = true;
    bool read = false;
    bool write = false;
    bool nmi = false;

    uint8_t control() const;
    // The address column of the list.
    std::string addressText() const;

    // The saved form: "cpu", "cpuLong" and "last" only when present.
    nlohmann::json toJson() const;
    // None when a key is missing or a value is not of its kind or range.
    static std::optional<Breakpoint> fromJson(const nlohmann::json& json);

    friend bool operator==(const Breakpoint&, const Breakpoint&) = default;
};

struct BreakpointHit {
    uint32_t physical = 0;
    uint8_t data = 0;
    uint8_t stat = 0;  // bit 0 opcode fetch, bit 1 read; neither: a write
    // Where the instruction began, on a machine without a console card.
    std::optional<uint32_t> pc;
    friend bool operator==(const BreakpointHit&, const BreakpointHit&) = default;
};

// Why a typed breakpoint was refused; what() is the message for the user.
class BreakpointError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Breakpoints {
public:
    // Saved ids outside this range are given fresh ones, so that the next id
    // can never overflow.
    static constexpr int64_t largestId = int64_t{1} << 53;

    // Keeps the breakpoints of this kind, in order; writes nothing to the card.
    Breakpoints(const std::vector<Breakpoint>& saved, bool wide);

    // Parses the text and appends the breakpoint, unarmed; throws
    // BreakpointError and changes nothing when the text is refused.
    const Breakpoint& add(const std::string& text, const Machine& machine, bool fetch, bool read, bool write);
    void remove(int64_t id, Machine& machine);
    // An absent or unknown id disarms.
    void arm(std::optional<int64_t> id, Machine& machine);
    // The card forgets its comparator whenever the machine is rebuilt.
    void rearm(Machine& machine);
    void update(int64_t id, std::optional<bool> fetch, std::optional<bool> read, std::optional<bool> write,
                std::optional<bool> nmi, Machine& machine);
    std::optional<BreakpointHit> hit(const Machine& machine) const;
    void clearHit(Machine& machine);

    const std::vector<Breakpoint>& list() const { return list_; }
    std::optional<int64_t> armed() const { return armed_; }
    bool wide() const { return wide_; }
    int64_t next() const { return next_; }

private:
    Breakpoint parse(const std::string& text, const Machine& machine) const;
    // One address of the text, into b's cpu, cpuLong and physical.
    void parseAddress(const std::string& text, const std::string& whole, const Machine& machine,
                      Breakpoint& b) const;
    const Breakpoint* find(int64_t id) const;
    void load(Machine& machine);

    std::vector<Breakpoint> list_;
    std::optional<int64_t> armed_;
    bool wide_;
    int64_t next_ = 1;
};

}  // namespace qze::kit
