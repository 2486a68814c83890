/*
 * Tells whether a drive differs from its file by comparing the machine's write counter with
 * savedWrites_, the count at the last load or save. The constructor loads the image and takes the
 * first count, tick waits for a quiet spell and then calls save, and didSaveAs moves the baseline
 * to another file. The times given to the constructor and to tick must come from the same clock.
 */
#include "QZEKit/DiskFile.h"

#include "QZEKit/FileIO.h"
#include "QZEKit/Machine.h"

namespace qze::kit {

DiskFileError DiskFileError::readOnly(const std::string& name) {
    return DiskFileError(Kind::readOnly, name + " can't be written: the file or its folder is read-only");
}

DiskFileError DiskFileError::notSectors(const std::string& name, const std::string& format, const std::string& reason) {
    return DiskFileError(Kind::notSectors, name + " no longer reads as plain sectors (" + reason +
                                               "), so it can't be written back as a ." + format +
                                               ": Save Disk As\u2026 keeps it as a .woz");
}

DiskFile::DiskFile(std::filesystem::path url, int drive, bool protect, double quiet, double now, Machine& machine)
    : url_(std::move(url)), drive_(drive & 1), readOnly_(false), quiet_(quiet) {
    const Bytes bytes = readWholeFile(url_, MAX_FILE_BYTES, "a disk image");
    readOnly_ = !isWritable(url_);
    machine.insertDisk(drive_, bytes, name());
    // An unwritable file protects the drive as well, since save would refuse its changes.
    if (protect || readOnly_) machine.setDiskWriteProtect(drive_, true);
    auto info = machine.diskInfo(drive_);
    format_ = info ? fileExtension(info->format) : "woz";
    // Read after the insertion, so whatever the counter holds by then counts as saved.
    savedWrites_ = lastWrites_ = machine.diskWriteCount(drive_);
    lastActivity_ = now;
}

std::string DiskFile::name() const { return fileName(url_); }

bool DiskFile::hasChanges(const Machine& machine) const { return machine.diskWriteCount(drive_) != savedWrites_; }

bool DiskFile::save(Machine& machine) {
    const std::uint64_t writes = machine.diskWriteCount(drive_);
    if (writes == savedWrites_) return false;
    if (readOnly_) throw DiskFileError::readOnly(name());
    Bytes image;
    try {
        image = machine.exportDisk(drive_, format_);
    } catch (const MachineError& e) {
        failedAt_ = writes;
        notSectors_ = e.what();
        throw DiskFileError::notSectors(name(), format_, e.what());
    }
    // Cleared before the write: if writeFileAtomically throws, savedWrites_ is still the old count
    // and failedAt_ is empty, so tick tries again after the next quiet period.
    failedAt_.reset();
    notSectors_.reset();
    writeFileAtomically(url_, image);
    savedWrites_ = writes;
    return true;
}

bool DiskFile::tick(Machine& machine, bool busy, double now) {
    const std::uint64_t writes = machine.diskWriteCount(drive_);
    // A new write or a running motor restarts the wait: with quiet_ at 2, activity last seen at
    // 10.0 allows a save from 12.0 on.
    if (writes != lastWrites_ || busy) {
        lastWrites_ = writes;
        lastActivity_ = now;
        return false;
    }
    // A quiet_ of zero or less turns automatic saving off. After a failed export, tick holds back
    // until the write count moves past failedAt_, while a direct call to save still tries.
    if (quiet_ > 0 && now - lastActivity_ >= quiet_ && writes != savedWrites_ && !readOnly_ &&
        (!failedAt_ || writes != *failedAt_)) {
        // A failing write is tried again only after another quiet period.
        lastActivity_ = now;
        return save(machine);
    }
    return false;
}

void DiskFile::didSaveAs(const std::filesystem::path& url, const std::string& format, const Machine& machine) {
    url_ = url;
    format_ = format;
    readOnly_ = !isWritable(url_);
    // The new file already holds the drive's contents, so the current count becomes the baseline,
    // and a failure noted for the previous format no longer applies.
    savedWrites_ = lastWrites_ = machine.diskWriteCount(drive_);
    failedAt_.reset();
    notSectors_.reset();
}

bool DiskFile::isWritable(const std::filesystem::path& url) { return kit::isWritable(url); }

}  // namespace qze::kit
