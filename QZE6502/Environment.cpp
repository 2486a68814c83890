/*
 * Copies the wanted part of the process environment into a map and answers typed lookups from that
 * copy. Path and number lookups go through nonEmpty, which goes through value, so unset and empty
 * both end as none there. The path helpers below also serve callers with no variable involved.
 */
#include "QZE6502/Environment.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

extern char** environ;

namespace qze::app {

Environment Environment::process() {
    static const char* const others[] = {"HOME", "XDG_DATA_HOME"};
    Values values;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string pair = *entry;
        // Split at the first equals sign, so QZE_A=b=c gives the name QZE_A and the value b=c.
        size_t equals = pair.find('=');
        if (equals == std::string::npos) continue;
        std::string name = pair.substr(0, equals);
        bool wanted = name.rfind("QZE_", 0) == 0;
        for (const char* other : others) wanted = wanted || name == other;
        if (wanted) values[name] = pair.substr(equals + 1);
    }
    return Environment(std::move(values));
}

std::optional<std::string> Environment::value(const std::string& name) const {
    auto it = values_.find(name);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> Environment::nonEmpty(const std::string& name) const {
    std::optional<std::string> v = value(name);
    if (!v || v->empty()) return std::nullopt;
    return v;
}

std::optional<std::filesystem::path> Environment::path(const std::string& name) const {
    std::optional<std::string> v = nonEmpty(name);
    if (!v) return std::nullopt;
    return absolutePath(*v);
}

std::optional<double> Environment::seconds(const std::string& name) const {
    std::optional<std::string> v = nonEmpty(name);
    if (!v) return std::nullopt;
    char* end = nullptr;
    double value = std::strtod(v->c_str(), &end);
    // The whole text must be used up: 1.5s stops at the s and gives none. 1e999 parses but
    // overflows to infinity, so it gives none too; negative numbers pass.
    if (end != v->c_str() + v->size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    // One file has one device and inode under every name: a hard link too.
    struct stat sa {}, sb {};
    if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    // A file that is not there (yet) goes by its path.
    std::error_code ea, eb;
    // Links are resolved in the leading part that exists, so a file not yet made matches under a
    // linked folder and the real one.
    std::filesystem::path ca = std::filesystem::weakly_canonical(a, ea), cb = std::filesystem::weakly_canonical(b, eb);
    // Paths that cannot be resolved are compared as written, never as two empty ones.
    if (ea || eb) return absolutePath(a.string()) == absolutePath(b.string());
    return ca == cb;
}

std::filesystem::path absolutePath(const std::string& path) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(path, ec);
    // Normalizing works on the text alone: /a/../b becomes /b even where /a is a link.
    return ec ? std::filesystem::path(path) : p.lexically_normal();
}

}  // namespace qze::app
