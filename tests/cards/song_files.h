// Song files for the firmware's song player, built in the test: track
// parameter blocks, events, and the file around them.
#pragma once

#include <vector>

#include "tests/cards/sound_fw_fakes.h"

namespace qze::emu::test {

// Track parameters: kind, then bytes 1-7. A wave track names a sample slot
// (card mode) or, with its base note and loop a byte later, a sample object.
inline std::vector<u8> sid_track(u8 control = 0x41, u8 volume = 0xF0) { return {0, control, 0x09, 0xA0, 0x00, 0x08, volume, 0}; }
inline std::vector<u8> wave_track(u8 sample, u8 base_note, u8 loop = 0) { return {1, sample, base_note, loop, 0, 0, 200, 128}; }
inline std::vector<u8> wave_object_track(u16 sample, u8 base_note, u8 loop = 0) {
    return {1, static_cast<u8>(sample), static_cast<u8>(sample >> 8), base_note, loop, 0, 200, 128};
}
inline std::vector<u8> tone_track(u8 volume = 255) { return {2, 0, 0, 0, 0, 0, volume, 0}; }

inline std::vector<u8> note(u8 track, u8 midi, u32 delta, u32 duration) {
    return std::vector<u8>{track, midi} + le_bytes(delta, 4) + le_bytes(duration, 4);
}
inline std::vector<u8> frequency(u8 track, u32 f16, u32 delta, u32 duration) {
    return std::vector<u8>{static_cast<u8>(0x10 | track)} + le_bytes(f16, 3) + le_bytes(delta, 4) + le_bytes(duration, 4);
}
inline std::vector<u8> rest(u8 track, u32 delta) { return std::vector<u8>{static_cast<u8>(0x20 | track)} + le_bytes(delta, 4); }
inline std::vector<u8> marker(u8 track, u8 value) { return {static_cast<u8>(0x50 | track), value}; }

// A song file of these tracks (in order from track 0) and events.
inline std::vector<u8> song(const std::vector<std::vector<u8>>& tracks, const std::vector<std::vector<u8>>& events) {
    std::vector<u8> b{1, static_cast<u8>((1u << tracks.size()) - 1), 0, 0};
    b = b + le_bytes(events.size(), 4);
    for (const auto& t : tracks) b = b + t;
    for (const auto& e : events) b = b + e;
    return b;
}

}  // namespace qze::emu::test
