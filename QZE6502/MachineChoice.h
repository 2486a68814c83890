// A machine the application can open: a title for the user, the machine
// description, and optionally a ROM image and a label file to load with it.
// Two come with the application (the QZ-2 kit and the QZ-1), found in its
// machines folder; any other description file can be chosen.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "QZE6502/Dialogs.h"
#include "QZE6502/Environment.h"

namespace qze::app {

// Where the application's own machines are: the machines folder beside the
// executable (the build tree stages it there) or under the install prefix's
// share folder, searched in the order given.
class Resources {
public:
    explicit Resources(std::vector<std::filesystem::path> roots = {}) : roots_(std::move(roots)) {}

    // The machines folders for an executable in this folder.
    static Resources besideExecutable(const std::filesystem::path& folder);

    // The file name.type in that sub-folder of the first root that has it.
    std::optional<std::filesystem::path> file(const std::string& name, const std::string& type,
                                              const std::string& folder) const;
    const std::vector<std::filesystem::path>& roots() const { return roots_; }

private:
    std::vector<std::filesystem::path> roots_;
};

struct MachineChoice {
    static constexpr const char* kitPath = "qz2/0.12";
    static constexpr const char* labelFileName = "bios.rom.lbl";

    std::string title;
    std::filesystem::path file;
    std::optional<std::filesystem::path> rom;
    std::optional<std::filesystem::path> symbols;

    // Title from the file name; labels from name.lbl beside it, else
    // bios.rom.lbl beside it. Never fails: a missing file fails at open.
    explicit MachineChoice(const std::filesystem::path& machineFile);
    MachineChoice(std::string title, std::filesystem::path file, std::optional<std::filesystem::path> rom,
                  std::optional<std::filesystem::path> symbols);

    // QZE_MACHINE: unset, empty or "qz2" the QZ-2 kit, "qz1" the QZ-1,
    // anything else a description file. None when the named kit is missing.
    static std::optional<MachineChoice> startup(const Environment& environment, const Resources& resources);
    static std::optional<MachineChoice> builtInKit(const Resources& resources);
    static std::optional<MachineChoice> backplane(const Resources& resources);

    bool isBuiltInKit(const Resources& resources) const;

    // What the "open machine file" panel offers: descriptions first, then any file.
    static const std::vector<FileType>& fileTypes();
    // "qz2/0.12" gives "QZ-2 0.12 Kit".
    static std::string kitTitle(const std::string& kitPath);

    friend bool operator==(const MachineChoice&, const MachineChoice&) = default;
};

}  // namespace qze::app
