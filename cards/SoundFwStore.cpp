/*
 * Hands out places in the sound store, takes uploads into it byte by byte and runs the SID tune
 * player. begin_upload reserves a span, write_data_byte fills it and marks the transfer as
 * completing, and finish_transfer parses the content and posts the result. There is one transfer_
 * for all kinds, so a second upload has to wait until the first is finished or cancelled. Tunes
 * reach start_tune from an uploaded slot or through load_tune, and watch_tune then follows them
 * until they end, stall or stop the card. Replacing or clearing a tune first stops its playback
 * and cancels an upload into its slot.
 */
#include <algorithm>
#include <cstring>
#include <utility>

#include "cards/SoundFw.h"
#include "cards/SoundFwBytes.h"
#include "cards/SoundFwHost.h"
#include "cards/SoundFwPort.h"
#include "core/crc32.h"

namespace qze::emu {

using soundfw::append16;
using soundfw::bytes16;
using soundfw::bytes32;
using soundfw::le16;
using soundfw::le32;

namespace {

constexpr u8 CLOCK_BITS = 0x0C;
constexpr u8 CLOCK_PAL = 0x04;
constexpr u8 CLOCK_NTSC = 0x08;
// Time without a play call before a tune counts as stalled: the longer limit holds until the first
// call, the shorter one after it.
constexpr u32 STALL_MS = 10'000;
constexpr u32 STALL_MS_STARTED = 2'000;

}  // namespace

// ---- Spans and placement ----

const SoundFw::Span* SoundFw::span_of(u8 kind, u8 index) const {
    switch (kind) {
    // Null means no such item. Tunes and songs have fixed index limits on top of the table sizes.
    case KIND_TUNE: return index <= 3 && index < tune_spans_.size() ? &tune_spans_[index] : nullptr;
    case KIND_SAMPLE: return index < sample_spans_.size() ? &sample_spans_[index] : nullptr;
    case KIND_SONG: return index < 32 && index < song_spans_.size() ? &song_spans_[index] : nullptr;
    case KIND_BATCH: return &batch_span_;
    // The record of the stream's upload, not its ring, which is what occupies the store.
    case KIND_STREAM: return index < STREAMS ? &streams_[index].upload : nullptr;
    case KIND_BLOB: return &blob_span_;
    default: return nullptr;
    }
}

SoundFw::Span* SoundFw::span_of(u8 kind, u8 index) {
    return const_cast<Span*>(std::as_const(*this).span_of(kind, index));
}

// Every span that holds a place in the store; stream uploads do not, their bytes go into the rings.
template <typename Visit>
void SoundFw::for_each_placed_span(Visit&& visit) const {
    for (const Span& s : tune_spans_) visit(s);
    for (const Span& s : sample_spans_) visit(s);
    for (const Span& s : song_spans_) visit(s);
    for (const Stream& s : streams_) visit(s.ring);
    visit(batch_span_);
    visit(blob_span_);
}

// First fit. With 1000 bytes and spans at 100 (200 long) and 400 (100 long), 150 bytes fit neither
// the gap of 100 before the first nor the one at 300, and go to 500. A span passed as ignore
// counts as free, for a caller about to replace it. offset is set only on success.
bool SoundFw::find_store_space(u64 size, u64& offset, const Span* ignore) const {
    std::vector<std::pair<u64, u64>> placed;
    for_each_placed_span([&](const Span& s) {
        if (s.used && &s != ignore) placed.emplace_back(s.offset, s.length);
    });
    std::sort(placed.begin(), placed.end());
    u64 b = 0;
    for (const auto& [at, length] : placed) {
        // The first test keeps the unsigned subtraction from wrapping when spans overlap; the
        // maximum below keeps b from moving back for the same reason.
        if (at >= b && at - b >= size) {
            offset = b;
            return true;
        }
        b = std::max(b, at + length);
    }
    if (store_length_ >= b && store_length_ - b >= size) {
        offset = b;
        return true;
    }
    return false;
}

// The sum of the free bytes, not the largest gap: with the space split up, an upload of this size
// can still get NO_ROOM.
u64 SoundFw::store_free() const {
    if (host_) return host_->free_memory();
    u64 used = 0;
    for_each_placed_span([&](const Span& s) {
        if (s.used) used += s.length;
    });
    return used < store_length_ ? store_length_ - used : 0;
}

// ---- Uploads ----

u8 SoundFw::check_upload(u64 size, const Span& span) const {
    // Tests without changing anything whether begin_upload would succeed; the span's present place
    // counts as free, since begin_upload gives it up.
    if (transfer_.active || transfer_.completing) return UPLOAD_STATE;
    u64 offset;
    return find_store_space(size, offset, &span) ? OK : NO_ROOM;
}

u8 SoundFw::begin_upload(u8 kind, u8 tag, u8 index, u32 size, Span& span) {
    if (transfer_.active || transfer_.completing) return UPLOAD_STATE;
    // Emptied before the search so that its old place can be used again. On NO_ROOM the old
    // content is therefore gone.
    span = {};
    u64 offset = 0;
    // Stream bytes go into the stream's ring, not into a place of their own.
    const bool stream = kind == KIND_STREAM;
    if (!stream && !find_store_space(size, offset)) return NO_ROOM;
    span = Span{.used = !stream, .offset = offset, .length = size, .crc = 0, .pending = true};
    // target points straight at the span, so the table that holds it must not be resized during a
    // transfer. size must be at least 1, because completion is noticed only when a byte brings
    // expected down to 0.
    transfer_ = Transfer{.active = true,
                         .kind = kind,
                         .tag = tag,
                         .index = index,
                         .total = size,
                         .expected = size,
                         .crc = 0xFFFFFFFFu,
                         .target = &span,
                         .completing = false};
    return OK;
}

void SoundFw::cancel_transfer() {
    const bool live = transfer_.active || transfer_.completing;
    if (live && transfer_.kind == KIND_STREAM && transfer_.index < STREAMS) {
        // Bytes of this upload the decoder has not read yet are dropped.
        Stream& s = streams_[transfer_.index];
        // With an upload begun at 1000 and written up to 1500, a decoder at 1200 leaves write at
        // 1200; one still at 900 leaves it at 1000, so bytes of earlier uploads stay.
        s.write = std::max(s.read, s.upload_start);
        // The stream's end was waiting for this upload. No more bytes will come, so it takes
        // effect now.
        if (s.end_after_upload) {
            s.end_after_upload = false;
            s.data_ended = true;
        }
    }
    if (live && transfer_.target) *transfer_.target = {};
    transfer_ = {};
}

bool SoundFw::write_data_byte(u8 byte) {
    if (!transfer_.active) return false;
    if (transfer_.kind == KIND_STREAM) {
        Stream& s = streams_[transfer_.index % STREAMS];
        // write counts up without wrapping and only the store position wraps: in a ring of 4096
        // bytes, write 5000 lands at 904.
        if (s.ring.length) store_[s.ring.offset + s.write % s.ring.length] = byte;
        ++s.write;
    } else {
        // The bytes received so far give the position: with a total of 100, expected runs from 100
        // down to 1 and the position from 0 to 99.
        store_[transfer_.target->offset + (transfer_.total - transfer_.expected)] = byte;
    }
    transfer_.crc = crc32_update(transfer_.crc, byte);
    if (--transfer_.expected == 0) {
        // completing still blocks a new upload, so the span stays as it is until finish_transfer
        // has read it.
        transfer_.active = false;
        transfer_.completing = true;
        upload_done_ = true;
    }
    return true;
}

void SoundFw::finish_transfer() {
    // Works on a copy, because transfer_ is cleared before the content is parsed and the event
    // posted.
    const Transfer t = transfer_;
    if (t.target) {
        // The CRC started from all ones and is inverted here, as usual for CRC-32.
        t.target->crc = ~t.crc;
        t.target->pending = false;
    }
    if (t.kind == KIND_STREAM && t.index < STREAMS) {
        Stream& s = streams_[t.index];
        // A stream upload had no place in the store; from here its span is a record of the length
        // and CRC.
        s.upload.used = true;
        s.upload.length = t.total;
        if (s.end_after_upload) {
            s.end_after_upload = false;
            s.data_ended = true;
        }
    }
    transfer_ = {};

    std::vector<u8> payload{t.kind, OK};
    switch (t.kind) {
    case KIND_TUNE:
        if (t.index < tunes_.size()) finish_tune_upload(t.index, payload);
        break;
    case KIND_SAMPLE:
        if (t.index < samples_.size()) finish_sample_upload(t.index);
        break;
    // The index of a batch is the first instrument slot to fill.
    case KIND_BATCH: payload[1] = finish_batch_upload(t.index, payload); break;
    case KIND_SONG:
        if (t.index < songs_.size()) {
            if (parse_song(t.index) == OK) {
                // On success the event carries the number of song events; a bad song frees its
                // place and carries only the status.
                soundfw::append32(payload, static_cast<u32>(songs_[t.index].events.size()));
            } else {
                song_spans_[t.index] = {};
                payload[1] = BAD_DATA;
            }
        }
        break;
    default: break;
    }
    post_event(EV_UPLOAD_DONE, t.tag, payload);
}

void SoundFw::finish_tune_upload(u8 slot, std::vector<u8>& payload) {
    Span& span = tune_spans_[slot];
    std::string error;
    std::optional<SidTune> tune = parse_sid({store_ + span.offset, span.length}, error);
    if (!tune) {
        span = {};
        tunes_[slot].reset();
        payload[1] = BAD_DATA;
        return;
    }
    append16(payload, tune->songs);
    append16(payload, tune->start_song);
    // Moves the two clock bits down: 1 is PAL and 2 is NTSC, the same values that start_tune takes
    // as flags.
    payload.push_back(static_cast<u8>((tune->flags & CLOCK_BITS) >> 2));
    payload.push_back(tune->second_sid ? 2 : 1);
    // Bit 0 marks an RSID file, bit 1 a start song timed by the CIA.
    payload.push_back(static_cast<u8>((tune->rsid ? 1 : 0) | (tune->cia_timed(tune->start_song) ? 2 : 0)));
    tunes_[slot] = std::move(tune);
}

u8 SoundFw::finish_batch_upload(u8 first, std::vector<u8>& payload) {
    // Records of (length n, type, n - 1 definition bytes), filling slots upwards.
    const u8* bytes = store_ + batch_span_.offset;
    // A length of 5 means a type and 4 definition bytes, so the next record begins 6 bytes on. The
    // first bad record ends the batch, but instruments defined before it stay, and their number
    // goes into the payload.
    const u64 length = batch_span_.length;
    u64 at = 0;
    u32 slot = first;
    u8 defined = 0;
    u8 status = OK;
    while (at < length) {
        const u32 n = bytes[at];
        // The order matters: length and slot are checked before define_instrument gets a view of
        // the bytes. A length of 0 would leave no room for the type.
        if (n == 0 || at + 1 + n > length || slot >= INSTRUMENTS ||
            !define_instrument(static_cast<u8>(slot), bytes[at + 1], {bytes + at + 2, n - 1})) {
            status = BAD_DATA;
            break;
        }
        ++defined;
        ++slot;
        at += 1 + n;
    }
    payload.push_back(defined);
    return status;
}

// ---- SID tunes ----

u8 SoundFw::load_tune(std::span<const u8> file, u32 song, std::string& error) {
    // Parsed before anything is touched, so a bad file leaves the present tune playing. After this
    // point the slot's old tune is gone, even if the answer is NO_ROOM.
    std::optional<SidTune> tune = parse_sid(file, error);
    if (!tune) return BAD_DATA;
    const u8 slot = reserved_tune_slot();
    if (player_.state != TUNE_IDLE && player_.slot == slot) stop_sid_tune();
    Span& span = tune_spans_[slot];
    if ((transfer_.active || transfer_.completing) && transfer_.target == &span) cancel_transfer();
    span = {};
    tunes_[slot].reset();

    if (module_mode()) {
        span.used = true;
        // Module mode records only the length; the file's bytes are not copied into the store.
        span.length = file.size();
    } else {
        u64 offset;
        if (!find_store_space(file.size(), offset)) {
            error = "the card's store is full";
            return NO_ROOM;
        }
        std::memcpy(store_ + offset, file.data(), file.size());
        span = Span{.used = true, .offset = offset, .length = file.size(), .crc = crc32(file), .pending = false};
    }
    tunes_[slot] = std::move(tune);
    return play_song(song, error);
}

u8 SoundFw::play_song(u32 song, std::string& error) {
    const u8 slot = reserved_tune_slot();
    if (!tunes_[slot]) {
        error = "no tune";
        return ABSENT;
    }
    const u32 songs = tunes_[slot]->songs;
    // The song travels in one payload byte, hence the limit of 255. 0 is allowed and picks the
    // tune's start song.
    if (song > 255 || song > songs) {
        error = "it has " + std::to_string(songs) + " songs";
        return BAD_ARGUMENT;
    }
    // After slot and song come the clock choice, four bytes of duration and two of fade; all zero
    // means the tune's own clock and no time limit.
    const u8 payload[9] = {slot, static_cast<u8>(song), 0, 0, 0, 0, 0, 0, 0};
    std::string placement_error;
    const u8 status = start_tune(payload, &placement_error);
    switch (status) {
    case OK: break;
    case BUSY: error = "music holds its chips"; break;
    case BAD_DATA: error = placement_error; break;
    default: error = "refused"; break;
    }
    return status;
}

u8 SoundFw::start_tune(std::span<const u8> payload) { return start_tune(payload, nullptr); }

u8 SoundFw::start_tune(std::span<const u8> payload, std::string* error) {
    if (payload.size() < 9) return BAD_ARGUMENT;
    const u8 slot = payload[0];
    const u8 flags = payload[2];
    if (slot >= tunes_.size() || flags >= 3) return BAD_ARGUMENT;
    if (!tune_spans_[slot].used || !tunes_[slot]) return ABSENT;

    // A copy, so that a forced clock applies to this start only and the stored tune keeps its own.
    SidTune tune = *tunes_[slot];
    const u32 song = payload[1] ? payload[1] : tune.start_song;
    if (song > tune.songs) return BAD_ARGUMENT;
    if (flags) tune.flags = static_cast<u16>((tune.flags & ~CLOCK_BITS) | (flags == 1 ? CLOCK_PAL : CLOCK_NTSC));
    std::string placement_error;
    const SidPlacement placement = prepare_sid_tune(tune, song, placement_error);
    if (!placement.valid) {
        if (error) *error = placement_error;
        return BAD_DATA;
    }

    // One bit per SID chip: a tune with a second SID takes both. Voices held by a song make it
    // BUSY; up to here nothing has changed, so after a refusal a running tune plays on.
    const u8 chips = tune.second_sid ? 3 : 1;
    for (u32 v = 0; v < SID_VOICES; ++v)
        if (voices_[v].state == VOICE_HELD && ((chips >> (v / 3)) & 1)) return BUSY;

    stop_sid_tune();
    const u8 model = player_.model;
    player_ = TunePlayer{};
    player_.model = model;
    player_.ntsc = (tune.flags & CLOCK_BITS) == CLOCK_NTSC;
    release_sid_voices(chips);

    player_.slot = slot;
    player_.song = static_cast<u16>(song);
    player_.chips = chips;
    player_.duration_ms = le32(&payload[3]);
    player_.fade_ms = le16(&payload[7]);
    player_.has_play = tune.play != 0;
    port_.start_sid_tune(placement, player_.ntsc, tune.second_sid == 0xD500);
    player_.model = placement.mos8580 ? 2 : 1;
    // Without a play routine there are no calls to wait for, so the tune counts as started at
    // once, and watch_tune does not check it for stalls.
    if (player_.has_play) {
        player_.state = TUNE_STARTING;
    } else {
        player_.started = true;
        player_.state = TUNE_PLAYING;
        post_event(EV_TUNE_STARTED, slot, bytes16(song));
    }
    return OK;
}

void SoundFw::stop_sid_tune() {
    if (player_.state == TUNE_IDLE) return;
    port_.stop_sid_tune();
    // Gives the chips back, so start_song may pick their voices again. The other fields stay, so
    // slot and times can still be read.
    player_.chips = 0;
    player_.state = TUNE_IDLE;
}

void SoundFw::end_sid_tune(u8 state) {
    stop_sid_tune();
    // Set after the stop, which would otherwise leave the state at TUNE_IDLE.
    player_.state = state;
}

void SoundFw::clear_tune(u8 slot) {
    if (slot >= tunes_.size()) return;
    if (player_.state != TUNE_IDLE && player_.slot == slot) stop_sid_tune();
    Span& span = tune_spans_[slot];
    if ((transfer_.active || transfer_.completing) && transfer_.target == &span) cancel_transfer();
    span = {};
    tunes_[slot].reset();
}

u8 SoundFw::pause_tune() {
    const u8 s = player_.state;
    if (s != TUNE_STARTING && s != TUNE_PLAYING && s != TUNE_STALLED) return WRONG_STATE;
    // Remembered so that a tune paused while starting or stalled comes back in that same state.
    player_.paused_state = s;
    player_.state = TUNE_PAUSED;
    port_.pause_sid(true);
    return OK;
}

u8 SoundFw::resume_tune() {
    if (player_.state != TUNE_PAUSED) return WRONG_STATE;
    port_.pause_sid(false);
    player_.state = player_.paused_state;
    // The silence before the pause does not count towards a stall afterwards.
    player_.stall_ms = 0;
    return OK;
}

// Has to be called once per millisecond, since stall_ms and ms_played simply count the calls.
// Paused, idle and ended tunes return early, so their time stands still.
void SoundFw::watch_tune() {
    TunePlayer& t = player_;
    if (t.state != TUNE_STARTING && t.state != TUNE_PLAYING && t.state != TUNE_STALLED) return;
    u16 address = 0;
    if (port_.card_stopped(address)) {
        end_sid_tune(TUNE_CRASHED);
        post_event(EV_CARD_STOPPED, t.slot, bytes16(address));
        return;
    }
    const u32 calls = port_.play_calls();
    // A rising call count proves that the tune runs: the first rise reports the start, a later one
    // ends a stall.
    if (calls > t.play_calls) {
        t.play_calls = calls;
        t.stall_ms = 0;
        if (!t.started) {
            t.started = true;
            t.state = TUNE_PLAYING;
            post_event(EV_TUNE_STARTED, t.slot, bytes16(t.song));
        } else if (t.state == TUNE_STALLED) {
            t.state = TUNE_PLAYING;
        }
    } else if (t.has_play && t.state != TUNE_STALLED) {
        // A started tune is reported on its 2000th millisecond in a row without a new call. The
        // stalled state then skips this branch, so one stall gives one event.
        if (++t.stall_ms >= (t.started ? STALL_MS_STARTED : STALL_MS)) {
            t.state = TUNE_STALLED;
            post_event(EV_TUNE_STALLED, t.slot, bytes32(t.stall_ms));
        }
    }
    ++t.ms_played;
    // ms_played includes the time before the first play call and any stall. A duration of 3000
    // ends the tune on the 3000th counted tick; 0 lets it play on without limit.
    if (t.duration_ms && t.ms_played >= t.duration_ms) {
        end_sid_tune(TUNE_FINISHED);
        post_event(EV_TUNE_ENDED, t.slot, bytes32(t.ms_played));
    }
}

}  // namespace qze::emu
