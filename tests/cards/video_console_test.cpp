/*
 * Runs one added command through a debugger console and checks its replies against both the card's
 * direct answers and the card's memory afterwards.
 */
#include "cards/video_console.h"

#include <gtest/gtest.h>

namespace qze::emu {
namespace {

TEST(VideoConsoleCommand, VramAnswersThroughTheDebuggerConsole) {
    VideoCard card;
    card.vram_poke(0x1E0000, 0x41);
    // The added command never reaches the processor or the bus.
    DebugConsole console(nullptr, nullptr);
    console.commands.push_back(vram_console_command(card));

    EXPECT_EQ(console.command("vram 1E0000 4"), card.vram_command({"1E0000", "4"}));
    EXPECT_EQ(console.command("vram 1E0000 4").substr(0, 11), "1E0000  41 ");
    EXPECT_EQ(console.command("vram 0 = 12 1G"), "bad byte '1G'\n");
    // The valid 12 before the bad 1G must not be stored either: a rejected write changes nothing.
    EXPECT_EQ(card.vram_peek(0), 0x00);
    // A write echoes only the bytes written; 47 spaces fit fifteen blank three-character cells
    // plus a two-space gap.
    EXPECT_EQ(console.command("vram 10 = 7"), "000010  07" + std::string(47, ' ') + ".\n");
    EXPECT_EQ(card.vram_peek(0x10), 0x07);
    EXPECT_EQ(console.command("vram"), card.vram_command({}));

    const std::string help = console.command("h");
    // Matching through the quit line also pins the added command's position, directly before it.
    EXPECT_NE(help.find("   vram ADDR [N|= BYTE...]  show or write video card memory (24-bit hex ADDR)\nq  quit"),
              std::string::npos);
}

}  // namespace
}  // namespace qze::emu
