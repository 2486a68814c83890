/*
 * Turns an index document into checked catalog items, and converts folders and slots to their
 * written names and back through two constant tables. parseIndex throws when the document as a
 * whole is unusable, while a single bad entry is left out and the rest are still read. The small
 * JSON readers treat a missing key and a value of the wrong type alike, and CatalogItem::fromJson
 * decides which of those gaps refuse the entry. Nothing here keeps changing state.
 */
#include "QZEKit/Catalog.h"

#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "QZEKit/Text.h"
#include "QZEKit/TextRules.h"

namespace qze::kit {

using nlohmann::json;

namespace {

struct FolderName {
    CatalogFolder folder;
    std::string_view raw;
};
// Both directions of the conversion search this table, and the names also become part of the
// download addresses. A new folder without a row would give an empty name.
constexpr FolderName FOLDERS[] = {
    {CatalogFolder::sd, "sd"}, {CatalogFolder::disks, "disks"}, {CatalogFolder::roms, "roms"}, {CatalogFolder::sid, "sid"}};

struct SlotName {
    CatalogSlot slot;
    std::string_view raw;
    CatalogFolder folder;
};
// The last column answers folderOf: the five ROM slots share one folder, so their items must name
// the slot they fit.
constexpr SlotName SLOTS[] = {
    {CatalogSlot::sd, "sd", CatalogFolder::sd},
    {CatalogSlot::disk, "disk", CatalogFolder::disks},
    {CatalogSlot::bios, "bios", CatalogFolder::roms},
    {CatalogSlot::iieRom, "iie-rom", CatalogFolder::roms},
    {CatalogSlot::iieChars, "iie-chars", CatalogFolder::roms},
    {CatalogSlot::disk2Boot, "disk2-boot", CatalogFolder::roms},
    {CatalogSlot::disk2Seq, "disk2-seq", CatalogFolder::roms},
    {CatalogSlot::sid, "sid", CatalogFolder::sid},
};

// Up to this value a double holds each whole number exactly, so 7 and 7.0 in a document mean the
// same size.
constexpr std::int64_t LARGEST_WHOLE = (std::int64_t{1} << 53) - 1;
constexpr std::size_t LONGEST_FILE_NAME = 255;

// A number (never a boolean) with a whole value from 0 to 2^53 - 1.
std::optional<std::int64_t> wholeNumber(const json& value) {
    // Tested first because is_number_integer is also true for unsigned values. Of 5, 5.0, 5.5, -1
    // and true, only the first two are accepted.
    if (value.is_number_unsigned()) {
        auto n = value.get<std::uint64_t>();
        if (n <= static_cast<std::uint64_t>(LARGEST_WHOLE)) return static_cast<std::int64_t>(n);
    } else if (value.is_number_integer()) {
        auto n = value.get<std::int64_t>();
        if (n >= 0 && n <= LARGEST_WHOLE) return n;
    } else if (value.is_number_float()) {
        double d = value.get<double>();
        // The range is checked before the cast, since converting a double that doesn't fit the
        // integer is undefined.
        if (std::isfinite(d) && d >= 0 && d <= static_cast<double>(LARGEST_WHOLE) && std::floor(d) == d)
            return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

// The pointer reaches into the object and is good only while that object lives unchanged.
const json* member(const json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::int64_t> wholeNumber(const json& object, const char* key) {
    const json* value = member(object, key);
    return value ? wholeNumber(*value) : std::nullopt;
}

// Absent, not a string and blank all give an empty string, so a caller that needs the text tests
// only for empty.
std::string textValue(const json& object, const char* key) {
    const json* value = member(object, key);
    return value && value->is_string() ? trimmedWhitespaceAndNewlines(value->get_ref<const std::string&>()) : std::string();
}

// Only a JSON true counts; 1 and "true" are read as false.
bool flag(const json& object, const char* key) {
    const json* value = member(object, key);
    return value && value->is_boolean() && value->get<bool>();
}

// 1 to 255 characters, none of them a slash, a backslash or a control
// character, not starting with "."; the index itself is no item.
bool isItemFileName(const std::string& name) {
    return text::isPlainName(name) && name[0] != '.' && decodeUtf8(name).size() <= LONGEST_FILE_NAME &&
           name != "index.json";
}

std::vector<std::pair<std::string, std::string>> details(const json& entry) {
    std::vector<std::pair<std::string, std::string>> pairs;
    const json* value = member(entry, "details");
    if (!value || !value->is_object()) return pairs;
    // Keys come in code point order: the object keeps them sorted by their UTF-8 bytes.
    for (auto& [key, v] : value->items()) {
        // A bad pair is dropped without refusing the item. Trimming comes after the object's own
        // key check, so keys that differ only in outer blanks stay as separate pairs.
        if (!v.is_string()) continue;
        std::string k = text::trimmedSpacesAndTabs(key);
        std::string t = trimmedWhitespaceAndNewlines(v.get_ref<const std::string&>());
        if (!k.empty() && !t.empty()) pairs.emplace_back(std::move(k), std::move(t));
    }
    return pairs;
}

// The version value as the message shows it, kept short.
std::string versionText(const json* value) {
    if (!value) return "null";
    // Writing out a nested value would recurse as deep as it is nested.
    if (value->is_structured()) return value->type_name();
    // Writing non-ASCII characters as escapes leaves one byte per character, so the cut at 40
    // can't split one. The replace handler keeps malformed UTF-8 from throwing while an error is
    // being reported.
    std::string shown = value->dump(-1, ' ', true, json::error_handler_t::replace);
    constexpr std::size_t LONGEST = 40;
    if (shown.size() > LONGEST) shown = shown.substr(0, LONGEST) + "...";
    return shown;
}

}  // namespace

std::string_view rawValue(CatalogFolder folder) {
    for (const FolderName& f : FOLDERS)
        if (f.folder == folder) return f.raw;
    return {};
}

std::string_view rawValue(CatalogSlot slot) {
    for (const SlotName& s : SLOTS)
        if (s.slot == slot) return s.raw;
    return {};
}

std::optional<CatalogFolder> catalogFolder(std::string_view raw) {
    for (const FolderName& f : FOLDERS)
        if (f.raw == raw) return f.folder;
    return std::nullopt;
}

std::optional<CatalogSlot> catalogSlot(std::string_view raw) {
    for (const SlotName& s : SLOTS)
        if (s.raw == raw) return s.slot;
    return std::nullopt;
}

CatalogFolder folderOf(CatalogSlot slot) {
    for (const SlotName& s : SLOTS)
        if (s.slot == slot) return s.folder;
    // Reached only by a value without a row in SLOTS; each named slot has one.
    return CatalogFolder::sd;
}

// Refuses the entry at the first failed rule. File, size, checksum and title are required
// everywhere, the slot only for ROMs; the remaining fields fall back to empty, false or none.
std::optional<CatalogItem> CatalogItem::fromJson(const json& entry, CatalogFolder folder) {
    if (!entry.is_object()) return std::nullopt;
    CatalogItem item;
    // Not trimmed, unlike the other texts: the name is the item's identity and must match the
    // server's exactly.
    if (const json* file = member(entry, "file"); file && file->is_string()) item.file = file->get<std::string>();
    if (!isItemFileName(item.file)) return std::nullopt;

    auto size = wholeNumber(entry, "size");
    if (!size) return std::nullopt;
    item.size = *size;

    // Lowered because the download check compares it, letter for letter, with a digest written in
    // lower case.
    item.sha256 = text::lowercasedAscii(textValue(entry, "sha256"));
    if (!text::isSha256Text(item.sha256)) return std::nullopt;

    item.title = textValue(entry, "title");
    if (item.title.empty()) return std::nullopt;

    if (folder == CatalogFolder::roms) {
        const json* slot = member(entry, "slot");
        if (!slot || !slot->is_string()) return std::nullopt;
        auto named = catalogSlot(slot->get_ref<const std::string&>());
        // A known slot isn't enough: "disk" is in the table but belongs to another folder, so a
        // ROM entry naming it is refused. Outside the ROM folder a slot key is ignored and the
        // field stays empty.
        if (!named || folderOf(*named) != CatalogFolder::roms) return std::nullopt;
        item.slot = named;
    }

    // The qualifier is needed: inside this class the plain name means the member, not the
    // function.
    item.details = kit::details(entry);
    item.gzip = flag(entry, "gzip");
    // A missing or bad unpacked size only shortens the label; it doesn't refuse the item.
    if (item.gzip) item.unzipped = wholeNumber(entry, "unzipped_size");
    item.description = textValue(entry, "description");
    item.credit = textValue(entry, "credit");
    item.draft = flag(entry, "draft");
    item.protect = (folder == CatalogFolder::sd || folder == CatalogFolder::disks) && flag(entry, "protect");
    return item;
}

std::string CatalogItem::keptName() const {
    // Needs both the flag and the ending: with the flag set, "game.dsk.gz" becomes "game.dsk", and
    // without it the name stays whole.
    if (gzip && text::endsWithNoCase(file, ".gz")) return file.substr(0, file.size() - 3);
    return file;
}

std::string CatalogItem::sizeText(std::int64_t bytes) {
    constexpr std::int64_t KB = 1024, MB = 1024 * 1024;
    if (bytes < KB) return fmt::format("{} bytes", bytes);
    // Adding half a KB rounds to the nearest: 1,536 bytes give (1536 + 512) / 1024 = 2 KB. Just
    // under 1 MB this shows 1024 KB.
    if (bytes < MB) return fmt::format("{} KB", (bytes + KB / 2) / KB);
    if (bytes % MB == 0) return fmt::format("{} MB", bytes / MB);
    return fmt::format("{:.1f} MB", static_cast<double>(bytes) / MB);
}

std::string CatalogItem::sizeLabel() const {
    std::string label = sizeText(size);
    if (unzipped) label += " \u2192 " + sizeText(*unzipped);
    return label;
}

// Written out by hand, so a new field takes no part in comparison until it is added here.
bool operator==(const CatalogItem& a, const CatalogItem& b) {
    return a.file == b.file && a.size == b.size && a.sha256 == b.sha256 && a.title == b.title && a.slot == b.slot &&
           a.gzip == b.gzip && a.unzipped == b.unzipped && a.protect == b.protect && a.draft == b.draft;
}

namespace Catalog {

std::vector<CatalogItem> parseIndex(std::span<const std::uint8_t> bytes, CatalogFolder folder, bool drafts) {
    // The last argument makes bad JSON come back as a discarded value instead of the library's own
    // exception.
    json document = json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (document.is_discarded() || !document.is_object()) throw CatalogError("not a catalog index");
    const json* version = member(document, "version");
    // An optional without a value is unequal to 1, so a version of the wrong kind fails as a wrong
    // number does. 1.0 passes; "1" as text doesn't.
    if (!version || wholeNumber(*version) != 1)
        throw CatalogError("an index of version " + versionText(version) + ", not 1");
    const json* entries = member(document, "items");
    if (!entries || !entries->is_array()) throw CatalogError("an index with no items");

    std::vector<CatalogItem> items;
    for (const json& entry : *entries) {
        auto item = CatalogItem::fromJson(entry, folder);
        if (item && (drafts || !item->draft)) items.push_back(std::move(*item));
    }
    return items;
}

std::vector<CatalogItem> items(const std::vector<CatalogItem>& all, CatalogSlot slot) {
    // Items of the other folders carry no slot, so comparing would drop them all. The list is
    // taken to come from the slot's own folder.
    if (folderOf(slot) != CatalogFolder::roms) return all;
    std::vector<CatalogItem> fitting;
    for (const CatalogItem& item : all)
        if (item.slot == slot) fitting.push_back(item);
    return fitting;
}

}  // namespace Catalog

}  // namespace qze::kit
