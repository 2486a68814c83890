// What the user interface shows of one Disk II drive, and the file types
// the disk panel offers.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "QZE6502/Dialogs.h"
#include "QZEKit/MachineRecords.h"

namespace qze::app {

struct DriveState {
    std::optional<std::string> name;  // the image file's name; none when no file is tracked
    std::optional<kit::DiskInfo> info;  // none when the drive is empty
    bool spinning = false;
    friend bool operator==(const DriveState&, const DriveState&) = default;
};

// Disk images by their extensions, then any file.
const std::vector<FileType>& diskFileTypes();

}  // namespace qze::app
