/*
 * Turns the version entries into three strings and joins them into the texts shown. The Info
 * constructor hands over to the string one, so the label is trimmed on both paths.
 */
#include "QZEKit/AppVersion.h"

#include "QZEKit/Text.h"

namespace qze::kit {

namespace {

std::string textOf(const AppVersion::Info& info, const char* key) {
    auto it = info.find(key);
    if (it == info.end()) return "";
    const std::string* text = std::get_if<std::string>(&it->second);
    return text ? *text : "";
}

}  // namespace

AppVersion::AppVersion(const Info& info)
    : AppVersion(textOf(info, versionKey), textOf(info, buildKey), textOf(info, prereleaseKey)) {}

AppVersion::AppVersion(std::string version, std::string build, const std::string& label)
    : version(std::move(version)), build(std::move(build)), label(trimmedWhitespaceAndNewlines(label)) {}

std::string AppVersion::shortText() const { return label.empty() ? version : version + " " + label; }

std::string AppVersion::longText() const { return "Version " + shortText() + " (" + build + ")"; }

// The label goes with the product name, not the title: label "beta 2" and title "Disks" give
// "Quezal Emulator beta 2 — Disks".
std::string AppVersion::windowTitle(const std::string& title) const {
    std::string product = productName;
    if (!label.empty()) product += " " + label;
    return product + " \u2014 " + title;
}

}  // namespace qze::kit
