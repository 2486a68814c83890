// The SD card in the machine's slot kept in step with the image file it came
// from: the machine holds the whole image; this writes it back to the file
// once the card has been left alone, and on demand. Main thread only.
#pragma once

#include <cstdint>
#include <filesystem>

namespace qze::kit {

class Machine;

class SdFile {
public:
    // A standard-capacity card; a larger file is no card this machine takes.
    static constexpr std::uint64_t MAX_FILE_BYTES = std::uint64_t{2} << 30;

    // Reads the file into the slot; throws FileError or the insertion's MachineError.
    SdFile(std::filesystem::path url, Machine& machine, double quiet, double now);

    const std::filesystem::path& url() const { return url_; }
    bool readOnly() const { return readOnly_; }
    double quiet() const { return quiet_; }
    // The card's count of sectors moved (read or written) seen by the last tick.
    std::uint64_t lastTransfers() const { return lastTransfers_; }
    // The image was taken from the machine but could not be written: the file is behind.
    bool unsaved() const { return unsaved_; }
    double lastActivity() const { return lastActivity_; }

    bool hasChanges(const Machine& machine) const;
    // Writes the card back now when it holds changes; gives whether it wrote.
    // Throws MachineError (a read-only file) or FileError.
    bool save(Machine& machine);
    // Once per frame step that runs the machine: writes back once the card
    // has moved no sector for quiet seconds.
    bool tick(Machine& machine, double now);

private:
    std::filesystem::path url_;
    bool readOnly_ = false;
    double quiet_;
    std::uint64_t lastTransfers_ = 0;
    bool unsaved_ = false;
    double lastActivity_ = 0;
};

}  // namespace qze::kit
