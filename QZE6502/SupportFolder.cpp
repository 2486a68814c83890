/*
 * Works out the folder for the application's files from the environment and guards it with a lock
 * file inside it. Finding the path and taking the lock are separate steps: only take() writes to
 * the disk, and the lock lasts as long as the SupportLock object.
 */
#include "QZE6502/SupportFolder.h"

#include <pwd.h>
#include <unistd.h>

#include <QLockFile>
#include <QString>

#include "QZEKit/Fatal.h"

namespace qze::app {

namespace {

// HOME comes before the user database, and an empty entry in either counts as missing.
std::filesystem::path homeFolder(const Environment& environment) {
    if (std::optional<std::string> home = environment.nonEmpty("HOME")) return *home;
    if (const passwd* user = getpwuid(getuid()); user && user->pw_dir && *user->pw_dir) return user->pw_dir;
    kit::fatalError("no home folder: set HOME, or QZE_SUPPORT_DIR to the folder for the app's files");
}

}  // namespace

std::filesystem::path supportFolder(const Environment& environment) {
    if (std::optional<std::filesystem::path> own = environment.path("QZE_SUPPORT_DIR")) return *own;
    // The base directory rules: a relative XDG_DATA_HOME is ignored.
    std::filesystem::path data;
    if (std::optional<std::string> xdg = environment.nonEmpty("XDG_DATA_HOME"); xdg && xdg->front() == '/')
        data = *xdg;
    else
        data = homeFolder(environment) / ".local" / "share";
    return data / supportFolderName;
}

SupportLock::SupportLock(const std::filesystem::path& folder) : folder_(folder) {}

// Defined here because the header only declares QLockFile, and unique_ptr needs the full type to
// delete it.
SupportLock::~SupportLock() = default;

bool SupportLock::take() {
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    if (ec) {
        error_ = "The folder for the app's files can't be made: " + folder_.string() + ": " + ec.message();
        return false;
    }
    // The lock file lies in the folder, which therefore has to exist by now.
    lock_ = std::make_unique<QLockFile>(QString::fromStdString((folder_ / ".lock").string()));
    lock_->setStaleLockTime(0);  // only a lock whose process is gone is stale
    if (lock_->tryLock(0)) return true;
    // The error is read before the reset below destroys the lock object.
    if (lock_->error() == QLockFile::LockFailedError)
        error_ = "Quezal Emulator is already running with the folder " + folder_.string() +
                 ". Quit it first, or give this one another folder with QZE_SUPPORT_DIR.";
    else
        error_ = "The app's folder " + folder_.string() + " can't be locked for this run.";
    lock_.reset();
    return false;
}

}  // namespace qze::app
