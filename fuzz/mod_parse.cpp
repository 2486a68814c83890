// MOD modules come from the host through the sound module: the parser must
// refuse what the player cannot take, and whatever it accepts must play
// without reading outside the module. The first input byte picks the play
// options and the start position.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cards/ModPlayer.h"

using namespace qze::emu;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // A copy of the exact length, so reads past the module's end are caught.
    const std::vector<u8> bytes(data + 1, data + size);
    std::string error;
    const auto summary = mod_parse(bytes, error);
    if (!summary) {
        if (error.empty()) std::abort();
        return 0;
    }
    ModPlayer player;
    player.start(*summary, bytes.data(), data[0] >> 3, data[0] & 7, data[0]);
    std::array<float, 2> out{};
    for (u32 i = 0; i < 60'000 && player.state() == ModPlayer::PLAYING; ++i) player.render(out);
    return 0;
}
