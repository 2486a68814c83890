#include "QZE6502/SavedBreakpoints.h"

#include <nlohmann/json.hpp>

namespace qze::app {

namespace {

const char* keyFor(bool wide) { return wide ? wideBreakpointsKey : narrowBreakpointsKey; }

}  // namespace

bool breakpointListsSaved(const Environment& environment) { return !environment.nonEmpty("QZE_SUPPORT_DIR"); }

std::vector<kit::Breakpoint> loadSavedBreakpoints(const kit::Settings& store, const Environment& environment,
                                                  bool wide) {
    std::vector<kit::Breakpoint> list;
    if (!breakpointListsSaved(environment)) return list;
    std::optional<std::string> data = store.stringValue(keyFor(wide));
    if (!data) return list;
    nlohmann::json array = nlohmann::json::parse(*data, nullptr, false);
    if (!array.is_array()) return list;
    for (const nlohmann::json& entry : array)
        if (std::optional<kit::Breakpoint> b = kit::Breakpoint::fromJson(entry)) list.push_back(std::move(*b));
    return list;
}

void saveBreakpoints(kit::Settings& store, const Environment& environment, const std::vector<kit::Breakpoint>& list,
                     bool wide) {
    if (!breakpointListsSaved(environment)) return;
    nlohmann::json array = nlohmann::json::array();
    for (const kit::Breakpoint& b : list) array.push_back(b.toJson());
    std::string text;
    try {
        text = array.dump();
    } catch (const nlohmann::json::exception&) {
        return;  // a text that is no UTF-8 cannot be encoded: the old value stays
    }
    store.setString(keyFor(wide), text);
}

}  // namespace qze::app
