// The Apple IIe mode of 6502-family machines and their two Disk II drives:
// the ROM set in use (chosen files, the kept set, the catalog's parts), the
// disk image files kept in step with the drives, the questions asked before
// a disk's changes are lost, the reset chords and what the windows show of
// the drives. Main thread only.
#include "QZE6502/AppleII.h"

#include <cerrno>
#include <cstring>
#include <regex>

#include "QZE6502/Emulator.h"
#include "QZEKit/FileIO.h"

namespace qze::app {

namespace {

namespace fs = std::filesystem;

constexpr const char* appleFolder = "Apple II";
constexpr const char* disksFolder = "Disks";
constexpr double defaultQuiet = 2.0;

std::string number(int drive) { return std::to_string(drive + 1); }

// Two drives writing one file would each overwrite the other's changes: why
// the file cannot be drive's, when the other drive holds it.
std::optional<std::string> inOtherDrive(const std::array<std::optional<kit::DiskFile>, 2>& disks, int drive,
                                        const fs::path& file) {
    const std::optional<kit::DiskFile>& other = disks[1 - drive];
    if (!other || !sameFile(other->url(), file)) return std::nullopt;
    return "it is in drive " + number(1 - drive) + " already";
}

std::optional<uint64_t> fileSize(const fs::path& file) {
    std::error_code ec;
    uint64_t size = fs::file_size(file, ec);
    if (ec) return std::nullopt;
    return size;
}

// A set tried on the machine before it replaces the kept one: its files live
// in a scratch folder of their own until the machine has taken them.
class TrialFolder {
public:
    TrialFolder() {
        std::string pattern = (fs::temp_directory_path() / "qze-roms-XXXXXX").string();
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~TrialFolder() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    TrialFolder(const TrialFolder&) = delete;
    TrialFolder& operator=(const TrialFolder&) = delete;
    const fs::path& path() const {
        if (path_.empty()) throw kit::FileError("no scratch folder for the ROM set (" + std::string(strerror(errno)) + ")");
        return path_;
    }

private:
    fs::path path_;
};

void giveToMachine(kit::Machine& machine, const kit::Cartridges::SavedFiles& files, bool proms) {
    if (proms)
        machine.setAppleRoms(files.rom, files.chars, files.diskBoot, files.diskSequencer);
    else
        machine.setAppleRoms(files.rom, files.chars, std::nullopt, std::nullopt);
}

// The kept set belongs to machines with the Apple IIe mode and a flash the
// core lets its ROM into. Any other machine opens without a word about it.
bool takesKeptSet(const kit::Machine& machine) { return machine.appleSwitches() && machine.takesAppleRom(); }

// PROMs kept for a machine with a Disk II stay kept, and one without a disk2
// line runs the rest of the set; PROMs the user gives now are the machine's
// to refuse with its reason.
bool givesProms(const kit::Machine& machine, const std::optional<kit::Cartridge>& kept, const kit::Cartridge& set) {
    if (machine.takesDiskProms() || !kept) return true;
    return (set.diskBoot && set.diskBoot != kept->diskBoot) ||
           (set.diskSequencer && set.diskSequencer != kept->diskSequencer);
}

// The files of a set kept in the folder.
kit::Cartridges::SavedFiles keptFiles(const kit::Cartridge& set, const fs::path& folder) {
    kit::Cartridges::SavedFiles files{folder / kit::Cartridges::ROM_FILE, {}, {}, {}};
    if (set.chars) files.chars = folder / kit::Cartridges::CHARS_FILE;
    if (set.diskBoot) files.diskBoot = folder / kit::Cartridges::BOOT_FILE;
    if (set.diskSequencer) files.diskSequencer = folder / kit::Cartridges::SEQUENCER_FILE;
    return files;
}

}  // namespace

const std::vector<FileType>& diskFileTypes() {
    static const std::vector<FileType> types = {{"Disk images", {"woz", "dsk", "do", "po"}}, anyData()};
    return types;
}

double Emulator::diskAutosaveQuiet() {
    if (!diskQuiet_) diskQuiet_ = environment().seconds("QZE_DISK_AUTOSAVE").value_or(defaultQuiet);
    return *diskQuiet_;
}

// ROM set.

void Emulator::setUpAppleII() {
    if (std::optional<std::string> list = environment().nonEmpty("QZE_APPLE_ROMS")) {
        std::vector<fs::path> files;
        for (size_t start = 0; start <= list->size();) {
            size_t colon = std::min(list->find(':', start), list->size());
            if (colon > start) files.push_back(absolutePath(list->substr(start, colon - start)));
            start = colon + 1;
        }
        loadRoms(files);
    } else if (std::optional<kit::Cartridge> kept = kit::Cartridges::load(folder(appleFolder));
               kept && takesKeptSet(machine)) {
        useCartridge(*kept);
    }
    if (std::optional<fs::path> disk = environment().path("QZE_DISK1")) insertDisk(0, *disk, false);
}

void Emulator::loadRoms(const std::vector<fs::path>& files) {
    std::vector<kit::RomFile> chosen;
    for (const fs::path& file : files) {
        uint64_t size = fileSize(file).value_or(0);
        if (size > kit::Cartridges::ROM_BYTES) {
            failure.set(kit::fileName(file) + ": " + std::to_string(size) +
                        " bytes is no IIe ROM (want 16 KB, two 8 KB halves, a 4 KB character ROM, and the Disk II's "
                        "two 256-byte PROMs)");
            return;
        }
        try {
            chosen.push_back({kit::fileName(file), kit::readWholeFile(file, kit::Cartridges::ROM_BYTES, "an IIe ROM")});
        } catch (const std::exception& e) {
            // A file that cannot be read says why, not what size it seems to have.
            failure.set(e.what());
            return;
        }
    }
    try {
        useCartridge(kit::Cartridges::sort(chosen, cartridge.get()));
    } catch (const kit::CatalogError& e) {
        failure.set(e.what());
    }
}

void Emulator::useCartridge(const kit::Cartridge& set) {
    if (!machine.isOpen()) return;
    const fs::path kept = folder(appleFolder);
    try {
        const std::optional<kit::Cartridge> before = kit::Cartridges::load(kept);
        const bool proms = givesProms(machine, before, set);
        // The user's kept set is replaced only once the machine took the new one.
        if (before != set) {
            TrialFolder trial;
            giveToMachine(machine, kit::Cartridges::save(set, trial.path()), proms);
            try {
                kit::Cartridges::save(set, kept);
            } catch (...) {
                // The machine must not be left reading files that are about to go.
                try {
                    if (cartridge.get())
                        giveToMachine(machine, keptFiles(*cartridge.get(), kept), machine.takesDiskProms());
                    else
                        machine.setAppleRoms(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
                } catch (const std::exception&) {
                }
                machineRebuilt();
                throw;
            }
        }
        giveToMachine(machine, keptFiles(set, kept), proms);
    } catch (const std::exception& e) {
        failure.set(std::string("The Apple IIe ROM didn't go in: ") + e.what());
        return;
    }
    cartridge.set(set);
    machineRebuilt();
}

void Emulator::ejectRoms() {
    if (!machine.isOpen()) return;
    try {
        machine.setAppleRoms(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    } catch (const std::exception& e) {
        failure.set(std::string("The Apple IIe ROM didn't come out: ") + e.what());
        return;
    }
    kit::Cartridges::forget(folder(appleFolder));
    cartridge.set(std::nullopt);
    machineRebuilt();
}

void Emulator::machineRebuilt() {
    videoSeen = noFrameSeen;
    keyboard().releaseAll();
    breakpoints().rearm(machine);
    machine.setClock(date());
}

void Emulator::sendResetChord(bool reboot) {
    if (!powered.get()) return;
    constexpr uint32_t leftControl = 0xE0, leftGui = 0xE3, deleteForward = 0x4C;
    machine.usbKey(leftControl, true);
    if (reboot) machine.usbKey(leftGui, true);
    machine.usbKey(deleteForward, true);
    machine.usbKey(deleteForward, false);
    if (reboot) machine.usbKey(leftGui, false);
    machine.usbKey(leftControl, false);
}

// Drives.

void Emulator::insertDisk(int drive, const fs::path& file, bool protect) {
    drive &= 1;
    const std::string name = kit::fileName(file);
    if (std::optional<uint64_t> size = fileSize(file); size && *size > kit::DiskFile::MAX_FILE_BYTES) {
        failure.set(name + ": " + kit::CatalogItem::sizeText(static_cast<int64_t>(*size)) +
                    " is too big for a 5.25-inch disk's image");
        return;
    }
    if (std::optional<std::string> why = inOtherDrive(disks, drive, file)) {
        failure.set("Cannot use " + name + " as a disk: " + *why);
        return;
    }
    if (!confirmDiskChanges(drive, name + " wasn't put in")) return;
    try {
        kit::DiskFile fresh(file, drive, protect, diskAutosaveQuiet(), mediaTime(), machine);
        disks[drive] = std::move(fresh);
        diskAutosaveFailed[drive] = false;
    } catch (const std::exception& e) {
        failure.set("Cannot use " + name + " as a disk: " + e.what());
        // The machine refuses a bad image without touching the drive: a disk
        // it still holds stays in step with its file.
        if (!machine.diskInfo(drive)) disks[drive].reset();
    }
    refreshDrives();
}

void Emulator::ejectDisk(int drive) {
    drive &= 1;
    if (!confirmDiskChanges(drive, "The disk is still in")) return;
    dropDisk(drive);
}

void Emulator::dropDisk(int drive) {
    machine.ejectDisk(drive);
    disks[drive].reset();
    diskAutosaveFailed[drive] = false;
    refreshDrives();
}

void Emulator::setDiskProtected(int drive, bool on) {
    drive &= 1;
    if (disks[drive] && disks[drive]->readOnly()) return;
    machine.setDiskWriteProtect(drive, on);
    refreshDrives();
}

std::optional<std::string> Emulator::saveDisk(int drive) {
    drive &= 1;
    if (!disks[drive]) return std::nullopt;
    try {
        disks[drive]->save(machine);
    } catch (const std::exception& e) {
        return e.what();
    }
    diskAutosaveFailed[drive] = false;
    return std::nullopt;
}

bool Emulator::confirmDiskChanges(int drive, const std::string& action) {
    std::optional<std::string> reason = saveDisk(drive);
    if (!reason) return true;
    Alert alert{"The disk in drive " + number(drive) + " has changes that aren't saved",
                *reason + ".\n\n" + action + " unless you save it elsewhere or let the changes go.",
                {"Cancel", "Save Disk As\u2026", "Lose the Changes"},
                Alert::Style::warning};
    switch (ask(alert)) {
    case 1:
        return saveDiskAs(drive) && !saveDisk(drive);
    case 2:
        return true;
    default:
        return false;
    }
}

bool Emulator::saveDiskAs(int drive) {
    drive &= 1;
    std::optional<kit::DiskInfo> info = machine.diskInfo(drive);
    if (!info) return false;
    std::string format = disks[drive] ? disks[drive]->format() : kit::fileExtension(info->format);
    kit::Bytes image;
    try {
        image = machine.exportDisk(drive, format);
    } catch (const std::exception&) {
        // A changed disk that no longer reads as plain sectors is kept as WOZ.
        try {
            image = machine.exportDisk(drive, "woz");
            format = "woz";
        } catch (const std::exception& e) {
            failure.set(std::string("The disk couldn't be saved: ") + e.what());
            return false;
        }
    }
    static const std::regex extension(R"(\.(woz|dsk|do|po)$)", std::regex::icase);
    std::string base = std::regex_replace(drives->at(drive).name.value_or("disk"), extension, "");
    if (base.empty()) base = "disk";
    std::optional<fs::path> own, folder;
    if (disks[drive]) {
        own = disks[drive]->url();
        folder = own->parent_path();
    }
    auto taken = [this, drive](const fs::path& file) -> std::optional<std::string> {
        std::optional<std::string> why = inOtherDrive(disks, drive, file);
        if (why) return "Cannot save the disk as " + kit::fileName(file) + ": " + *why;
        return why;
    };
    std::optional<fs::path> chosen =
        saveFile({base + "." + format, {{format + " disk image", {format}}}, folder}, own, taken);
    if (!chosen) return false;
    try {
        kit::writeFileAtomically(*chosen, image);
    } catch (const std::exception& e) {
        failure.set("The disk couldn't be written to " + kit::fileName(*chosen) + ": " + e.what());
        return false;
    }
    if (disks[drive]) disks[drive]->didSaveAs(*chosen, format, machine);
    diskAutosaveFailed[drive] = false;
    refreshDrives();
    return true;
}

std::optional<fs::path> Emulator::keepCatalogDisk(std::span<const uint8_t> bytes, const std::string& name) {
    return keepCatalogFile(*this, bytes, folder(disksFolder), name, [this](const fs::path& file) {
        for (int drive = 0; drive < 2; ++drive)
            if (disks[drive] && sameFile(disks[drive]->url(), file)) dropDisk(drive);
    });
}

void Emulator::autosaveDisks(double now) {
    for (int drive = 0; drive < 2; ++drive) {
        if (!disks[drive] || diskAutosaveFailed[drive]) continue;
        try {
            disks[drive]->tick(machine, drives->at(drive).spinning, now);
        } catch (const std::exception& e) {
            // The file keeps that reason; the next question or the quit shows it.
            if (auto* refused = dynamic_cast<const kit::DiskFileError*>(&e);
                refused && refused->kind() == kit::DiskFileError::Kind::notSectors)
                continue;
            diskAutosaveFailed[drive] = true;
            failure.set("Couldn't write drive " + number(drive) + "'s changes to " + disks[drive]->name() + ": " +
                        e.what() + ". They are kept: eject the disk, or turn the power off, to try again.");
        }
    }
}

std::vector<std::string> Emulator::flushDisks() {
    std::vector<std::string> failed;
    for (int drive = 0; drive < 2; ++drive)
        if (std::optional<std::string> reason = saveDisk(drive)) failed.push_back(*reason);
    return failed;
}

std::vector<int> Emulator::unsavedDrives() const {
    std::vector<int> unsaved;
    for (int drive = 0; drive < 2; ++drive)
        if (disks[drive] && disks[drive]->hasChanges(machine)) unsaved.push_back(drive);
    return unsaved;
}

void Emulator::refreshDrives() {
    appleMode.setIfChanged(machine.isAppleMode());
    std::optional<int32_t> status = machine.disk2Status();
    std::vector<DriveState> now(2);
    for (int drive = 0; drive < 2; ++drive) {
        DriveState& state = now[drive];
        state.info = machine.diskInfo(drive);
        if (state.info && disks[drive]) state.name = disks[drive]->name();
        state.spinning = status && state.info && (*status & 1) && ((*status >> 2) & 1) == drive;
    }
    drives.setIfChanged(std::move(now));
}

std::vector<std::string> Emulator::appleStatus() const {
    std::vector<std::string> segments;
    if (appleMode.get()) segments.push_back("Apple II");
    for (int drive = 0; drive < 2; ++drive) {
        const DriveState& state = drives->at(drive);
        if (state.name) segments.push_back("D" + number(drive) + ": " + *state.name + (state.spinning ? " \u25CF" : ""));
    }
    return segments;
}

}  // namespace qze::app
