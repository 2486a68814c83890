// The process environment as the application reads it: taken once at start,
// so a value read twice in a run cannot change between the two reads. Tests
// build one from a table instead of changing the process's own.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace qze::app {

class Environment {
public:
    using Values = std::map<std::string, std::string>;

    Environment() = default;
    explicit Environment(Values values) : values_(std::move(values)) {}

    // The variables this application reads, as they are now.
    static Environment process();

    std::optional<std::string> value(const std::string& name) const;
    // Set and not empty; an empty value counts as unset.
    std::optional<std::string> nonEmpty(const std::string& name) const;
    // A path named by a variable that is set and not empty; a relative one is
    // taken from the working directory.
    std::optional<std::filesystem::path> path(const std::string& name) const;
    // A number of seconds; none when unset or not a finite number.
    std::optional<double> seconds(const std::string& name) const;

    const Values& values() const { return values_; }

private:
    Values values_;
};

// A path given by the user, relative ones from the working directory.
std::filesystem::path absolutePath(const std::string& path);

// The two paths lead to one file: the same device and inode when both are
// there (links of either kind followed), else the same path.
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace qze::app
