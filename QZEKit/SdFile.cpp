#include "QZEKit/SdFile.h"

#include "QZEKit/FileIO.h"
#include "QZEKit/Machine.h"

namespace qze::kit {

SdFile::SdFile(std::filesystem::path url, Machine& machine, double quiet, double now)
    : url_(std::move(url)), quiet_(quiet) {
    const Bytes bytes = readWholeFile(url_, MAX_FILE_BYTES, "an SD card image");
    readOnly_ = !isWritable(url_);
    machine.insertSd(bytes, fileName(url_));
    if (readOnly_) machine.setSdWriteProtect(true);
    lastTransfers_ = qze_sd_transfer_count(machine.handle());
    lastActivity_ = now;
}

bool SdFile::hasChanges(const Machine& machine) const {
    if (unsaved_) return true;
    auto info = machine.sdInfo();
    return info && info->changed;
}

bool SdFile::save(Machine& machine) {
    if (!hasChanges(machine)) return false;
    if (readOnly_) throw MachineError(fileName(url_) + " can't be written: the file or its folder is read-only");
    try {
        // Taking the image clears the card's changed flag, written or not.
        if (!machine.exportSdToFile(url_)) return false;
    } catch (...) {
        unsaved_ = true;
        throw;
    }
    unsaved_ = false;
    return true;
}

bool SdFile::tick(Machine& machine, double now) {
    // Only sectors on the move count. A command that moves none keeps the card
    // busy (flush and close for a while, an identify whose block is never
    // taken for ever), and a program polling with one must not keep its
    // changes from being saved; nor must a transfer it abandoned.
    const std::uint64_t transfers = qze_sd_transfer_count(machine.handle());
    if (transfers != lastTransfers_) {
        lastTransfers_ = transfers;
        lastActivity_ = now;
        return false;
    }
    if (now - lastActivity_ >= quiet_ && hasChanges(machine) && !readOnly_) {
        lastActivity_ = now;
        return save(machine);
    }
    return false;
}

}  // namespace qze::kit
