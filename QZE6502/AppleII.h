// What the user interface shows of one Disk II drive.
#pragma once

#include <optional>
#include <string>

#include "QZEKit/MachineRecords.h"

namespace qze::app {

struct DriveState {
    std::optional<std::string> name;  // the image file's name; none when no file is tracked
    std::optional<kit::DiskInfo> info;  // none when the drive is empty
    bool spinning = false;
    friend bool operator==(const DriveState&, const DriveState&) = default;
};

}  // namespace qze::app
