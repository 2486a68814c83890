/*
 * Finds machine descriptions with their label files, and switches the Emulator from one machine to
 * another. A MachineChoice holds just a title and paths; its lookups test whether files exist but
 * don't read them, so a bad description shows up only when a Machine opens it. The lookups for
 * built-in machines return none when the file isn't found, and Emulator::choose() turns that into
 * a failure message.
 */
#include "QZE6502/MachineChoice.h"

#include "QZE6502/Emulator.h"

namespace qze::app {

namespace {

namespace fs = std::filesystem;

// Uses the error_code form, so a path that can't be examined counts as no file instead of
// throwing.
bool isFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// Empty parts are dropped: "/a//b/" gives "a" and "b", and an empty path gives no parts.
std::vector<std::string> pathParts(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        if (slash > start) parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

std::string upperAscii(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

}  // namespace

Resources Resources::besideExecutable(const fs::path& folder) {
    return Resources({folder / "machines", folder.parent_path() / "share" / "quezal-emulator" / "machines"});
}

// Roots are tried in order and the first match wins, so a file beside the executable hides one of
// the same name under share.
std::optional<fs::path> Resources::file(const std::string& name, const std::string& type,
                                        const std::string& folder) const {
    for (const fs::path& root : roots_) {
        fs::path candidate = root / folder / (name + "." + type);
        if (isFile(candidate)) return candidate;
    }
    return std::nullopt;
}

// Labels with the machine file's own name come before the shared label file in its folder; with
// neither, symbols stays empty.
MachineChoice::MachineChoice(const fs::path& machineFile) : title(machineFile.stem().string()), file(machineFile) {
    fs::path own = machineFile;
    own.replace_extension("lbl");
    fs::path bios = machineFile.parent_path() / labelFileName;
    if (isFile(own))
        symbols = own;
    else if (isFile(bios))
        symbols = bios;
}

MachineChoice::MachineChoice(std::string title, fs::path file, std::optional<fs::path> rom,
                             std::optional<fs::path> symbols)
    : title(std::move(title)), file(std::move(file)), rom(std::move(rom)), symbols(std::move(symbols)) {}

// Unset and empty both mean the built-in kit. A name other than qz1 or qz2 is taken as a path, and
// its existence isn't checked here.
std::optional<MachineChoice> MachineChoice::startup(const Environment& environment, const Resources& resources) {
    std::optional<std::string> name = environment.nonEmpty("QZE_MACHINE");
    if (!name || *name == "qz2") return builtInKit(resources);
    if (*name == "qz1") return backplane(resources);
    return MachineChoice(absolutePath(*name));
}

std::optional<MachineChoice> MachineChoice::builtInKit(const Resources& resources) {
    std::vector<std::string> parts = pathParts(kitPath);
    // The last part of kitPath names the folder searched under each root.
    std::optional<fs::path> file = resources.file("qz-2", "machine", parts.empty() ? "" : parts.back());
    if (!file) return std::nullopt;
    MachineChoice choice(*file);
    choice.title = "QZ-2";
    return choice;
}

std::optional<MachineChoice> MachineChoice::backplane(const Resources& resources) {
    std::optional<fs::path> file = resources.file("backplane", "machine", "1.0");
    if (!file) return std::nullopt;
    fs::path labels = file->parent_path() / labelFileName;
    // This constructor takes the labels as given, so only the shared label file is considered, not
    // one named after the machine file.
    return MachineChoice("QZ-1", *file, std::nullopt, isFile(labels) ? std::optional(labels) : std::nullopt);
}

bool MachineChoice::isBuiltInKit(const Resources& resources) const {
    std::optional<MachineChoice> kit = builtInKit(resources);
    return kit && *kit == *this;
}

const std::vector<FileType>& MachineChoice::fileTypes() {
    static const std::vector<FileType> types = {{"Machine descriptions", {"machine"}}, anyData()};
    return types;
}

// For "qz2/1.0" the first part becomes "QZ2", each "QZ" in it gains a hyphen, and the last part is
// added unchanged: "QZ-2 1.0 Kit".
std::string MachineChoice::kitTitle(const std::string& kitPath) {
    std::vector<std::string> parts = pathParts(kitPath);
    std::string first = parts.empty() ? kitPath : upperAscii(parts.front());
    std::string name;
    for (size_t at = 0; at < first.size();) {
        if (first.compare(at, 2, "QZ") == 0) {
            name += "QZ-";
            at += 2;
        } else {
            name += first[at++];
        }
    }
    return name + " " + (parts.empty() ? "" : parts.back()) + " Kit";
}

}  // namespace qze::app

namespace qze::app {

void Emulator::choose(const std::optional<MachineChoice>& c) {
    if (!c) {
        failure.set("That machine isn't in the app.");
        return;
    }
    // The same choice is a no-op only while its machine is open; after a failed opening, choosing
    // it again makes another attempt.
    if (choice.get() == c && machine.isOpen()) return;
    // Built apart first: a description that cannot open asks nothing and
    // leaves the running machine and its media as they are.
    if (machine.isOpen()) {
        // Local to this block, so the trial machine is gone before the real one is opened.
        kit::Machine trial;
        try {
            trial.open(c->file, c->rom);
        } catch (const std::exception& e) {
            failure.set("Cannot open " + c->title + ": " + e.what());
            return;
        }
    }
    // Everything that can refuse the switch comes before open(), so a false answer from the card
    // or either drive returns with the present machine still in place.
    if (!writeBackSd(c->title + " wasn't opened:")) return;
    for (int drive = 0; drive < 2; ++drive)
        if (!confirmDiskChanges(drive, c->title + " isn't opened")) return;
    // The card the environment names goes back into the slot, as at start,
    // in place of the QZDOS card lookup.
    const std::optional<std::filesystem::path> sdImage = environment().path("QZE_SD_IMAGE");
    open(*c, !sdImage);
    // Asked of the newly opened machine, since opening may have failed or the new machine may have
    // no SD slot.
    if (sdImage && machine.isOpen() && machine.hasSd()) insertSd(*sdImage);
}

}  // namespace qze::app
