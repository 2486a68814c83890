/*
 * Checks how a JSON catalog index becomes a list of items, and what those items answer afterwards.
 * Catalog::parseIndex throws a CatalogError when the document as a whole can't be used, but passes
 * over single entries it can't accept. CatalogItem::fromJson judges one entry for a given folder
 * and returns nothing when a rule is broken. Most cases patch one acceptable entry, so that a
 * refusal can be put down to the field that was changed.
 */
#include "QZEKit/Catalog.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace qze::kit {
namespace {

using nlohmann::json;

// Sixteen hex digits four times over make the 64 characters the reader asks for; the cases below
// refuse 63 and 65.
const std::string SHA = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Lays changes over an entry that is accepted as it stands. A null takes the key out instead of
// storing null, so {"title", nullptr} gives an entry without a title.
json entry(json changes = json::object()) {
    json e = {{"file", "a.dsk"}, {"size", 10}, {"sha256", SHA}, {"title", "A"}, {"slot", "bios"}};
    for (auto& [k, v] : changes.items()) {
        if (v.is_null())
            e.erase(k);
        else
            e[k] = v;
    }
    return e;
}

std::optional<CatalogItem> read(const json& e, CatalogFolder folder = CatalogFolder::disks) {
    return CatalogItem::fromJson(e, folder);
}

// Gives the text of the CatalogError that parsing raised, or "no failure". An exception of another
// type isn't caught here and fails the test.
std::string indexFailure(const std::string& document) {
    try {
        Catalog::parseIndex(std::span(reinterpret_cast<const std::uint8_t*>(document.data()), document.size()),
                            CatalogFolder::sd, false);
    } catch (const CatalogError& e) {
        return e.description();
    }
    return "no failure";
}

std::vector<CatalogItem> index(const json& document, CatalogFolder folder = CatalogFolder::sd, bool drafts = false) {
    // The span below is only a view, so the text needs a variable that outlives the call.
    std::string text = document.dump();
    return Catalog::parseIndex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), folder,
                               drafts);
}

TEST(CatalogIndex, DocumentLevelFailures) {
    struct Case {
        std::string document;
        std::string error;
    };
    // The version is compared by value: 1.0 passes, while true and "1" don't. A nested array is
    // reported by its type alone, however deep it goes. A lone \xC3 is incomplete UTF-8 and sinks
    // the whole document, though a well-formed string among the items would merely be skipped.
    const Case cases[] = {
        {"{\"version\": 1, \"items\": []}", "no failure"},
        {"{\"version\": 1.0, \"items\": []}", "no failure"},
        {"{\"items\": []}", "an index of version null, not 1"},
        {"{\"version\": 2, \"items\": []}", "an index of version 2, not 1"},
        {"{\"version\": true, \"items\": []}", "an index of version true, not 1"},
        {"{\"version\": \"1\", \"items\": []}", "an index of version \"1\", not 1"},
        {"{\"version\": " + std::string(100'000, '[') + std::string(100'000, ']') + ", \"items\": []}",
         "an index of version array, not 1"},
        {"{\"version\": 1}", "an index with no items"},
        {"{\"version\": 1, \"items\": {}}", "an index with no items"},
        {"[]", "not a catalog index"},
        {"{\"version\": 1, \"items\": [", "not a catalog index"},
        {"{\"version\": 1, \"items\": [\"\xC3\"]}", "not a catalog index"},
        {"", "not a catalog index"},
    };
    for (const Case& c : cases) EXPECT_EQ(indexFailure(c.document), c.error) << c.document;
}

TEST(CatalogIndex, BadEntriesAreSkippedAndDraftsLeftOut) {
    // Three values that aren't objects, one good entry and one draft: one item is listed by
    // default, two when drafts are asked for.
    json items = json::array({5, "text", json::array(), entry(), entry({{"file", "b.dsk"}, {"draft", true}})});
    json document = {{"version", 1}, {"items", items}};
    auto listed = index(document);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].file, "a.dsk");
    EXPECT_EQ(index(document, CatalogFolder::sd, true).size(), 2u);
}

TEST(CatalogItemReading, EntryRules) {
    const std::string longest(255, 'x');
    struct Case {
        const char* what;
        json changes;
        bool kept;
    };
    // Names are measured in characters, so 255 times a two-byte letter, 510 bytes, still passes. A
    // size may be written in floating point if it is whole, as 1e3 is; 2^53 is already too large.
    const Case cases[] = {
        {"plain", {}, true},
        {"hidden", {{"file", ".hidden"}}, false},
        {"slash", {{"file", "a/b"}}, false},
        {"backslash", {{"file", "a\\b"}}, false},
        {"the index", {{"file", "index.json"}}, false},
        {"the index in capitals", {{"file", "Index.json"}}, true},
        {"255 characters", {{"file", longest}}, true},
        {"256 characters", {{"file", longest + "x"}}, false},
        {"255 characters of two bytes", {{"file", [] { std::string s; for (int i = 0; i < 255; ++i) s += "\xC3\xA9"; return s; }()}}, true},
        {"a control character", {{"file", "a\tb.dsk"}}, false},
        {"a line end", {{"file", "a.dsk\n"}}, false},
        {"a C1 control", {{"file", "a\xC2\x85" "b"}}, false},
        {"no file", {{"file", nullptr}}, false},
        {"file not text", {{"file", 5}}, false},
        {"file with spaces kept as written", {{"file", " a.dsk"}}, true},
        {"size 0", {{"size", 0}}, true},
        {"size -1", {{"size", -1}}, false},
        {"size 1.5", {{"size", 1.5}}, false},
        {"size as text", {{"size", "10"}}, false},
        {"size true", {{"size", true}}, false},
        {"size 2^53", {{"size", 9007199254740992.0}}, false},
        {"size 1e3", {{"size", 1e3}}, true},
        {"sha in capitals with spaces", {{"sha256", "  " + std::string(64, 'A') + " "}}, true},
        {"sha of 63", {{"sha256", std::string(63, 'a')}}, false},
        {"sha of 65", {{"sha256", std::string(65, 'a')}}, false},
        {"sha with g", {{"sha256", std::string(63, 'a') + "g"}}, false},
        {"title of spaces", {{"title", "  "}}, false},
        {"no title", {{"title", nullptr}}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(read(entry(c.changes)).has_value(), c.kept) << c.what;
    EXPECT_EQ(read(entry({{"sha256", "  " + std::string(64, 'A') + " "}}))->sha256, std::string(64, 'a'));
}

TEST(CatalogItemReading, SlotsProtectGzipAndDetails) {
    struct SlotCase {
        json slot;
        CatalogFolder folder;
        bool kept;
        std::optional<CatalogSlot> slotRead;
    };
    // Only the roms folder depends on the slot: there a missing, unsuitable or wrongly capitalised
    // one refuses the entry. In the sd folder the same "bios" is ignored, and the item is kept
    // with no slot.
    const SlotCase slots[] = {
        {nullptr, CatalogFolder::roms, false, std::nullopt},
        {"sd", CatalogFolder::roms, false, std::nullopt},
        {"BIOS", CatalogFolder::roms, false, std::nullopt},
        {"bios", CatalogFolder::roms, true, CatalogSlot::bios},
        {"iie-chars", CatalogFolder::roms, true, CatalogSlot::iieChars},
        {"bios", CatalogFolder::sd, true, std::nullopt},
    };
    for (const SlotCase& c : slots) {
        auto item = read(entry({{"slot", c.slot}}), c.folder);
        ASSERT_EQ(item.has_value(), c.kept) << c.slot;
        if (item) {
            EXPECT_EQ(item->slot, c.slotRead) << c.slot;
        }
    }

    // The default entry carries a slot, so it reads in the roms folder too and the result can be
    // dereferenced. Outside sd and disks a true "protect" reads as false.
    for (CatalogFolder folder : ALL_CATALOG_FOLDERS) {
        bool honoured = folder == CatalogFolder::sd || folder == CatalogFolder::disks;
        EXPECT_EQ(read(entry({{"protect", true}}), folder)->protect, honoured) << rawValue(folder);
    }

    EXPECT_EQ(read(entry({{"gzip", false}, {"unzipped_size", 5}}))->unzipped, std::nullopt);
    auto gz = read(entry({{"gzip", true}, {"size", 20000}}));
    EXPECT_EQ(gz->unzipped, std::nullopt);
    EXPECT_EQ(gz->sizeLabel(), "20 KB");
    // 20000 / 1024 is about 19.5, shown as 20 KB, and 143360 / 1024 is exactly 140. Without an
    // unzipped size the label has no second half.
    gz = read(entry({{"gzip", true}, {"size", 20000}, {"unzipped_size", 143360}}));
    EXPECT_EQ(gz->sizeLabel(), "20 KB \u2192 140 KB");

    auto detailed = read(entry({{"details", {{"b", "x"}, {"a", " y "}, {"c", ""}, {"d", 5}}}}));
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // Pairs come out ordered by key with their values trimmed; the empty value and the number are
    // dropped.
    EXPECT_EQ(detailed->details, (Pairs{{"a", "y"}, {"b", "x"}}));
    EXPECT_EQ(read(entry({{"title", "\xE2\x80\x83Title\n"}}))->title, "Title") << "Unicode white space is trimmed";
}

TEST(CatalogItems, ForASlotNamesAndSizes) {
    std::vector<CatalogItem> all;
    for (const char* slot : {"bios", "iie-chars", "iie-rom", "iie-chars"})
        all.push_back(*read(entry({{"slot", slot}, {"file", std::string(slot) + ".rom"}}), CatalogFolder::roms));
    auto chars = Catalog::items(all, CatalogSlot::iieChars);
    ASSERT_EQ(chars.size(), 2u);
    EXPECT_EQ(chars[0].slot, CatalogSlot::iieChars);
    // No item here has the disk slot, yet the whole list comes back: that slot doesn't filter.
    EXPECT_EQ(Catalog::items(all, CatalogSlot::disk), all);

    struct Kept {
        const char* file;
        bool gzip;
        const char* kept;
    };
    // The ending goes only when the item is marked as gzip, in either case of letters; the name
    // alone isn't enough.
    for (const Kept& k : {Kept{"game.dsk.gz", true, "game.dsk"}, Kept{"GAME.DSK.GZ", true, "GAME.DSK"},
                          Kept{"game.gz", false, "game.gz"}}) {
        CatalogItem item;
        item.file = k.file;
        item.gzip = k.gzip;
        EXPECT_EQ(item.keptName(), k.kept);
    }

    struct Size {
        std::int64_t bytes;
        const char* text;
    };
    // The unit is chosen before rounding, so 1048575 bytes is 1024 KB and not 1 MB. Kilobytes
    // round to the nearest: 1535 / 1024 is just under 1.5 and gives 1, 1536 gives 2. Whole
    // megabytes have no decimal, others have one: 1100000 / 1048576 is about 1.05 and prints as
    // 1.0.
    for (const Size& s : {Size{0, "0 bytes"}, Size{1, "1 bytes"}, Size{-5, "-5 bytes"}, Size{1023, "1023 bytes"},
                          Size{1024, "1 KB"}, Size{1535, "1 KB"}, Size{1536, "2 KB"}, Size{1048575, "1024 KB"},
                          Size{1048576, "1 MB"}, Size{3 * 1048576, "3 MB"}, Size{1100000, "1.0 MB"},
                          Size{1572864, "1.5 MB"}})
        EXPECT_EQ(CatalogItem::sizeText(s.bytes), s.text) << s.bytes;

    CatalogItem a = *read(entry());
    CatalogItem b = a;
    b.description = "other";
    b.details = {{"k", "v"}};
    b.credit = "someone";
    // Equality leaves out the description, details and credit, but takes in protect.
    EXPECT_EQ(a, b);
    b.protect = true;
    EXPECT_NE(a, b);
}

TEST(CatalogNames, RawValuesRoundTrip) {
    for (CatalogFolder f : ALL_CATALOG_FOLDERS) EXPECT_EQ(catalogFolder(rawValue(f)), f);
    EXPECT_EQ(catalogSlot("disk2-seq"), CatalogSlot::disk2Seq);
    EXPECT_EQ(catalogSlot("Disk2-seq"), std::nullopt);
    EXPECT_EQ(folderOf(CatalogSlot::disk), CatalogFolder::disks);
    EXPECT_EQ(folderOf(CatalogSlot::iieRom), CatalogFolder::roms);
}

}  // namespace
}  // namespace qze::kit
