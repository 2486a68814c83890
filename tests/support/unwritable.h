// Makes a file or folder one that cannot be written, for the tests of
// read-only media and failed writes: by its permission bits, or, for the
// superuser whom those do not bind, by the file system's immutable flag.
// Undone when the object goes, so declare it after the folder that holds it.
#pragma once

#include <filesystem>
#include <string>

namespace qze::emu::test {

class Unwritable {
public:
    explicit Unwritable(std::filesystem::path path);
    ~Unwritable();
    Unwritable(const Unwritable&) = delete;
    Unwritable& operator=(const Unwritable&) = delete;

    // False when neither way works here; why() says what was refused.
    bool made() const { return made_; }
    const std::string& why() const { return why_; }

private:
    std::filesystem::path path_;
    bool immutable_ = false;
    unsigned mode_ = 0;
    bool made_ = false;
    std::string why_;
};

}  // namespace qze::emu::test
