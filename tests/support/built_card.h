// The QZDOS card the build made for the QZ-2 kit: its image is named after
// its version, whose number follows its QZDOS.SYS, so the card's
// description "qz2-card.json" says which file it is.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace qze::emu::test {

// The image's file name in the folder, from the description's "url" (its
// last part, less ".gz"); empty when there is no description.
inline std::string built_card_name(const std::string& folder = std::string(QZE_BUILD_DIR) + "/machines/0.12") {
    std::ifstream in(folder + "/qz2-card.json");
    std::stringstream json;
    json << in.rdbuf();
    const std::string text = json.str();
    const size_t key = text.find("\"url\"");
    const size_t open = text.find('"', text.find(':', key == std::string::npos ? text.size() : key));
    const size_t close = open == std::string::npos ? open : text.find('"', open + 1);
    if (close == std::string::npos) return "";
    const std::string url = text.substr(open + 1, close - open - 1);
    const std::string name = url.substr(url.rfind('/') + 1);
    return name.ends_with(".gz") ? name.substr(0, name.size() - 3) : name;
}

// Its whole path.
inline std::string built_card() { return std::string(QZE_BUILD_DIR) + "/machines/0.12/" + built_card_name(); }

}  // namespace qze::emu::test
