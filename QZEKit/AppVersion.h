// The application's version as the user sees it: in the main window's title
// and the About panel. The caller reads the entries from where the build
// keeps them and passes them in.
#pragma once

#include <map>
#include <string>
#include <variant>

namespace qze::kit {

struct AppVersion {
    // An entry of the version information: text, or something else.
    using Value = std::variant<std::monostate, std::string, long long, double, bool>;
    using Info = std::map<std::string, Value>;

    static constexpr const char* versionKey = "CFBundleShortVersionString";
    static constexpr const char* buildKey = "CFBundleVersion";
    static constexpr const char* prereleaseKey = "QZEPrerelease";
    static constexpr const char* productName = "Quezal Emulator";

    std::string version;
    std::string build;
    std::string label;  // pre-release label; empty for a release build

    // A missing entry, or one that is not text, gives an empty field.
    explicit AppVersion(const Info& info);
    // The label is trimmed of white space and line breaks at both ends.
    AppVersion(std::string version, std::string build, const std::string& label);

    bool isPrerelease() const { return !label.empty(); }
    std::string shortText() const;
    std::string longText() const;
    std::string windowTitle(const std::string& title) const;
};

}  // namespace qze::kit
