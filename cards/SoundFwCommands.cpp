#include <array>

#include "cards/SoundFw.h"

namespace qze::emu {

namespace {

constexpr int ANY = -1;
constexpr int NONE = -2;

constexpr std::array<int, 256> make_lengths() {
    std::array<int, 256> lengths{};
    lengths.fill(NONE);
    for (int t : {0, 1, 2, 3, 5, 6, 9, 14, 15, 34, 35, 36, 37, 66, 67, 68, 69, 97, 117, 118, 119}) lengths[t] = 0;
    for (int t : {4, 7, 38, 39, 52, 53, 70, 82, 84, 85, 86, 87, 88, 116}) lengths[t] = 1;
    for (int t : {8, 65, 83, 112, 113, 114}) lengths[t] = 2;
    for (int t : {13, 32, 50, 64, 81}) lengths[t] = 4;
    lengths[96] = 5;
    lengths[51] = 7;
    lengths[33] = 9;
    lengths[80] = 10;
    lengths[115] = 11;
    lengths[48] = 13;
    lengths[49] = ANY;
    return lengths;
}
constexpr std::array<int, 256> LENGTHS = make_lengths();

}  // namespace

int SoundFw::command_length(u8 type) { return LENGTHS[type]; }

u32 SoundFw::reply_size(u8 type) {
    switch (type) {
    case 1: return 36;
    case 5:
    case 7: return 6;
    case 6: return 8;
    case 8: return 12;
    case 15: return 7;
    case 37: return 20;
    case 38: return 108;
    case 51: return 5;
    case 69: return 28;
    case 87: return 25;
    case 117: return 102;
    case 118: return 54;
    case 119: return 14;
    default: return 4;
    }
}

void SoundFw::execute(std::span<const u8> frame) {
    const u8 tag = frame[2];
    switch (frame[0]) {
    case 0: reply(tag, OK, {}); return;
    default: reply(tag, NO_COMMAND, {}); return;
    }
}

}  // namespace qze::emu
