/*
 * Keeps breakpoint lists in the settings as JSON text and reads them back. Each load and save
 * first asks breakpointListsSaved, and without its yes a load gives an empty list and a save does
 * nothing. Text that is absent, is no JSON or holds the wrong kind of value also loads as an empty
 * list. The boards share one JSON object, so saving a board's list reads that object, changes one
 * entry and writes the whole back.
 */
#include "QZE6502/SavedBreakpoints.h"

#include <nlohmann/json.hpp>

namespace qze::app {

namespace {

const char* keyFor(bool wide) { return wide ? wideBreakpointsKey : narrowBreakpointsKey; }

std::vector<kit::Breakpoint> fromArray(const nlohmann::json& array) {
    std::vector<kit::Breakpoint> list;
    if (!array.is_array()) return list;
    for (const nlohmann::json& entry : array)
        if (std::optional<kit::Breakpoint> b = kit::Breakpoint::fromJson(entry)) list.push_back(std::move(*b));
    return list;
}

nlohmann::json toArray(const std::vector<kit::Breakpoint>& list) {
    nlohmann::json array = nlohmann::json::array();
    for (const kit::Breakpoint& b : list) array.push_back(b.toJson());
    return array;
}

// The same description however it was named: its path made whole.
std::string boardName(const std::filesystem::path& description) {
    std::error_code error;
    // With x a plain folder, /boards/x/../my.json and /boards/my.json give the same key.
    // weakly_canonical also follows links and accepts a path whose last parts don't exist; when it
    // fails, the path as given is only tidied as text.
    std::filesystem::path whole = std::filesystem::weakly_canonical(std::filesystem::absolute(description), error);
    return (error ? description : whole).lexically_normal().string();
}

// A text that is no UTF-8 cannot be encoded: the old value stays.
void storeJson(kit::Settings& store, const char* key, const nlohmann::json& json) {
    std::string text;
    try {
        text = json.dump();
    } catch (const nlohmann::json::exception&) {
        return;
    }
    store.setString(key, text);
}

}  // namespace

bool breakpointListsSaved(const Environment& environment) { return !environment.nonEmpty("QZE_SUPPORT_DIR"); }

std::vector<kit::Breakpoint> loadSavedBreakpoints(const kit::Settings& store, const Environment& environment,
                                                  bool wide) {
    std::vector<kit::Breakpoint> list;
    if (!breakpointListsSaved(environment)) return list;
    std::optional<std::string> data = store.stringValue(keyFor(wide));
    if (!data) return list;
    // With exceptions turned off, text that is no JSON parses to a discarded value; that is no
    // array, so fromArray gives an empty list.
    return fromArray(nlohmann::json::parse(*data, nullptr, false));
}

void saveBreakpoints(kit::Settings& store, const Environment& environment, const std::vector<kit::Breakpoint>& list,
                     bool wide) {
    if (!breakpointListsSaved(environment)) return;
    storeJson(store, keyFor(wide), toArray(list));
}

namespace {

nlohmann::json boardLists(const kit::Settings& store) {
    std::optional<std::string> data = store.stringValue(boardBreakpointsKey);
    // Whatever was stored, the result is an object, which the callers' find, erase and [] by name
    // rely on.
    nlohmann::json boards = data ? nlohmann::json::parse(*data, nullptr, false) : nlohmann::json::object();
    return boards.is_object() ? boards : nlohmann::json::object();
}

}  // namespace

std::vector<kit::Breakpoint> loadBoardBreakpoints(const kit::Settings& store, const Environment& environment,
                                                  const std::filesystem::path& description) {
    if (!breakpointListsSaved(environment)) return {};
    nlohmann::json boards = boardLists(store);
    auto it = boards.find(boardName(description));
    return it == boards.end() ? std::vector<kit::Breakpoint>{} : fromArray(*it);
}

void saveBoardBreakpoints(kit::Settings& store, const Environment& environment,
                          const std::filesystem::path& description, const std::vector<kit::Breakpoint>& list) {
    if (!breakpointListsSaved(environment)) return;
    nlohmann::json boards = boardLists(store);
    // Erasing a name that has no entry changes nothing.
    if (list.empty())
        boards.erase(boardName(description));
    else
        boards[boardName(description)] = toArray(list);
    storeJson(store, boardBreakpointsKey, boards);
}

}  // namespace qze::app
