// Writing media back to their files so that a failed write loses nothing:
// the bytes go to a new file beside the old one, which replaces it only once
// every byte has been written and synced; the folder is synced after.
#pragma once

#include <cstdio>
#include <functional>
#include <span>
#include <string>

#include "core/types.h"

namespace qze::emu {

// What a write does when the path is a symbolic link. Either way the link
// stays a link and the file it names is the one replaced.
enum class LinkRule {
    FOLLOW,         // wherever it leads
    WITHIN_FOLDER,  // only to a file in the path's own folder; refused otherwise
};

// A new file written and synced beside the one it will replace. Several can
// be staged before any is committed, so a set of files is replaced only once
// every new one is on disk. An uncommitted stage removes its temporary file.
class StagedFile {
public:
    StagedFile() = default;
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&& other) noexcept;

    // False with the reason in error; nothing is left behind then.
    bool stage(const std::string& path, const std::function<bool(std::FILE*)>& write, std::string& error,
               LinkRule links = LinkRule::FOLLOW);
    // Renames the new file over the old one and syncs the folder.
    bool commit(std::string& error);
    void discard();

private:
    std::string path_;       // as given, for messages
    std::string target_;     // the file replaced
    std::string temporary_;  // empty when nothing is staged
};

// False with the reason in error when the file could not be replaced; the
// old file is then as it was and no temporary file is left behind.
bool write_file_atomically(const std::string& path, std::span<const u8> bytes, std::string& error,
                           LinkRule links = LinkRule::FOLLOW);

// The same for contents too large to hold at once: write puts every byte into
// the new file and returns false on any failure.
bool write_file_atomically(const std::string& path, const std::function<bool(std::FILE*)>& write,
                           std::string& error, LinkRule links = LinkRule::FOLLOW);

// The path is a link to a file outside the path's own folder (or a link
// that cannot be followed): what LinkRule::WITHIN_FOLDER refuses.
bool leads_out_of_folder(const std::string& path);

// Puts bytes into an open file; false on a short write.
bool write_bytes_to(std::FILE* file, std::span<const u8> bytes);

}  // namespace qze::emu
