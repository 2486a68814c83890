// A scratch folder for the files a test writes, removed with the fixture.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qze::emu::test {

class TempFolder {
public:
    // mkdtemp replaces the six X's in place, so the pattern has to be a writable string; when it
    // fails, path_ is left empty.
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qze-test-XXXXXX").string();
        path_ = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor, and an
    // empty path is skipped.
    ~TempFolder() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    // A copy would remove the same folder a second time, perhaps while the other object still uses
    // it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::filesystem::path operator/(const std::string& name) const { return std::filesystem::path(path_) / name; }

    std::string write(const std::string& name, const std::string& bytes) const {
        std::string p = file(name);
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before its path is returned.
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    std::string write(const std::string& name, const std::vector<unsigned char>& bytes) const {
        return write(name, std::string(bytes.begin(), bytes.end()));
    }

private:
    std::string path_;
};

}  // namespace qze::emu::test
