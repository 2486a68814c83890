// The one folder where the application keeps files of its own: the Apple IIe
// ROM set ("Apple II"), disks copied from the catalog ("Disks") and SD card
// images with the QZDOS cards ("Cards"). Each writer creates the sub-folder
// it writes.
//
// On Linux it is QZE_SUPPORT_DIR when that is set and not empty, else
// "Quezal Emulator" in the user's data folder ($XDG_DATA_HOME, by default
// ~/.local/share). It is never a shared temporary folder.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "QZE6502/Environment.h"

class QLockFile;

namespace qze::app {

inline constexpr const char* supportFolderName = "Quezal Emulator";

// Touches nothing on disk.
std::filesystem::path supportFolder(const Environment& environment);

// Keeps a second instance from writing the same media: held from start to
// quit by the first one to take it, released by the system if that one dies.
class SupportLock {
public:
    explicit SupportLock(const std::filesystem::path& folder);
    ~SupportLock();
    SupportLock(const SupportLock&) = delete;
    SupportLock& operator=(const SupportLock&) = delete;

    // Creates the folder when missing. False with a message for the user
    // when another instance holds it or the lock cannot be made.
    bool take();
    const std::string& error() const { return error_; }

private:
    std::filesystem::path folder_;
    std::unique_ptr<QLockFile> lock_;
    std::string error_;
};

}  // namespace qze::app
