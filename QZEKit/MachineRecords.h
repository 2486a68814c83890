// The small values that cross between the Machine wrapper and the rest of
// the application: registers, bus cycles, bit sets, drive state, stop
// reasons, the wrapper's error and the processor speeds. Plain values.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "QZEKit/OptionSet.h"

namespace qze::kit {

using Bytes = std::vector<uint8_t>;

// 6502 family.
struct Registers {
    uint16_t pc = 0;
    uint8_t a = 0;
    uint8_t x = 0;
    uint8_t y = 0;
    uint8_t s = 0;  // the stack page is $01
    uint8_t p = 0;

    // From the packed word of qze_get_regs.
    static Registers unpack(uint64_t packed);
    friend bool operator==(const Registers&, const Registers&) = default;
};

// W65C816S, in the field order of qze_regs816.
struct Registers816 {
    uint32_t pc = 0;  // PBR * 65536 + PC
    uint16_t c = 0;
    uint16_t x = 0;
    uint16_t y = 0;
    uint16_t s = 0;
    uint16_t d = 0;
    uint8_t dbr = 0;
    uint8_t pbr = 0;
    uint8_t p = 0;
    bool e = false;

    bool accumulator8Bit() const { return e || (p & 0x20); }
    bool index8Bit() const { return e || (p & 0x10); }
    friend bool operator==(const Registers816&, const Registers816&) = default;
};

// One recorded bus cycle.
struct TraceRow {
    uint64_t cycle = 0;
    uint32_t physical = 0;
    uint16_t cpu = 0;
    uint8_t data = 0;
    uint8_t module = 0;
    uint8_t flags = 0;  // bit 0 write, 1 opcode fetch, 2 vector pull, 3-5 other bus masters
    uint8_t bank = 0;   // 0 for rows of the 16-bit form

    uint32_t address() const { return uint32_t{bank} << 16 | cpu; }
    bool write() const { return flags & 1; }
    bool fetch() const { return flags & 2; }
    bool vectorPull() const { return flags & 4; }
    bool inAppleIo() const { return (cpu & 0xF800) == 0xC000; }
    friend bool operator==(const TraceRow&, const TraceRow&) = default;
};

// The front panel's momentary keys.
struct PanelKeys : OptionSet<PanelKeys> {
    using OptionSet::OptionSet;
    static const PanelKeys loadAdrs, exam, dep, cont;
};
inline constexpr PanelKeys PanelKeys::loadAdrs{1};
inline constexpr PanelKeys PanelKeys::exam{2};
inline constexpr PanelKeys PanelKeys::dep{4};
inline constexpr PanelKeys PanelKeys::cont{8};

// The keyboard lights the machine's USB card reports.
struct UsbLeds : OptionSet<UsbLeds> {
    using OptionSet::OptionSet;
    static const UsbLeds numLock, capsLock, scrollLock;
};
inline constexpr UsbLeds UsbLeds::numLock{1};
inline constexpr UsbLeds UsbLeds::capsLock{2};
inline constexpr UsbLeds UsbLeds::scrollLock{4};

// The lines of one joystick port; only these five reach the core.
struct StickBits : OptionSet<StickBits> {
    using OptionSet::OptionSet;
    static const StickBits up, down, left, right, button;
};
inline constexpr StickBits StickBits::up{1};
inline constexpr StickBits StickBits::down{2};
inline constexpr StickBits StickBits::left{4};
inline constexpr StickBits StickBits::right{8};
inline constexpr StickBits StickBits::button{16};

enum class DiskFormat : uint8_t { woz = 0, dos = 1, prodos = 2 };

// No format for a raw value of 3 or more.
std::optional<DiskFormat> diskFormat(int raw);
// "woz", "dsk" or "po": the Disk II export names its form by it.
const char* fileExtension(DiskFormat format);

// A drive holding a disk; an empty drive has none.
struct DiskInfo {
    bool changed = false;
    bool writeProtected = false;
    DiskFormat format = DiskFormat::woz;

    // From qze_disk_info's word (not negative): bits 4-5 give 1 dos, 2 prodos, else woz.
    static DiskInfo unpack(int32_t word);
    friend bool operator==(const DiskInfo&, const DiskInfo&) = default;
};

// Why a run slice ended; the codes of qze_run, anything else reads as budget.
enum class StopReason : uint8_t { budget = 0, halted = 1, stopped = 2, woke = 3 };
StopReason stopReason(int code);

// The wrapper's one error: the core's own text and nothing else, so a
// message that appends it after a colon shows the core's words.
class MachineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A processor speed a machine can run at.
class Speed {
public:
    enum class Kind : uint8_t { clock, native, max };

    static constexpr uint32_t NATIVE_CODE = 0xFFFFFFFF;
    static constexpr uint32_t MAX_CODE = 0;

    static constexpr Speed clock(uint32_t hz) { return Speed(Kind::clock, hz); }
    static constexpr Speed native() { return Speed(Kind::native, 0); }
    static constexpr Speed max() { return Speed(Kind::max, 0); }
    // An entry of the core's speed list.
    static constexpr Speed fromCode(uint32_t code) {
        return code == NATIVE_CODE ? native() : code == MAX_CODE ? max() : clock(code);
    }

    Kind kind() const { return kind_; }
    // The Hz of a clock speed; none for native and max.
    std::optional<uint32_t> rate() const;
    // "Native", "Max" or the rate as rateText shows it (1.02 MHz, 500.00 Hz).
    std::string label() const;

    // The entry the list offers for a saved speed, else native.
    static Speed matching(const Speed& saved, const std::vector<Speed>& list);

    friend bool operator==(const Speed& a, const Speed& b) { return a.kind_ == b.kind_ && a.hz_ == b.hz_; }

private:
    constexpr Speed(Kind kind, uint32_t hz) : kind_(kind), hz_(hz) {}
    Kind kind_;
    uint32_t hz_;  // 0 unless a clock
};

}  // namespace qze::kit

template <>
struct std::hash<qze::kit::StickBits> : qze::kit::OptionSetHash<qze::kit::StickBits> {};

template <>
struct std::hash<qze::kit::Speed> {
    size_t operator()(const qze::kit::Speed& s) const {
        return std::hash<uint64_t>()(uint64_t{static_cast<uint8_t>(s.kind())} << 32 | s.rate().value_or(0));
    }
};
