// One Disk II drive of the open machine kept in step with the image file the
// user put into it: read into the drive, written back in the form it came in
// once the drive has been left alone, and on demand. The drive holds the
// image; this holds only where it goes. Main thread only, like the Machine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace qze::kit {

class Machine;

// Why a write-back was refused; its text is the message for the user.
class DiskFileError : public std::runtime_error {
public:
    enum class Kind { readOnly, notSectors };

    static DiskFileError readOnly(const std::string& name);
    static DiskFileError notSectors(const std::string& name, const std::string& format, const std::string& reason);

    Kind kind() const { return kind_; }
    friend bool operator==(const DiskFileError& a, const DiskFileError& b) {
        return a.kind_ == b.kind_ && std::string_view(a.what()) == b.what();
    }

private:
    DiskFileError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind_;
};

class DiskFile {
public:
    // A WOZ image with flux data stays well below this; anything larger is no disk.
    static constexpr std::uint64_t MAX_FILE_BYTES = 16u << 20;

    // Reads the file into the drive; throws FileError or the insertion's MachineError.
    DiskFile(std::filesystem::path url, int drive, bool protect, double quiet, double now, Machine& machine);

    const std::filesystem::path& url() const { return url_; }
    int drive() const { return drive_; }
    bool readOnly() const { return readOnly_; }
    // "woz", "dsk" or "po": the form the file is written back in.
    const std::string& format() const { return format_; }
    double quiet() const { return quiet_; }
    std::uint64_t savedWrites() const { return savedWrites_; }
    std::uint64_t lastWrites() const { return lastWrites_; }
    double lastActivity() const { return lastActivity_; }
    const std::optional<std::uint64_t>& failedAt() const { return failedAt_; }
    const std::optional<std::string>& notSectors() const { return notSectors_; }

    std::string name() const;
    bool hasChanges(const Machine& machine) const;
    // Writes the drive's changes now; false when there were none. Throws
    // DiskFileError or FileError.
    bool save(Machine& machine);
    // Once per frame: busy is the drive's motor; writes back once the drive
    // has been idle and unchanged for quiet seconds.
    bool tick(Machine& machine, bool busy, double now);
    // The image was written to another file by the caller, which this now stands for.
    void didSaveAs(const std::filesystem::path& url, const std::string& format, const Machine& machine);

    static bool isWritable(const std::filesystem::path& url);

private:
    std::filesystem::path url_;
    int drive_;
    bool readOnly_;
    std::string format_;
    double quiet_;
    std::uint64_t savedWrites_ = 0;
    std::uint64_t lastWrites_ = 0;
    double lastActivity_ = 0;
    std::optional<std::uint64_t> failedAt_;
    std::optional<std::string> notSectors_;
};

}  // namespace qze::kit
