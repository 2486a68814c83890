// A downloaded, checked and unpacked catalog item put into use by its slot:
// SD cards are kept in "Cards" and go into the slot, disks are kept in
// "Disks" and go into their drive, ROM parts join the Apple IIe ROM set.
// Main thread only; may ask the user.
#include "QZE6502/CatalogModel.h"
#include "QZE6502/Emulator.h"
#include "QZEKit/FileIO.h"

namespace qze::app {

namespace {

namespace fs = std::filesystem;
using kit::CatalogSlot;

bool installSd(std::span<const uint8_t> bytes, const kit::CatalogItem& item, Emulator& emulator) {
    std::optional<fs::path> target =
        keepCatalogFile(emulator, bytes, emulator.folder("Cards"), item.keptName(), [&](const fs::path& file) {
            if (emulator.sd && sameFile(emulator.sd->url(), file)) emulator.dropSdCard();
        });
    if (!target) return false;
    emulator.insertSd(*target);
    const bool inserted = emulator.sd && sameFile(emulator.sd->url(), *target);
    // Only the card put in here: one left in the slot by a refused insertion
    // is not touched, nor one that a read-only file already protects.
    if (inserted && item.protect) emulator.setSdProtected(true);
    return inserted;
}

bool installDisk(std::span<const uint8_t> bytes, const kit::CatalogItem& item, int drive, Emulator& emulator) {
    std::optional<fs::path> kept = emulator.keepCatalogDisk(bytes, item.keptName());
    if (!kept) return false;
    drive &= 1;
    emulator.insertDisk(drive, *kept, item.protect);
    return emulator.disks[drive] && sameFile(emulator.disks[drive]->url(), *kept);
}

}  // namespace

std::optional<fs::path> keepCatalogFile(Emulator& emulator, std::span<const uint8_t> bytes, const fs::path& folder,
                                        const std::string& name, const std::function<void(const fs::path&)>& release) {
    kit::makeFolder(folder);
    const fs::path target = folder / name;
    std::error_code ec;
    if (fs::exists(target, ec)) {
        Alert alert{name + " is already here",
                    "A copy from the catalog is in " + folder.string() +
                        ", with any changes the machine made to it. Use that copy, or replace it with a fresh one?",
                    {"Use My Copy", "Replace It", "Cancel"},
                    Alert::Style::informational};
        switch (emulator.ask(alert)) {
        case 0:
            return target;
        case 1:
            // A medium using the file would write its old bytes over the fresh ones.
            release(target);
            break;
        default:
            return std::nullopt;
        }
    }
    kit::writeFileAtomically(target, bytes);
    return target;
}

bool installCatalogItem(std::span<const uint8_t> bytes, const kit::CatalogItem& item, CatalogSlot slot, int drive,
                        Emulator& emulator) {
    using Part = kit::Cartridges::Part;
    std::optional<Part> part;
    switch (slot) {
    case CatalogSlot::sd: return installSd(bytes, item, emulator);
    case CatalogSlot::disk: return installDisk(bytes, item, drive, emulator);
    case CatalogSlot::iieRom: part = Part::rom; break;
    case CatalogSlot::iieChars: part = Part::chars; break;
    case CatalogSlot::disk2Boot: part = Part::diskBoot; break;
    case CatalogSlot::disk2Seq: part = Part::diskSequencer; break;
    case CatalogSlot::bios:
    case CatalogSlot::sid: break;
    }
    if (!part) throw kit::CatalogError("the app doesn't take a " + CatalogRequest{slot, drive}.title() + " yet");
    emulator.useCartridge(kit::Cartridges::install(*part, item.keptName(), bytes, emulator.cartridge.get()));
    return true;
}

}  // namespace qze::app
