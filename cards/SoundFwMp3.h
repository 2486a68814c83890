// The MP3 side of a sound firmware stream: a framer that finds MPEG audio
// Layer III frames in the stream's ring (skipping ID3 tags and junk, and
// honouring the gapless fields of a LAME tag) and hands each frame to
// minimp3. One per MP3 stream, owned by the stream's record.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "cards/SoundFw.h"
#include "minimp3.h"

namespace qze::emu {

struct SoundFw::Mp3 {
    static constexpr u32 FRAME_BUFFER = 32'768;
    static constexpr u64 NONE = ~u64{0};

    mp3dec_t decoder{};
    std::array<u8, FRAME_BUFFER> frame{};
    std::vector<std::int16_t> queue;  // decoded, left and right interleaved
    u64 queue_head = 0;               // values already taken
    u64 skip = 0;                     // bytes still to skip
    u64 id3_skipped = 0;
    u64 junk_skipped = 0;
    bool resync = false;
    u64 search_offset = 0;  // of a search after an in-sync frame that waits for data
    u64 id3v1 = NONE;       // position of an ID3v1 block
    // The header of the last frame decoded, or of the LAME tag frame.
    std::array<u8, 4> reference{};
    bool first_checked = false;
    bool end_reached = false;
    u32 start_drop = 0;  // samples
    u32 end_hold = 0;    // samples
    u32 rate = 0;        // Hz

    Mp3() { mp3dec_init(&decoder); }

    u64 queued() const { return (queue.size() - queue_head) / 2; }
    void take(std::array<std::int16_t, 2>& out);
    // Decodes until a frame came out, more data is needed or the stream
    // fails (its state becomes 128 or 129); whether it got a frame.
    bool refill(const u8* store, Stream& stream);

private:
    bool fail(Stream& stream);
    bool count_junk(u64 bytes, Stream& stream);
    bool decode(u32 length, Stream& stream);
};

}  // namespace qze::emu
