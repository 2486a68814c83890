/*
 * Decodes the packed words and integer codes of the emulator core into typed records, and matches
 * a saved speed against a list of speeds. The functions share no state, and a code outside the
 * known ones gives a default or no value.
 */
#include "QZEKit/MachineRecords.h"

#include "QZEKit/ClockRate.h"

namespace qze::kit {

// PC sits in the low 16 bits, then A, X, Y, S and P in one byte each: 0x0030FF0302018000 gives PC
// 0x8000, A 1 and P 0x30.
Registers Registers::unpack(uint64_t packed) {
    auto byte = [packed](int shift) { return static_cast<uint8_t>(packed >> shift); };
    return Registers{static_cast<uint16_t>(packed), byte(16), byte(24), byte(32), byte(40), byte(48)};
}

std::optional<DiskFormat> diskFormat(int raw) {
    if (raw < 0 || raw > 2) return std::nullopt;
    return static_cast<DiskFormat>(raw);
}

const char* fileExtension(DiskFormat format) {
    switch (format) {
        case DiskFormat::dos: return "dsk";
        case DiskFormat::prodos: return "po";
        default: return "woz";
    }
}

DiskInfo DiskInfo::unpack(int32_t word) {
    // The shift binds before the mask, so 0x21 reads as changed and prodos.
    return DiskInfo{(word & 1) != 0, (word & 2) != 0, diskFormat(word >> 4 & 3).value_or(DiskFormat::woz)};
}

StopReason stopReason(int code) {
    switch (code) {
        case 1: return StopReason::halted;
        case 2: return StopReason::stopped;
        case 3: return StopReason::woke;
        default: return StopReason::budget;
    }
}

std::optional<uint32_t> Speed::rate() const {
    if (kind_ != Kind::clock) return std::nullopt;
    return hz_;
}

std::string Speed::label() const {
    switch (kind_) {
        case Kind::native: return "Native";
        case Kind::max: return "Max";
        default: return rateText(hz_);
    }
}

// An exact entry or native, also for an empty list.
Speed Speed::matching(const Speed& saved, const std::vector<Speed>& list) {
    for (size_t i = 0; i < list.size(); ++i) {
        const Speed& entry = list[i];
        bool last = i + 1 == list.size();
        if (entry.kind_ == Kind::native) {
            if (saved.kind_ == Kind::native || last) return native();
        } else if (entry == saved) {
            return entry;
        } else if (last) {
            return native();
        }
    }
    return native();
}

}  // namespace qze::kit
