/*
 * Plays sound streams from rings in the store. stream_command opens, feeds, chains, pauses and
 * closes them, while watch_streams posts an event when a ring has room for more. stream_sample is
 * the playing end: it pulls frames through next_stream_frame, converts their rate and adds them to
 * the mix. The read and write positions of a ring are running byte counts, so their difference is
 * the fill and only the store access wraps. A stream buffers until its reserve is reached, then
 * plays, and may run dry and resume, hand over to a chained stream, or end.
 */
#include <algorithm>

#include "cards/SoundFw.h"
#include "cards/SoundFwBytes.h"
#include "cards/SoundFwMp3.h"

namespace qze::emu {

using soundfw::append16;
using soundfw::append32;
using soundfw::bytes32;
using soundfw::le16;
using soundfw::le24;

namespace {

constexpr u32 DEFAULT_RESERVE_MS = 500;
constexpr u64 BIG_RING = 4 * 1024 * 1024;
constexpr u32 UNKNOWN_KBPS = 128;  // until the first frame tells
// Bounds the hand-overs within one frame fetch, so a row of drained streams cannot hold up the
// mixer.
constexpr u32 MAX_HOPS = 4;
constexpr u64 MP3_LONGEST_FRAME = 1441;  // 320 kbps at 32 kHz, padded

// Gives 1 for 8-bit mono up to 4 for 16-bit stereo.
u64 pcm_frame_bytes(u8 flags) {
    return u64{(flags & SoundFw::PCM_STEREO) ? 2u : 1u} * ((flags & SoundFw::PCM_16BIT) ? 2 : 1);
}

// Replies and events carry 32-bit fields; a larger count is held at 0xFFFFFFFF instead of wrapping
// to a small one.
u32 saturate32(u64 v) { return static_cast<u32>(std::min<u64>(v, 0xFFFFFFFF)); }

}  // namespace

// ---- Opening and closing ----

u8 SoundFw::open_stream(std::span<const u8> p) {
    // The last field is the 16-bit reserve at bytes 8 and 9, hence ten bytes.
    if (p.size() < 10) return BAD_ARGUMENT;
    const u8 n = p[0];
    const u8 format = p[1];
    const u32 rate = le16(&p[2]);
    const u8 flags = p[4];
    if (n >= STREAMS || format > FORMAT_MP3 || flags > (PCM_STEREO | PCM_16BIT)) return BAD_ARGUMENT;
    // Only PCM takes its rate from the command; an MP3 stream plays at the rate its decoder holds.
    if (format == FORMAT_PCM && (rate < MIN_PCM_RATE || rate > RATE)) return BAD_ARGUMENT;

    // The stream keeps these settings even when no ring is found.
    set_up_stream(n, format, flags, rate, le24(&p[5]), le16(&p[8]), nullptr);
    Stream& s = streams_[n];

    // Half of what is free, so that the other stream finds room too.
    const u64 free = store_free();
    // Rounded down to a multiple of 4 so that the ring holds a whole number of PCM frames of any
    // size. With 1,000,003 bytes free the ring gets 500,000; from 8 MiB free upwards it stays at 4
    // MiB.
    const u64 size = free > 2 * BIG_RING - 1 ? BIG_RING : free / 2 / 4 * 4;
    u64 offset = 0;
    // Compares with the threshold as stored, after a 0 was replaced by the default. On failure the
    // slot stays closed.
    if (size < s.request_threshold || !find_store_space(size, offset)) return NO_ROOM;
    const Span ring{.used = true, .offset = offset, .length = size, .crc = 0, .pending = false};
    // Threshold and reserve go in by value, because the call clears the slot that s refers to
    // before it stores them again.
    set_up_stream(n, format, flags, rate, s.request_threshold, s.start_reserve, &ring);
    return OK;
}

// Closes whatever the slot held before filling it. A threshold or reserve of 0 selects the
// default, and a null ring leaves a closed stream that only has its settings.
void SoundFw::set_up_stream(u32 n, u8 format, u8 flags, u32 rate, u32 threshold, u32 reserve, const Span* ring) {
    close_stream(n);
    Stream& s = streams_[n];
    s.format = format;
    s.pcm_flags = flags;
    s.pcm_rate = rate;
    s.request_threshold = threshold ? threshold : STREAM_THRESHOLD;
    s.start_reserve = reserve ? reserve : DEFAULT_RESERVE_MS;
    if (!ring) return;
    s.ring = *ring;
    s.state = STREAM_BUFFERING;
    s.open = true;
    reset_stream_decoder(n);
}

// Order matters here: the upload is cancelled and both directions of the chain are undone while
// the slot still has its data, and only then is it cleared. Clearing first would lose next and
// leave the follower waiting.
void SoundFw::close_stream(u32 n) {
    if (stream_uploading(n)) cancel_transfer();
    for (Stream& other : streams_)
        if (other.next == static_cast<i32>(n)) other.next = -1;
    unchain(n);
    streams_[n] = Stream{};
}

// The stream waiting behind this one would wait for ever: it plays on its own.
void SoundFw::unchain(u32 n) {
    Stream& s = streams_[n];
    if (s.next >= 0) streams_[s.next].waiting = false;
    s.next = -1;
}

// Only MP3 streams own a decoder; for PCM the pointer is empty, which other methods test before
// use.
void SoundFw::reset_stream_decoder(u32 n) {
    Stream& s = streams_[n];
    s.phase = 0;
    s.frames = 0;
    if (s.format == FORMAT_MP3)
        s.mp3 = std::make_shared<Mp3>();
    else
        s.mp3.reset();
}

// Throws away the buffered data but keeps the ring, the chain, the pause and the counters. Going
// back to buffering also brings a failed or ended stream into play again.
void SoundFw::restart_stream(u32 n, bool keep_rate) {
    if (stream_uploading(n)) cancel_transfer();
    Stream& s = streams_[n];
    // Moving read up to write empties the ring without disturbing the running positions.
    s.read = s.write;
    s.data_ended = false;
    // Without this, watch_streams would take the old request as still open and not ask again.
    s.requested = false;
    s.starved = false;
    s.end_after_upload = false;
    s.state = STREAM_BUFFERING;
    // Interpolation then starts from silence and not from the last frame before the restart.
    s.previous = {};
    s.current = {};
    if (s.mp3) {
        // What the first frame told of the stream still holds for the rest of it.
        auto fresh = std::make_shared<Mp3>();
        fresh->first_checked = s.mp3->first_checked;
        fresh->end_hold = s.mp3->end_hold;
        if (keep_rate) fresh->rate = s.mp3->rate;
        s.mp3 = std::move(fresh);
    }
}

// A transfer that is completing still counts, since it still belongs to the stream.
bool SoundFw::stream_uploading(u32 n) const {
    return (transfer_.active || transfer_.completing) && transfer_.kind == KIND_STREAM && transfer_.index == n;
}

// Buffered playing time in milliseconds. Kilobits a second are bits a millisecond, so 16,000 bytes
// at 128 kbps give 16,000 x 8 / 128 = 1000 ms.
u32 SoundFw::stream_buffered(u32 n) const {
    const Stream& s = streams_[n];
    const u64 fill = s.write - s.read;
    if (s.format == FORMAT_MP3) return saturate32(fill * 8 / (s.bit_rate ? s.bit_rate : UNKNOWN_KBPS));
    return s.pcm_rate ? saturate32(fill * 1000 / (s.pcm_rate * pcm_frame_bytes(s.pcm_flags))) : 0;
}

// ---- Asking for data ----

// A frame cut off at the end of the ring is only finished by the next upload,
// so a ring whose room over the threshold is less than a frame asks earlier:
// otherwise it would hold the first part of a frame and wait for ever.
u64 SoundFw::request_room(const Stream& s) {
    const u64 frame = s.format == FORMAT_MP3 ? MP3_LONGEST_FRAME : pcm_frame_bytes(s.pcm_flags);
    // With a ring of 4000 bytes, a threshold of 3000 and MP3 data, the request goes out at 4000 -
    // 1441 = 2559 free bytes. A ring no longer than one frame asks as soon as a single byte is
    // free.
    return std::min<u64>(s.request_threshold, s.ring.length > frame ? s.ring.length - frame : 1);
}

// Posts at most one open request per stream: requested stays set until an upload begins or the
// stream is restarted or closed.
void SoundFw::watch_streams() {
    for (u32 n = 0; n < STREAMS; ++n) {
        Stream& s = streams_[n];
        // States from STREAM_RATE_TOO_HIGH upwards are failures, so they get no more data. A
        // starved stream passes this test and can ask.
        if (!s.open || s.data_ended || s.end_after_upload || s.requested || s.state >= STREAM_RATE_TOO_HIGH ||
            s.state == STREAM_ENDED || stream_uploading(n))
            continue;
        const u64 free = s.read + s.ring.length - s.write;
        if (free < request_room(s)) continue;
        s.requested = true;
        s.reserve = stream_buffered(n);
        s.reserve_low = s.reserve < 1000;
        std::vector<u8> payload;
        append32(payload, saturate32(free));
        append32(payload, s.reserve);
        payload.push_back(s.reserve_low ? 1 : 0);
        post_event(EV_STREAM_WANTS_DATA, static_cast<u8>(n), payload);
        ++s.requests;
    }
}

// ---- Playing ----

bool SoundFw::pcm_frame(Stream& s, std::array<std::int16_t, 2>& frame) {
    const bool stereo = s.pcm_flags & PCM_STEREO;
    const bool wide = s.pcm_flags & PCM_16BIT;
    const u64 size = pcm_frame_bytes(s.pcm_flags);
    // An incomplete frame stays in the ring until the rest of it arrives.
    if (s.write - s.read < size) return false;
    // Each byte is wrapped by itself, so a frame may run across the end of the ring.
    auto byte = [&](u64 i) { return store_[s.ring.offset + (s.read + i) % s.ring.length]; };
    auto sample = [&](u64 channel) -> std::int16_t {
        if (wide) return static_cast<std::int16_t>(byte(2 * channel) | byte(2 * channel + 1) << 8);
        // 8-bit data is unsigned with 0x80 as silence: 0x80 becomes 0, 0x00 becomes -32768 and
        // 0xFF becomes 32512.
        return static_cast<std::int16_t>((byte(channel) << 8) ^ 0x8000);
    };
    frame[0] = sample(0);
    frame[1] = stereo ? sample(1) : frame[0];
    s.read += size;
    return true;
}

// Changes n when a chained stream takes over, so the caller must look up its stream again. False
// can mean dry, ended or failed; the state of stream n tells which.
bool SoundFw::next_stream_frame(u32& n, std::array<std::int16_t, 2>& frame) {
    for (u32 hop = 0; hop <= MAX_HOPS; ++hop) {
        Stream& s = streams_[n];
        if (!s.open) return false;
        if (s.format == FORMAT_PCM) {
            if (pcm_frame(s, frame)) return true;
            // More data may still come, so the stream is only dry. Once the data has ended, a
            // leftover part of a frame is dropped and the stream counts as drained.
            if (!s.data_ended) return false;
        } else {
            if (!s.mp3 || s.state >= STREAM_RATE_TOO_HIGH) return false;
            Mp3& m = *s.mp3;
            // Decodes until more than end_hold is queued. What is held back is not played if the
            // data ends there.
            while (m.queued() <= m.end_hold && !m.end_reached && s.state < STREAM_RATE_TOO_HIGH)
                if (!m.refill(store_, s)) break;
            // A failed stream will not reach its hand-over, so the one behind it is set free.
            if (s.state >= STREAM_RATE_TOO_HIGH) unchain(n);
            if (m.queued() > m.end_hold) {
                m.take(frame);
                return true;
            }
            if (!m.end_reached || s.state >= STREAM_RATE_TOO_HIGH) return false;
        }

        // Drained: the chained stream takes over without a gap.
        const i32 next = s.next;
        if (next >= 0 && next != static_cast<i32>(n) && streams_[next].open) {
            Stream& t = streams_[next];
            t.waiting = false;
            t.state = STREAM_PLAYING;
            // The follower inherits the phase and the last two frames, so interpolation runs on
            // across the join. They must be copied before close_stream clears the old slot.
            t.phase = s.phase;
            t.previous = s.previous;
            t.current = s.current;
            const u8 ended = static_cast<u8>(n);
            close_stream(n);
            post_event(EV_STREAM_CHAINED, static_cast<u8>(next), {&ended, 1});
            n = static_cast<u32>(next);
            // The same call goes on to fetch the frame from the follower, which skips its own
            // buffering reserve.
            continue;
        }
        s.state = STREAM_ENDED;
        post_event(EV_STREAM_ENDED, static_cast<u8>(n), bytes32(static_cast<u32>(s.frames)));
        return false;
    }
    return false;
}

// Adds one output sample at RATE to pair and returns the number of the stream now playing, which
// differs from n after a hand-over. A silent stream leaves pair as it was.
u32 SoundFw::stream_sample(u32 n, std::array<float, 2>& pair) {
    Stream* s = &streams_[n];
    if (!s->open || s->paused || s->waiting) return n;
    if (s->state == STREAM_BUFFERING) {
        // A ring too small for the reserve starts once it is as full as it gets.
        const bool full = s->read + s->ring.length - s->write < request_room(*s);
        if (stream_buffered(n) < s->start_reserve && !s->data_ended && !full) return n;
        s->state = STREAM_PLAYING;
    }
    if (s->state != STREAM_PLAYING && s->state != STREAM_STARVED) return n;

    const u32 rate = s->format == FORMAT_MP3 ? (s->mp3 ? s->mp3->rate : 0) : s->pcm_rate;
    // The phase counts in units of 1/RATE of a stream frame. A stream at half of RATE fetches a
    // new frame on every second call; a rate of 0 plays one frame a call.
    s->phase += rate ? rate : RATE;
    while (s->phase >= RATE) {
        s->phase -= RATE;
        std::array<std::int16_t, 2> frame;
        const bool got = next_stream_frame(n, frame);
        // The fetch may have moved n to the chained stream.
        s = &streams_[n];
        if (got) {
            if (s->state == STREAM_STARVED || s->starved) {
                s->state = STREAM_PLAYING;
                s->starved = false;
                std::vector<u8> payload;
                append32(payload, static_cast<u32>(s->frames));
                append32(payload, saturate32(s->silent_now));
                post_event(EV_STREAM_RESUMED, static_cast<u8>(n), payload);
                s->silent_now = 0;
            }
            s->previous = s->current;
            s->current = frame;
            ++s->frames;
            if (stream_capture_) capture_.insert(capture_.end(), frame.begin(), frame.end());
            continue;
        }
        if (!s->open || s->state == STREAM_ENDED || s->state >= STREAM_RATE_TOO_HIGH) break;
        // Each frame that is due but missing counts as silence, while the event and the starvation
        // counters move only when the gap begins.
        ++s->silent_now;
        ++s->silent;
        s->previous = {};
        s->current = {};
        if (!s->starved) {
            s->starved = true;
            s->state = STREAM_STARVED;
            ++s->starvations;
            ++underruns_;
            std::vector<u8> payload;
            append32(payload, static_cast<u32>(s->frames));
            append16(payload, s->starvations);
            post_event(EV_STREAM_DRY, static_cast<u8>(n), payload);
        }
    }
    if (!s->open) return n;
    // Linear interpolation between the last two frames, scaled to -1 to 1. From 0 to 16384 at half
    // a step gives 8192 / 32768 = 0.25.
    const float t = static_cast<float>(s->phase) / static_cast<float>(RATE);
    for (u32 c = 0; c < 2; ++c) {
        const float a = s->previous[c];
        pair[c] += (a + (s->current[c] - a) * t) * (1.0f / 32768.0f);
    }
    return n;
}

// ---- Commands ----

u8 SoundFw::stream_command(u8 type, u8 tag, std::span<const u8> p, std::vector<u8>& reply) {
    // Commands other than 80 are not checked for length here: the caller must supply at least one
    // byte, two for 83 and four for 81.
    const u8 n = p[0];
    if (type == 80) return open_stream(p);
    if (type == 87) {
        if (n >= STREAMS) return BAD_ARGUMENT;
        const Stream& s = streams_[n];
        // A pause hides the state beneath it, which returns when the stream is resumed.
        reply.push_back(s.paused ? u8{STREAM_PAUSED} : s.state);
        reply.push_back(s.format);
        append16(reply, s.format == FORMAT_MP3 ? (s.mp3 ? s.mp3->rate : 0) : s.pcm_rate);
        reply.push_back(s.pcm_flags);
        append32(reply, saturate32(s.write - s.read));
        append32(reply, s.open ? stream_buffered(n) : 0);
        append32(reply, static_cast<u32>(s.frames));
        append16(reply, s.bit_rate);
        append16(reply, s.starvations);
        return OK;
    }
    if (type == 83) {
        const u8 next = p[1];
        if (n >= STREAMS || next >= STREAMS || next == n) return BAD_ARGUMENT;
        if (!streams_[n].open || !streams_[next].open) return WRONG_STATE;
        // A link that closes a loop would leave every stream in it waiting
        // for a hand-over from another.
        i32 s = next;
        // Follows the chain from the new follower. If 0 already leads to 1, asking for 0 behind 1
        // walks 0, 1, meets n and is refused.
        for (u32 hops = 0; s >= 0 && s != n && hops < STREAMS; ++hops) s = streams_[s].next;
        if (s == n) return BAD_ARGUMENT;
        // Behind a stream that has failed or already ended the next one
        // would wait for a hand-over that never comes: it plays on its own.
        if (streams_[n].state >= STREAM_RATE_TOO_HIGH || streams_[n].state == STREAM_ENDED) {
            streams_[next].waiting = false;
            return OK;
        }
        streams_[n].next = next;
        streams_[next].waiting = true;
        return OK;
    }
    if (type == 81) {
        const u32 size = le24(&p[1]);
        if (n >= STREAMS) return BAD_ARGUMENT;
        Stream& s = streams_[n];
        ++s.uploads;
        // A size of 0 is a bad argument even when the stream is closed.
        if (!s.open || s.data_ended || size == 0) return size ? u8{WRONG_STATE} : u8{BAD_ARGUMENT};
        if (size > s.ring.length + s.read - s.write) return NO_ROOM;
        if (transfer_.active || transfer_.completing) return UPLOAD_STATE;
        // The request is answered, so watch_streams may ask again once this upload is over.
        s.requested = false;
        s.upload_start = s.write;
        return begin_upload(KIND_STREAM, tag, n, size, s.upload);
    }

    if (n >= STREAMS) return BAD_ARGUMENT;
    Stream& s = streams_[n];
    if (!s.open) return WRONG_STATE;
    switch (type) {
    case 82:
        // With an upload under way the end is only noted, because the bytes still arriving belong
        // to the stream.
        if (stream_uploading(n))
            s.end_after_upload = true;
        else
            s.data_ended = true;
        return OK;
    case 84:
        if (s.paused || s.state == STREAM_ENDED) return WRONG_STATE;
        s.paused = true;
        return OK;
    case 85:
        if (!s.paused) return WRONG_STATE;
        s.paused = false;
        return OK;
    case 86: restart_stream(n, false); return OK;
    case 88: close_stream(n); return OK;
    default: return NO_COMMAND;
    }
}

}  // namespace qze::emu
