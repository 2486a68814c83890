// What the application is given to start a kit the build staged, as a user
// finds it: the kit's description, a support folder of the benchmark's own
// under `scratch`, no newer QZDOS fetched, and a copy of the kit's SD card
// when it has one (both paths below the build's machines folder).
#pragma once

#include <filesystem>
#include <string>

#include "QZE6502/Environment.h"

namespace qze::bench {

inline app::Environment::Values kit_environment(const std::string& description, const std::string& card,
                                                const std::filesystem::path& scratch) {
    namespace fs = std::filesystem;
    const fs::path machines = QZE_BUILD_DIR "/machines";
    app::Environment::Values env = {{"QZE_MACHINE", (machines / description).string()},
                                    {"QZE_SUPPORT_DIR", (scratch / "support").string()},
                                    {"QZE_QZDOS_LATEST", ""}};
    if (!card.empty()) {
        fs::copy_file(machines / card, scratch / "card.img", fs::copy_options::overwrite_existing);
        env["QZE_SD_IMAGE"] = (scratch / "card.img").string();
    }
    return env;
}

}  // namespace qze::bench
