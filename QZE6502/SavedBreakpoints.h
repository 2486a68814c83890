// The two breakpoint lists kept in the user's preferences between runs: the
// narrow list ("breakpoints") and the wide one of the W65C816S machine
// ("breakpoints.qz2"), each a JSON array of breakpoints; and the list of
// each board without a console card, kept per description
// ("breakpoints.boards": a JSON object of such arrays by the description's
// path). A run that names its own support folder (QZE_SUPPORT_DIR) neither
// reads nor writes them. Main thread only.
#pragma once

#include <filesystem>
#include <vector>

#include "QZE6502/Environment.h"
#include "QZEKit/Breakpoints.h"
#include "QZEKit/Settings.h"

namespace qze::app {

inline constexpr const char* narrowBreakpointsKey = "breakpoints";
inline constexpr const char* wideBreakpointsKey = "breakpoints.qz2";
inline constexpr const char* boardBreakpointsKey = "breakpoints.boards";

bool breakpointListsSaved(const Environment& environment);

// An entry that does not read as a breakpoint is left out, and only that one:
// the next save then keeps the others.
std::vector<kit::Breakpoint> loadSavedBreakpoints(const kit::Settings& store, const Environment& environment,
                                                  bool wide);
void saveBreakpoints(kit::Settings& store, const Environment& environment, const std::vector<kit::Breakpoint>& list,
                     bool wide);
// The list of the board the description describes; an empty list leaves no entry.
std::vector<kit::Breakpoint> loadBoardBreakpoints(const kit::Settings& store, const Environment& environment,
                                                  const std::filesystem::path& description);
void saveBoardBreakpoints(kit::Settings& store, const Environment& environment,
                          const std::filesystem::path& description, const std::vector<kit::Breakpoint>& list);

}  // namespace qze::app
