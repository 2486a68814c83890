// The machine-wide checks, run in this order once every link step is done.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/machine.h"
#include "core/memory.h"
#include "core/text_scan.h"
#include "devices/ConsoleCard.h"
#include "devices/Qz2Bridge.h"
#include "system/builtin_devices.h"

namespace qze::emu {

namespace {

// Refuses a processor the QZ-2 bridge or a 24-bit console card cannot work with.
std::string check_processor(BuildContext& ctx) {
    const Machine& m = ctx.machine;
    // An empty string passes, as in the checks below; other text is the error. With a w65c816s
    // neither device can object, so the rest sees only other processors.
    if (m.processor_type() == "w65c816s") return {};
    if (m.first_device<Qz2Bridge>()) return printable_path(ctx.path) + ": northbridge qz2: wants 'cpu w65c816s' (the QZ-2's CPU)";
    const ConsoleCard* card = m.first_device<ConsoleCard>();
    if (card && card->wide())
        return printable_path(ctx.path) + ": console rev=2: wants 'cpu w65c816s' (its grant is the QZ-2's CPU card's)";
    return {};
}

// PROM files that no card would read are refused, so an option given for the wrong machine doesn't
// go unnoticed.
std::string check_disk2_proms(BuildContext& ctx) {
    const BuiltinOptions& o = builtin_options(ctx.options);
    if (o.disk2_boot_prom.empty() && o.disk2_seq_prom.empty()) return {};
    if (takes_disk2_proms(ctx.machine)) return {};
    return printable_path(ctx.path) + ": Disk II PROMs, but no disk2 line for the card";
}

// Puts the saved flash contents back from offset 0 of the chip the Apple IIe ROMs also go to. The
// size is compared first, so a smaller chip is refused before any byte is poked; a larger one
// keeps its own bytes past the end of the saved ones.
std::string check_kept_flash(BuildContext& ctx) {
    const std::vector<u8>& kept = ctx.options.kept_flash;
    if (kept.empty()) return {};
    AppleRomTarget target = apple_rom_target(ctx.machine);
    if (!target.device || target.device->size() < kept.size())
        return printable_path(ctx.path) + ": the kept flash needs " + target.name + " of at least " + std::to_string(kept.size()) +
               " bytes";
    for (size_t i = 0; i < kept.size(); ++i) target.device->poke(static_cast<u32>(i), kept[i]);
    return {};
}

// Each set has a 16 KB ROM slot and an 8 KB character slot. In the QZ-2's flash the four ROM slots
// run from 0x40000 to 0x4FFFF, and the character slots follow at 0x50000 to 0x57FFF, so a larger
// slot or more sets would make the two areas overlap.
constexpr u64 APPLE_ROM_BYTES = 0x4000;
constexpr u64 APPLE_CHAR_BYTES = 0x2000;
constexpr u32 APPLE_SETS = 4;

struct AppleSet {
    std::vector<std::string> roms;
    std::string chars;
};

// The size of a file that opens as a regular file for reading; none for a
// missing file, a folder, a FIFO or a device (which could block or never end),
// with the reason in why.
std::optional<u64> regular_file_size(const std::string& path, std::string& why) {
    FileRead failure;
    int fd = open_regular(path, O_RDONLY, failure);
    if (fd < 0) {
        why = failure == FileRead::NOT_A_FILE      ? not_a_file_reason(path)
              : failure == FileRead::PATH_TOO_LONG ? path_too_long_reason()
                                                   : "could not open";
        return std::nullopt;
    }
    struct stat st {};
    // Asked of the open descriptor, so the size belongs to the very file that was opened. The
    // result is held in a flag so that the descriptor is closed on both paths.
    bool known = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (!known) {
        why = "could not open";
        return std::nullopt;
    }
    return static_cast<u64>(st.st_size);
}

// Sets a slot to 0xFF, the erased state of flash, cutting the count at the end of the image. A
// start at or past the end does nothing, which also keeps the subtraction below from wrapping.
void fill(Rom& device, u64 from, u64 count) {
    std::span<u8> image = device.image_bytes();
    if (from >= image.size()) return;
    std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(from), std::min<u64>(count, image.size() - from),
                u8{0xFF});
}

// Installs up to four Apple IIe ROM sets and their character ROMs into the
// flash the Apple II mode reads them from.
std::string check_apple_roms(BuildContext& ctx) {
    const BuiltinOptions& o = builtin_options(ctx.options);
    std::array<AppleSet, APPLE_SETS> sets;
    // Set 0 can come from two options. Their files are joined in this order, and the order matters
    // because they are loaded end to end.
    sets[0].roms = o.apple_rom_files;
    sets[0].roms.insert(sets[0].roms.end(), o.rom_sets[0].begin(), o.rom_sets[0].end());
    sets[0].chars = o.apple_char_rom.empty() ? o.char_sets[0] : o.apple_char_rom;
    for (u32 i = 1; i < APPLE_SETS; ++i) sets[i] = AppleSet{o.rom_sets[i], o.char_sets[i]};
    if (std::all_of(sets.begin(), sets.end(), [](const AppleSet& s) { return s.roms.empty() && s.chars.empty(); }))
        return {};

    // Must come before the target is used: a null result here means the device exists and reaches
    // past the last character slot, which is what allows the dereference below.
    if (const char* why = apple_rom_shortfall(ctx.machine)) return printable_path(ctx.path) + ": " + why;
    if (!o.apple_char_rom.empty() && !o.char_sets[0].empty()) return "Apple IIe character set 0: given twice";

    const AppleRomTarget target = apple_rom_target(ctx.machine);
    Rom& device = *target.device;
    std::string why;
    for (u32 i = 0; i < APPLE_SETS; ++i) {
        const AppleSet& set = sets[i];
        u64 sum = 0;
        for (const std::string& path : set.roms) {
            std::optional<u64> size = regular_file_size(path, why);
            if (!size) return printable_path(path) + ": cannot open the Apple IIe ROM: " + why;
            sum += *size;
        }
        // Only the total counts, so one 16 KB file or two 8 KB halves (0x2000 + 0x2000 = 0x4000)
        // both pass. All of a set's sizes are checked before its slots are filled.
        if (!set.roms.empty() && sum != APPLE_ROM_BYTES)
            return "Apple IIe ROM image " + std::to_string(i) +
                   ": want 16 KB ($C000-$FFFF, or the CD and EF halves), got " + std::to_string(sum) + " bytes";
        if (!set.chars.empty()) {
            std::optional<u64> size = regular_file_size(set.chars, why);
            if (!size || (*size != 4096 && *size != APPLE_CHAR_BYTES))
                return printable_path(set.chars) + ": want the 4 or 8 KB IIe character ROM (set " +
                       std::to_string(i) + ")" + (size ? "" : ": " + why);
        }
        if (!set.roms.empty()) {
            // For set 1 in the QZ-2's flash this is 0x40000 + 0x4000 = 0x44000; after a first half
            // of 8 KB the second one loads at 0x46000.
            u64 at = target.rom_base + i * APPLE_ROM_BYTES;
            fill(device, at, APPLE_ROM_BYTES);
            for (const std::string& path : set.roms) {
                std::optional<u64> size = regular_file_size(path, why);
                if (!size || !device.load_image(path, at, &why))
                    return printable_path(path) + ": cannot load it into " + target.name + ": " + why;
                at += *size;
            }
        }
        if (!set.chars.empty()) {
            u64 at = target.char_base + i * APPLE_CHAR_BYTES;
            // A 4 KB character ROM covers only the lower half of its slot; the upper half stays
            // 0xFF rather than showing what the flash held before.
            fill(device, at, APPLE_CHAR_BYTES);
            if (!device.load_image(set.chars, at, &why))
                return printable_path(set.chars) + ": cannot load it into " + target.name + ": " + why;
        }
    }
    return {};
}

}  // namespace

AppleRomTarget apple_rom_target(const Machine& machine) {
    AppleRomTarget target;
    // Only the QZ-2 bridge has a ROM space; its CPU card's flash is the target there.
    if (machine.bridge().has_rom_space()) {
        target.rom_base = 0x40000;
        target.char_base = 0x50000;
        target.name = "the flash";
        const auto& ranges = machine.ranges();
        // Searched from the back, so the last ROM-space range in the list is taken. The search
        // stops there even if its device is not a Rom, and the target's device is then null.
        for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
            if (tag_of(it->first) == SPACE_ROM) {
                target.device = dynamic_cast<Rom*>(it->device);
                break;
            }
        }
        return target;
    }
    // Null when there is no rom_a or it is not a Rom, so callers must test the device. The bases
    // and the name keep the defaults of AppleRomTarget.
    target.device = dynamic_cast<Rom*>(machine.find_device("rom_a"));
    return target;
}

// Null means the four sets fit; otherwise the text is a literal that the caller must not free. The
// character slots end last in the QZ-2's layout, at 0x50000 + 4 * 0x2000 = 0x58000.
const char* apple_rom_shortfall(const Machine& machine) {
    const AppleRomTarget target = apple_rom_target(machine);
    if (target.device && target.device->size() >= u64{target.char_base} + APPLE_SETS * APPLE_CHAR_BYTES)
        return nullptr;
    if (machine.first_device<Qz2Bridge>())
        return "an Apple IIe ROM needs the CPU card's flash, a space=rom line of 2 MB";
    return "an Apple IIe ROM needs ROM A, a 512 KB flash line named rom_a";
}

bool takes_disk2_proms(const Machine& machine) {
    const auto& instances = machine.instances();
    return std::any_of(instances.begin(), instances.end(),
                       [](const DeviceInstance& i) { return i.keyword == "disk2" && i.device; });
}

void register_builtin_checks(DeviceRegistry& registry) {
    registry.add_check(check_processor);
    registry.add_check(check_disk2_proms);
    // Before the Apple ROMs, so that image files named for this run replace the kept bytes in
    // their slots; the other way round, the kept flash would overwrite them.
    registry.add_check(check_kept_flash);
    registry.add_check(check_apple_roms);
}

}  // namespace qze::emu
