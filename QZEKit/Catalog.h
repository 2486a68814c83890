// The catalog's vocabulary: the folders on the asset server, the machine
// slots an item can fill, the items their index documents list, and the
// catalog's error. Plain data and pure functions, usable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace qze::kit {

using Bytes = std::vector<std::uint8_t>;

enum class CatalogFolder { sd, disks, roms, sid };

enum class CatalogSlot { sd, disk, bios, iieRom, iieChars, disk2Boot, disk2Seq, sid };

inline constexpr CatalogFolder ALL_CATALOG_FOLDERS[] = {CatalogFolder::sd, CatalogFolder::disks, CatalogFolder::roms,
                                                        CatalogFolder::sid};

std::string_view rawValue(CatalogFolder folder);
std::string_view rawValue(CatalogSlot slot);
std::optional<CatalogFolder> catalogFolder(std::string_view raw);
std::optional<CatalogSlot> catalogSlot(std::string_view raw);
// The folder whose items fill the slot.
CatalogFolder folderOf(CatalogSlot slot);

// The catalog's failures: a short lower-case phrase that callers prefix.
class CatalogError : public std::runtime_error {
public:
    explicit CatalogError(const std::string& description) : std::runtime_error(description) {}
    std::string description() const { return what(); }
    friend bool operator==(const CatalogError& a, const CatalogError& b) {
        return std::string_view(a.what()) == b.what();
    }
};

struct CatalogItem {
    std::string file;  // the item's identity on the server
    std::int64_t size = 0;
    bool gzip = false;
    std::optional<std::int64_t> unzipped;
    std::string sha256;
    std::string title;
    std::string description;
    std::vector<std::pair<std::string, std::string>> details;
    std::string credit;
    bool draft = false;
    std::optional<CatalogSlot> slot;
    bool protect = false;

    // One index entry read for a folder; none when a rule fails.
    static std::optional<CatalogItem> fromJson(const nlohmann::json& entry, CatalogFolder folder);

    const std::string& id() const { return file; }
    // The name the item is kept under once unpacked.
    std::string keptName() const;
    static std::string sizeText(std::int64_t bytes);
    std::string sizeLabel() const;

    // The description, details and credit are shown only and not compared.
    friend bool operator==(const CatalogItem& a, const CatalogItem& b);
};

namespace Catalog {

// Slots a "roms" item may name.
inline constexpr CatalogSlot romSlots[] = {CatalogSlot::bios, CatalogSlot::iieRom, CatalogSlot::iieChars,
                                           CatalogSlot::disk2Boot, CatalogSlot::disk2Seq};

// A folder's index document as its items in document order; throws CatalogError.
std::vector<CatalogItem> parseIndex(std::span<const std::uint8_t> bytes, CatalogFolder folder, bool drafts);

// The items that fit the slot.
std::vector<CatalogItem> items(const std::vector<CatalogItem>& all, CatalogSlot slot);

}  // namespace Catalog

}  // namespace qze::kit
