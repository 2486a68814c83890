// The video card's "vram" command, for a front end to add to its text
// debugger console when the machine has a video card.
#pragma once

#include "cards/VideoCard.h"
#include "core/debug_console.h"

namespace qze::emu {

// The card must outlive the console's command list.
ConsoleCommand vram_console_command(VideoCard& card);

}  // namespace qze::emu
