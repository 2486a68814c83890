// The Apple IIe ROM set: which of the chosen files is which part, the checks
// on each part, merging new parts into the set in use, and keeping the set
// as four plain files in one folder. It talks neither to the machine nor to
// the user: every outcome is a value or a CatalogError's message.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "QZEKit/Catalog.h"

namespace qze::kit {

// One chosen file.
struct RomFile {
    std::string name;  // its last path component, as messages show it
    Bytes bytes;
};

// One set: a plain value.
struct Cartridge {
    Bytes rom;  // 16,384 bytes, $C000-$FFFF
    std::optional<Bytes> chars;          // 4,096 or 8,192 bytes
    std::optional<Bytes> diskBoot;       // 256 bytes, the Disk II boot PROM
    std::optional<Bytes> diskSequencer;  // 256 bytes, the Disk II sequencer PROM
    friend bool operator==(const Cartridge&, const Cartridge&) = default;
};

namespace Cartridges {

enum class Part { rom, chars, diskBoot, diskSequencer };

inline constexpr const char* ROM_FILE = "iie.rom";
inline constexpr const char* CHARS_FILE = "iie-chars.rom";
inline constexpr const char* BOOT_FILE = "disk2-boot.rom";
inline constexpr const char* SEQUENCER_FILE = "disk2-seq.rom";

inline constexpr std::size_t ROM_BYTES = 16384;
inline constexpr std::size_t HALF_BYTES = 8192;
inline constexpr std::size_t SMALL_CHARS_BYTES = 4096;
inline constexpr std::size_t PROM_BYTES = 256;

// The files of a kept set; a part that is absent has no file.
struct SavedFiles {
    std::filesystem::path rom;
    std::optional<std::filesystem::path> chars, diskBoot, diskSequencer;
};

// Files in the order the user chose them, merged into the current set;
// throws CatalogError with the message for the user.
Cartridge sort(const std::vector<RomFile>& files, const std::optional<Cartridge>& current);

// One part of known kind (a catalog item) put into the current set; throws CatalogError.
Cartridge install(Part part, const std::string& name, std::span<const std::uint8_t> bytes,
                  const std::optional<Cartridge>& current);

// The kept set; none without a good system ROM. A part of the wrong size is absent.
std::optional<Cartridge> load(const std::filesystem::path& folder);

// Keeps the set whole: every new file is written before any replaces an old
// one, and the files of absent parts are removed. Throws FileError.
SavedFiles save(const Cartridge& set, const std::filesystem::path& folder);

// Removes the four files; never fails.
void forget(const std::filesystem::path& folder);

// The boot PROM's signature at offsets 1, 3, 5 and 7.
bool isBootRom(std::span<const std::uint8_t> bytes);

}  // namespace Cartridges

}  // namespace qze::kit
