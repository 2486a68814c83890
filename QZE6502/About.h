// The About panel and the names it shows, filled from the version entries the
// build gives the application (its Info entries): the display name, the
// copyright as centred credits in a small font whose trailing web address is
// a link, and, for a pre-release build, the version with its label and the
// build number. Main thread only.
#pragma once

#include <optional>
#include <string>

#include "QZEKit/AppVersion.h"

namespace qze::app {

// The application's Info entries, as the build set them.
const kit::AppVersion::Info& appInfo();

// "CFBundleDisplayName" when it is text, else "Quezal Emulator".
std::string appDisplayName(const kit::AppVersion::Info& info = appInfo());
// "NSHumanReadableCopyright" when it is text, else empty.
std::string appCopyright(const kit::AppVersion::Info& info = appInfo());

// What the panel shows.
struct AboutContent {
    std::string name;
    std::string credits;
    std::optional<size_t> linkAt;  // where the link starts; it runs to the end of the credits
    std::optional<std::string> link;
    std::optional<std::string> applicationVersion;  // only for a pre-release build
    std::optional<std::string> version;
};
AboutContent aboutContent(const kit::AppVersion::Info& info = appInfo());

// Shows the panel and brings it to the front.
void showAboutPanel();

}  // namespace qze::app
