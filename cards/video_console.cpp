/*
 * Wraps the card's vram_command as a named console command whose handler holds a reference to the
 * card.
 */
#include "cards/video_console.h"

namespace qze::emu {

ConsoleCommand vram_console_command(VideoCard& card) {
    ConsoleCommand c;
    c.name = "vram";
    c.help = "   vram ADDR [N|= BYTE...]  show or write video card memory (24-bit hex ADDR)";
    c.run_words = [&card](const std::vector<std::string>& words) { return card.vram_command(words); };
    return c;
}

}  // namespace qze::emu
