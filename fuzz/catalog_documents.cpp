// Index documents and QZDOS card descriptions come from the asset server:
// any bytes either read or fail with the catalog's error, and a card read
// from a description writes a description that reads back as the same card.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "QZEKit/Catalog.h"
#include "QZEKit/QZ2Card.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qze::kit;
    std::span<const std::uint8_t> bytes(data, size);
    for (CatalogFolder folder : ALL_CATALOG_FOLDERS) {
        try {
            for (const CatalogItem& item : Catalog::parseIndex(bytes, folder, true)) {
                if (item.file.empty() || item.file.find('/') != std::string::npos || item.sha256.size() != 64 ||
                    item.title.empty() || item.size < 0)
                    std::abort();
                if ((folder == CatalogFolder::roms) != item.slot.has_value()) std::abort();
            }
        } catch (const CatalogError&) {
        }
    }
    try {
        QZ2Card card = QZ2Card::fromJson(bytes);
        const std::string name = card.imageName();
        if (name.find('/') != std::string::npos || name == ".." || !name.starts_with("qzdos")) std::abort();
        if (QZ2Card::fromJson(card.jsonData()) != card) std::abort();
    } catch (const CatalogError&) {
    }
    return 0;
}
