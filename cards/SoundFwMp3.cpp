#include "cards/SoundFwMp3.h"

#include <algorithm>
#include <cstring>

namespace qze::emu {

namespace {

constexpr u64 JUNK_LIMIT = 65'536;
constexpr u64 ID3_LIMIT = 8'388'608;
constexpr u64 WINDOW = 32'768;  // searched after an in-sync frame
constexpr u32 CHAIN = 10;       // frames that must follow a candidate
constexpr u32 ID3_HEADER = 10;
constexpr u32 ID3V1_BLOCK = 128;
constexpr u32 LAME_DELAY = 529;  // the decoder's own delay
constexpr u32 MAX_SAMPLES = 2304;
constexpr u64 QUEUE_COMPACT = 16'384;

constexpr u16 BITRATE_MPEG1[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
constexpr u16 BITRATE_MPEG2[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
constexpr u32 RATES[3] = {44'100, 48'000, 32'000};

enum class Match { NO, YES, CUT };  // CUT: the data ends inside what could be one

// The stream's ring as the framer reads it: absolute byte positions up to
// the write position.
struct Ring {
    const u8* base;
    u64 size;
    u64 end;
    bool ended;  // nothing more comes before the framer moves on

    u8 at(u64 p) const { return base[p % size]; }
    bool text(u64 p, const char* s, u32 n) const {
        if (end - p < n) return false;
        for (u32 i = 0; i < n; ++i)
            if (at(p + i) != static_cast<u8>(s[i])) return false;
        return true;
    }
};

// An ID3v2 header at p (the tag's whole length out).
Match id3v2_at(const Ring& r, u64 p, u64& length) {
    const u64 n = std::min<u64>(r.end - p, ID3_HEADER);
    u8 h[ID3_HEADER];
    for (u32 i = 0; i < n; ++i) h[i] = r.at(p + i);
    static constexpr u8 ALLOWED[3] = {0xC0, 0xE0, 0xF0};  // flags of versions 2, 3 and 4
    for (u32 i = 0; i < n; ++i) {
        const bool ok = i < 3    ? h[i] == static_cast<u8>("ID3"[i])
                        : i == 3 ? h[3] >= 2 && h[3] <= 4
                        : i == 4 ? h[4] != 0xFF
                        : i == 5 ? (h[5] & ~ALLOWED[h[3] - 2]) == 0
                                 : h[i] < 0x80;
        if (!ok) return Match::NO;
    }
    if (n < ID3_HEADER) return Match::CUT;
    const u64 size = u64{h[6]} << 21 | u64{h[7]} << 14 | u64{h[8]} << 7 | h[9];
    length = size + ID3_HEADER + ((h[5] & 0x10) ? ID3_HEADER : 0);
    return length <= ID3_LIMIT ? Match::YES : Match::NO;
}

// A Layer III frame header at p (its header and frame length out).
Match frame_at(const Ring& r, u64 p, u8* h, u32& length) {
    const u64 n = std::min<u64>(r.end - p, 4);
    for (u32 i = 0; i < n; ++i) h[i] = r.at(p + i);
    if (n >= 1 && h[0] != 0xFF) return Match::NO;
    if (n >= 2 && ((h[1] & 0xE6) != 0xE2 || ((h[1] >> 3) & 3) == 1)) return Match::NO;
    if (n >= 3 && ((h[2] >> 4) == 0 || (h[2] >> 4) == 15 || ((h[2] >> 2) & 3) == 3)) return Match::NO;
    if (n < 4) return Match::CUT;
    length = SoundFw::mp3_frame_length(h);
    return Match::YES;
}

// Same version, layer, mode of protection aside, and sample rate.
bool agrees(const u8* h, const u8* reference) {
    return reference[0] == 0xFF && (h[1] | 1) == (reference[1] | 1) && ((h[2] >> 2) & 3) == ((reference[2] >> 2) & 3);
}

// Whether a candidate frame at p is real: the frames its length leads to
// follow it in a row and agree with it, up to an ID3 tag or the end of the
// data. A chain that runs into the end of data still to come waits.
Match chain_from(const Ring& r, u64 p) {
    u8 first[4], h[4];
    u32 length = 0;
    frame_at(r, p, first, length);
    u64 at = p + length;
    if (at > r.end) return r.ended ? Match::NO : Match::CUT;
    for (u32 k = 0; k < CHAIN; ++k) {
        if (at >= r.end) return r.ended ? Match::YES : Match::CUT;
        u64 tag = 0;
        const Match id3 = id3v2_at(r, at, tag);
        if (id3 == Match::YES || r.text(at, "TAG", 3)) return Match::YES;
        const Match next = frame_at(r, at, h, length);
        if (next == Match::CUT) return r.ended ? Match::YES : Match::CUT;
        if (next == Match::NO || !agrees(h, first))
            return id3 == Match::CUT && !r.ended ? Match::CUT : Match::NO;
        at += length;
    }
    return Match::YES;
}

}  // namespace

u32 SoundFw::mp3_frame_length(const u8* h) {
    if (h[0] != 0xFF || (h[1] & 0xE6) != 0xE2) return 0;
    const u32 version = (h[1] >> 3) & 3;  // 0 MPEG-2.5, 2 MPEG-2, 3 MPEG-1
    const u32 index = h[2] >> 4;
    const u32 rate_index = (h[2] >> 2) & 3;
    if (version == 1 || index == 0 || index == 15 || rate_index == 3) return 0;
    const u32 rate = RATES[rate_index] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    const u32 padding = (h[2] >> 1) & 1;
    if (version == 3) return BITRATE_MPEG1[index] * 144'000 / rate + padding;
    return BITRATE_MPEG2[index] * 72'000 / rate + padding;
}

void SoundFw::Mp3::take(std::array<std::int16_t, 2>& out) {
    out = {queue[queue_head], queue[queue_head + 1]};
    queue_head += 2;
    if (queue_head >= QUEUE_COMPACT && queue_head * 2 >= queue.size()) {
        queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(queue_head));
        queue_head = 0;
    }
}

bool SoundFw::Mp3::fail(Stream& s) {
    s.state = STREAM_UNDECODABLE;
    return false;
}

// Junk moves the read position on; too much of it fails the stream.
bool SoundFw::Mp3::count_junk(u64 bytes, Stream& s) {
    s.read += bytes;
    junk_skipped += bytes;
    if (bytes) resync = true;
    return junk_skipped < JUNK_LIMIT;
}

bool SoundFw::Mp3::refill(const u8* store, Stream& s) {
    for (;;) {
        if (skip) {
            const u64 n = std::min(skip, s.write - s.read);
            s.read += n;
            skip -= n;
            search_offset = 0;
            if (skip) return false;
        }
        const u64 available = s.write - s.read;
        // A ring with less room than the stream asks for gets no more data
        // until the framer moves on: what follows a frame is then judged by
        // what the ring holds, as if the data had ended there.
        const bool settled = s.data_ended || s.ring.length - available < request_room(s);
        const Ring r{store + s.ring.offset, s.ring.length, s.write, settled};
        if (available == 0) {
            if (!s.data_ended) return false;
            end_reached = true;
            return true;
        }

        u64 tag = 0;
        if (available >= ID3_HEADER && id3v2_at(r, s.read, tag) == Match::YES) {
            skip = tag;
            id3_skipped += tag;
            if (id3_skipped >= ID3_LIMIT || junk_skipped >= JUNK_LIMIT) return fail(s);
            continue;
        }
        if (s.read == id3v1) {
            skip = ID3V1_BLOCK;
            id3_skipped += ID3V1_BLOCK;
            id3v1 = NONE;
            continue;
        }
        if (available < ID3_HEADER && !s.data_ended && r.at(s.read) == 'I') return false;

        u8 h[4];
        u32 length = 0;
        const bool header = frame_at(r, s.read, h, length) == Match::YES;
        bool accept = false;
        if (header && !resync && agrees(h, reference.data())) {
            // In step with the frames before: a frame is trusted when what
            // follows it is another frame, an ID3 tag, or the end.
            if (available < length) {
                // A frame longer than the whole ring can never be had whole.
                if (!s.data_ended && length <= s.ring.length) return false;
                if (!count_junk(available, s)) return fail(s);
                continue;
            }
            u8 next[4];
            u32 next_length = 0;
            if (available >= u64{length} + 4 && frame_at(r, s.read + length, next, next_length) == Match::YES) {
                accept = true;
            } else if (r.text(s.read + length, "TAG", 3)) {
                id3v1 = s.read + length;
                accept = true;
            } else {
                const u64 from = s.read + length;
                u64 q = from + search_offset;
                bool wait = false;
                for (; q < from + WINDOW && q < s.write; ++q) {
                    u64 ignored = 0;
                    const Match id3 = id3v2_at(r, q, ignored);
                    const Match frame = frame_at(r, q, next, next_length);
                    if (id3 == Match::YES) {
                        accept = true;
                        break;
                    }
                    if (frame == Match::YES) {
                        const Match chain = chain_from(r, q);
                        accept = chain == Match::YES;
                        wait = chain == Match::CUT;
                        if (accept || wait) break;
                    } else if ((id3 == Match::CUT || frame == Match::CUT) && !settled) {
                        wait = true;
                        break;
                    }
                }
                if (!accept) {
                    if (wait || (q < from + WINDOW && !settled)) {
                        search_offset = q - from;
                        return false;
                    }
                    accept = true;
                }
            }
        } else {
            // Lost: junk up to the first frame header or ID3 tag.
            u64 p = s.read;
            Match found = Match::NO;
            bool id3 = false;
            const u64 limit = s.read + (JUNK_LIMIT - junk_skipped);
            for (; p < s.write && p < limit; ++p) {
                u64 ignored = 0;
                u8 ph[4];
                u32 pl = 0;
                const Match i = id3v2_at(r, p, ignored);
                const Match f = frame_at(r, p, ph, pl);
                if (i == Match::YES || f == Match::YES) {
                    found = Match::YES;
                    id3 = i == Match::YES;
                    break;
                }
                if ((i == Match::CUT || f == Match::CUT) && !s.data_ended) {
                    found = Match::CUT;
                    break;
                }
            }
            if (!count_junk(p - s.read, s)) return fail(s);
            if (found == Match::CUT) return false;
            if (found == Match::NO) {
                if (!s.data_ended) return false;
                continue;
            }
            if (id3) continue;
            const Match chain = chain_from(r, s.read);
            if (chain == Match::CUT) return false;
            if (chain == Match::NO) {
                if (!count_junk(1, s)) return fail(s);
                continue;
            }
            frame_at(r, s.read, h, length);
            accept = true;
        }

        search_offset = 0;
        const u64 first = s.ring.offset + s.read % s.ring.length;
        const u64 part = std::min<u64>(length, s.ring.offset + s.ring.length - first);
        std::memcpy(frame.data(), store + first, part);
        std::memcpy(frame.data() + part, store + s.ring.offset, length - part);

        if (!first_checked) {
            first_checked = true;
            // A Xing or Info frame with a LAME tag carries no sound, only the
            // encoder's delay and padding, which are taken off for a gapless start and end.
            const u32 span = std::min<u32>(length, 64);
            for (u32 j = 0; j + 4 <= span; ++j) {
                if (std::memcmp(&frame[j], "Xing", 4) != 0 && std::memcmp(&frame[j], "Info", 4) != 0) continue;
                if (j + 143 < length && std::memcmp(&frame[j + 120], "LAME", 4) == 0) {
                    start_drop = (frame[j + 141] * 16u + (frame[j + 142] >> 4)) + LAME_DELAY;
                    const u32 padding = (frame[j + 142] & 0x0Fu) * 256 + frame[j + 143];
                    end_hold = padding > LAME_DELAY ? padding - LAME_DELAY : 0;
                    std::memcpy(reference.data(), h, 4);
                    resync = false;
                    s.read += length;
                    return true;
                }
                break;
            }
        }
        if (decode(length, s)) return true;
        if (s.state >= STREAM_RATE_TOO_HIGH) return false;
        if (junk_skipped >= JUNK_LIMIT) return fail(s);
    }
}

// One accepted frame through minimp3; whether it gave samples.
bool SoundFw::Mp3::decode(u32 length, Stream& s) {
    std::int16_t pcm[MAX_SAMPLES];
    mp3dec_frame_info_t info{};
    const int samples = mp3dec_decode_frame(&decoder, frame.data(), static_cast<int>(length), pcm, &info);
    std::memcpy(reference.data(), decoder.header, 4);
    if (info.hz == 0 || info.frame_bytes != static_cast<int>(length)) {
        count_junk(1, s);
        return false;
    }
    if (info.layer != 3 || info.bitrate_kbps == 0) {
        count_junk(length, s);
        mp3dec_init(&decoder);
        reference = {};
        return false;
    }
    if (samples == 0) {
        s.read += length;
        resync = false;
        return false;
    }
    if (info.hz > static_cast<int>(RATE)) {
        s.state = STREAM_RATE_TOO_HIGH;
        return false;
    }
    s.read += length;
    resync = false;
    junk_skipped = 0;
    id3_skipped = 0;
    rate = static_cast<u32>(info.hz);
    s.bit_rate = static_cast<u16>(info.bitrate_kbps);
    const bool mono = info.channels == 1;
    for (int i = 0; i < samples; ++i) {
        if (start_drop) {
            --start_drop;
            continue;
        }
        const std::int16_t left = pcm[mono ? i : 2 * i];
        queue.push_back(left);
        queue.push_back(mono ? left : pcm[2 * i + 1]);
    }
    return true;
}

}  // namespace qze::emu
