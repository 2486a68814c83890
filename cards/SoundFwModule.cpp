// The sound firmware inside the backplane sound module: module objects stand
// in for the store's uploads, the module's DMA fills them, and events go to
// the host with the tags the module's commands gave them.
#include <algorithm>
#include <array>
#include <string>

#include "cards/SoundFw.h"
#include "cards/SoundFwBytes.h"
#include "cards/SoundFwHost.h"
#include "core/crc32.h"

namespace qze::emu {

using soundfw::append16;
using soundfw::bytes32;
using soundfw::le16;
using soundfw::le24;
using soundfw::le32;

namespace {

constexpr u8 CARD_PROCESSOR_STOPPED = 64;  // the status module event 34 carries

}  // namespace

// ---- Object map ----

const SoundFwObject* SoundFw::module_object(u16 id) const {
    // Gives null for an unknown id. The pointer leads into the map, so it must not be used after
    // remove_object() or forget_object() erased the entry.
    const auto it = module_.objects.find(id);
    return it == module_.objects.end() ? nullptr : &it->second;
}

// Gives the lowest free slot, or -1 when all are taken or the kind, such as MOD or BOOT, has no
// slots. An empty tune list is covered too: its limit wraps to a huge number, but min() brings it
// back to 0.
i32 SoundFw::free_slot(u8 kind) const {
    auto first_unused = [](const std::vector<Span>& spans, size_t limit) -> i32 {
        for (size_t i = 0; i < std::min(limit, spans.size()); ++i)
            if (!spans[i].used) return static_cast<i32>(i);
        return -1;
    };
    switch (kind) {
    case SoundFwObject::TUNE: return first_unused(tune_spans_, tune_spans_.size() - 1);  // the last is the Session's
    case SoundFwObject::SAMPLE: return first_unused(sample_spans_, sample_spans_.size());
    case SoundFwObject::SONG: return first_unused(song_spans_, song_spans_.size());
    // An id of 0 marks a free stream, which means 0 cannot serve as an object's id.
    case SoundFwObject::STREAM:
        for (u32 i = 0; i < STREAMS; ++i)
            if (module_.stream_ids[i] == 0) return static_cast<i32>(i);
        return -1;
    default: return -1;
    }
}

// The way back from a firmware slot to the module's object id, used to name objects in events.
// Gives 0 for a slot out of range or without an object.
u16 SoundFw::slot_object(u8 kind, u32 slot) const {
    auto at = [slot](const auto& ids) -> u16 { return slot < ids.size() ? ids[slot] : 0; };
    switch (kind) {
    case SoundFwObject::TUNE: return at(module_.tune_ids);
    case SoundFwObject::SAMPLE: return at(module_.sample_ids);
    case SoundFwObject::SONG: return at(module_.song_ids);
    case SoundFwObject::STREAM: return at(module_.stream_ids);
    default: return 0;
    }
}

// Gives -1 for id 0, for an unknown id and for an object that is not a sample.
i32 SoundFw::sample_slot_of(u16 id) const {
    const SoundFwObject* o = id ? module_object(id) : nullptr;
    return o && o->kind == SoundFwObject::SAMPLE ? o->slot : -1;
}

u8 SoundFw::object_busy(u16 id) const { return module_object(id) ? NO_OBJECT : OK; }

u32 SoundFw::object_length(u16 id, u32 stored) const {
    const SoundFwObject* o = module_object(id);
    return o ? o->length : stored;
}

// ---- Uploads ----

u8 SoundFw::upload_object(u16 id, u32 length, u8 kind, u16 slot) {
    // Without a host there are no module objects to create, so the command does not exist there.
    if (!host_) return NO_COMMAND;
    auto held = [this](u8 k) {
        return std::count_if(module_.objects.begin(), module_.objects.end(),
                             [k](const auto& entry) { return entry.second.kind == k; });
    };
    Span* span = nullptr;
    switch (kind) {
    case SoundFwObject::TUNE:
        // Holds back the last tune slot, as free_slot() does: with five spans, slots 0 to 3 pass
        // and slot 4 is refused.
        if (slot + 1u >= tune_spans_.size()) return NO_ROOM;
        span = &tune_spans_[slot];
        break;
    case SoundFwObject::SAMPLE:
        if (slot >= sample_spans_.size()) return NO_ROOM;
        span = &sample_spans_[slot];
        break;
    case SoundFwObject::SONG:
        if (slot >= song_spans_.size()) return NO_ROOM;
        span = &song_spans_[slot];
        break;
    case SoundFwObject::MOD:
        // MODs and boot images have no slots or spans, so their number is limited by counting the
        // objects of that kind.
        if (held(kind) >= SoundFwModule::MAX_MODS) return NO_ROOM;
        break;
    case SoundFwObject::BOOT:
        if (held(kind) >= SoundFwModule::MAX_BOOT_IMAGES) return NO_ROOM;
        break;
    default: return BAD_ARGUMENT;
    }
    if (span && span->used) return NO_ROOM;

    u32 offset = 0;
    // The last step that can fail. All checks come before it, so a refusal leaves neither an
    // object with the host nor a slot marked as used.
    if (const u8 status = host_->create_object(id, length, offset)) return status;
    if (span) {
        *span = Span{.used = true, .offset = offset, .length = length, .crc = 0, .pending = true};
        if (kind == SoundFwObject::TUNE) {
            tunes_[slot].reset();
            module_.tune_ids[slot] = id;
        } else if (kind == SoundFwObject::SAMPLE) {
            module_.sample_ids[slot] = id;
        } else {
            module_.song_ids[slot] = id;
        }
    }
    // Entered as pending before the transfer is asked for, so upload_done() finds it however soon
    // the bytes are in.
    module_.objects[id] = SoundFwObject{kind, slot, offset, length, true};
    // Offset 0x1000 with length 0x200 packs to 0x0000020000001000.
    const u64 segment = u64{offset} | u64{length} << 32;
    host_->send_values(id, {&segment, 1});
    return OK;
}

void SoundFw::begin_batch(u8 first, u32 length) {
    // The batch goes to the last BATCH_AREA bytes of the store. In a store smaller than that area
    // min() keeps the subtraction from wrapping, and the batch starts at offset 0.
    const u64 top = store_length_ - std::min<u64>(store_length_, SoundFwModule::BATCH_AREA);
    batch_span_ = Span{.used = true, .offset = top, .length = length, .crc = 0, .pending = true};
    module_.batch_first = first;
    const u64 segment = top | u64{length} << 32;
    // Id 0 stands for no object: a batch has no entry in the object map, only batch_span_.
    host_->send_values(0, {&segment, 1});
}

// status comes in as the result of the DMA and leaves as the result of the whole upload, after
// parsing; extra receives what the module's event adds to it. An upload that fails at either stage
// loses its object, so one that stays in the map without the pending mark has passed its checks.
void SoundFw::upload_done(u8 type, u16 id, u8& status, std::vector<u8>& extra) {
    if (type == KIND_BATCH) {
        // A completion for a batch that was dropped or already finished is ignored.
        if (!batch_span_.pending) return;
        batch_span_.pending = false;
        if (status != OK) {
            batch_span_ = {};
            return;
        }
        // The bytes arrived by DMA and not piece by piece, so a transfer with nothing left to
        // expect is filled in by hand and finish_transfer() can treat it like any other. The
        // checksum is inverted because a running CRC-32 is in that form before its last step.
        transfer_ = Transfer{.active = false,
                             .kind = KIND_BATCH,
                             .tag = 0,
                             .index = module_.batch_first,
                             .total = static_cast<u32>(batch_span_.length),
                             .expected = 0,
                             .crc = ~crc32({store_ + batch_span_.offset, batch_span_.length}),
                             .target = &batch_span_,
                             .completing = true};
        // The result comes back through module_event(), which stores an EV_UPLOAD_DONE payload
        // here and posts nothing. Emptying it first keeps the result of an earlier upload from
        // being read as this one's.
        module_.last_upload.clear();
        finish_transfer();
        const std::vector<u8>& last = module_.last_upload;
        // Byte 1 of the payload is the status and the bytes from 2 on are passed along. A payload
        // too short to hold a status counts as OK.
        status = last.size() >= 2 ? last[1] : u8{OK};
        if (last.size() > 2) extra.assign(last.begin() + 2, last.end());
        return;
    }

    if (type == KIND_STREAM) {
        stream_upload_done(id, status);
        return;
    }

    auto it = module_.objects.find(id);
    // An object may have been removed while its DMA ran, or be finished already; either way there
    // is nothing to do.
    if (it == module_.objects.end() || !it->second.pending) return;
    it->second.pending = false;
    // A copy, because remove_object() erases the map entry while the fields are still in use.
    const SoundFwObject o = it->second;
    if (status != OK) {
        remove_object(id);
        return;
    }
    const std::span<const u8> bytes{store_ + o.offset, o.length};
    switch (o.kind) {
    case SoundFwObject::TUNE: {
        // As for a batch, a finished transfer is made up so that tunes take the firmware's own
        // path through finish_transfer().
        transfer_ = Transfer{.active = false,
                             .kind = KIND_TUNE,
                             .tag = 0,
                             .index = static_cast<u8>(o.slot),
                             .total = o.length,
                             .expected = 0,
                             .crc = ~crc32(bytes),
                             .target = &tune_spans_[o.slot],
                             .completing = true};
        module_.last_upload.clear();
        finish_transfer();
        const std::vector<u8>& last = module_.last_upload;
        status = last.size() >= 2 ? last[1] : u8{OK};
        if (status != OK) {
            remove_object(id);
            return;
        }
        extra.assign(last.begin() + 2, last.end());
        break;
    }
    case SoundFwObject::SAMPLE:
        sample_spans_[o.slot].pending = false;
        // Samples and songs do not pass through finish_transfer(), so their spans get the checksum
        // and lose the pending mark here.
        sample_spans_[o.slot].crc = crc32(bytes);
        finish_sample_upload(static_cast<u8>(o.slot));
        break;
    case SoundFwObject::SONG: {
        song_spans_[o.slot].pending = false;
        song_spans_[o.slot].crc = crc32(bytes);
        if (const u8 parsed = parse_song(o.slot)) {
            status = parsed;
            remove_object(id);
            return;
        }
        // The host learns how many events the song was parsed into.
        const auto events = bytes32(static_cast<u32>(songs_[o.slot].events.size()));
        extra.assign(events.begin(), events.end());
        break;
    }
    case SoundFwObject::MOD: {
        std::string error;
        // The parser's error text goes no further; the host sees just BAD_DATA. The summary is
        // kept apart from the object, and start_mod() needs both.
        const std::optional<ModSummary> summary = mod_parse(bytes, error);
        if (!summary) {
            status = BAD_DATA;
            remove_object(id);
            return;
        }
        module_.mods[id] = *summary;
        extra = {summary->instruments, summary->song_length, summary->patterns, summary->restart};
        break;
    }
    case SoundFwObject::BOOT: {
        BootSound record;
        // The image came from outside, so its checksum is tested as well.
        if (!bootsound::parse(bytes.data(), bytes.size(), record, true)) {
            status = BAD_DATA;
            remove_object(id);
            return;
        }
        module_.boot_images[id] = record;
        break;
    }
    default: break;
    }
}

// ---- Forgetting objects ----

void SoundFw::remove_object(u16 id) {
    // The firmware lets go first: players stop and slots are cleared before the host is told to
    // delete the memory they read from.
    forget_object(id);
    if (host_) host_->delete_object(id);
}

// Drops the firmware's side of an object without telling the host; remove_object() does both. An
// unknown id, or one forgotten before, changes nothing.
void SoundFw::forget_object(u16 id) {
    const auto it = module_.objects.find(id);
    if (it == module_.objects.end()) return;
    // The entry is copied and erased before anything is stopped, so a call that comes back here
    // for the same id finds nothing and returns.
    const SoundFwObject o = it->second;
    module_.objects.erase(it);
    switch (o.kind) {
    case SoundFwObject::TUNE:
        clear_tune(static_cast<u8>(o.slot));
        module_.tune_ids[o.slot] = 0;
        break;
    case SoundFwObject::SAMPLE:
        forget_sample(o.slot);
        module_.sample_ids[o.slot] = 0;
        break;
    case SoundFwObject::SONG: {
        auto& queue = song_.queue;
        // Queued entries go before the song is stopped, so that nothing in the queue can start a
        // slot about to be emptied.
        queue.erase(std::remove_if(queue.begin(), queue.end(), [&](const QueuedSong& q) { return q.slot == o.slot; }),
                    queue.end());
        if (song_.current == static_cast<i32>(o.slot) && song_.state != SONG_STOPPED) {
            song_.free_when_done = false;  // it is going already
            stop_song();
        }
        forget_song(o.slot);
        module_.song_ids[o.slot] = 0;
        break;
    }
    case SoundFwObject::STREAM:
        close_stream(o.slot);
        module_.stream_ids[o.slot] = 0;
        break;
    case SoundFwObject::MOD:
        // The player reads the object's bytes as it plays, so it must stop when this is its MOD;
        // another MOD goes on playing.
        if (module_.mod_id == id && module_.mod.state() != ModPlayer::STOPPED) stop_mod();
        module_.mods.erase(id);
        break;
    case SoundFwObject::BOOT:
        if (module_.boot_playing == id) {
            stop_boot_sound();
            module_.boot_playing = 0;
        }
        module_.boot_images.erase(id);
        break;
    default: break;
    }
}

void SoundFw::forget_sample(u32 slot) {
    // Only the voices from SID_VOICES up are looked at. A note gives up its voice, while a voice
    // held by a song is just silenced and stays with the song.
    for (u32 v = SID_VOICES; v < VOICES; ++v) {
        if (voices_[v].sample != static_cast<i32>(slot)) continue;
        if (voices_[v].state == VOICE_NOTE)
            release_voice(v, false);
        else if (voices_[v].state == VOICE_HELD)
            key_off(v);
    }
    // The record holds the page number, so the page is evicted before the record is cleared.
    if (samples_[slot].page >= 0) evict(samples_[slot]);
    samples_[slot] = {};
    sample_spans_[slot] = {};
}

// ---- Resets ----

void SoundFw::module_abort() {
    stop_all();
    stop_mod();
}

void SoundFw::module_reset() {
    soft_reset();
    stop_mod();
    // A card reset drops the transfer without a word: nothing half-loaded may stay.
    std::vector<u16> pending;
    // The ids are gathered first, because remove_object() erases from the map and would break a
    // loop still walking it.
    for (const auto& [id, o] : module_.objects)
        if (o.pending) pending.push_back(id);
    for (u16 id : pending) remove_object(id);
    // A batch is not in the object map, so the loop above does not reach it.
    if (batch_span_.pending) batch_span_ = {};
    cancel_transfer();
}

void SoundFw::module_soft_reset() {
    // Everything is stopped while module_ still holds the ids and tags that events from stopping
    // may need.
    stop_all();
    stop_mod();
    clear_slots();
    // The table size and the MOD volume are saved because the assignment below wipes the whole
    // record. The tables then come back at their old sizes, empty, and the volume is the one
    // setting that is carried over.
    const std::vector<u16>::size_type tunes = module_.tune_ids.size();
    const u8 volume = module_.mod_volume;
    module_ = SoundFwModule{};
    module_.size_tables(static_cast<u32>(tunes), static_cast<u32>(sample_spans_.size()),
                        static_cast<u32>(song_spans_.size()));
    module_.mod_volume = volume;
}

// ---- Events ----

void SoundFw::module_event(u8 type, u8 tag, std::span<const u8> payload) {
    std::vector<u8> out;
    // Firmware events name a slot, the host knows object ids; this puts the id in front of the
    // firmware's payload.
    auto with_id = [&](u16 id) {
        append16(out, id);
        out.insert(out.end(), payload.begin(), payload.end());
    };
    auto stream_id = [this](u32 stream) -> u16 { return stream < STREAMS ? module_.stream_ids[stream] : 0; };
    auto song_tag = [this](u32 slot) -> u8 { return slot < module_.song_tags.size() ? module_.song_tags[slot] : 0; };
    u8 module_tag = 0;
    u8 status = OK;
    switch (type) {
    // Not posted: upload_done() picks the bytes up and reports them as part of its own result.
    case EV_UPLOAD_DONE: module_.last_upload.assign(payload.begin(), payload.end()); return;
    case EV_BLOB_INSTALLED: return;
    case EV_TUNE_STARTED:
    case EV_TUNE_STALLED:
    case EV_CARD_STOPPED:
    case EV_TUNE_ENDED:
        with_id(slot_object(SoundFwObject::TUNE, tag));
        module_tag = module_.tune_tag;
        if (type == EV_CARD_STOPPED) status = CARD_PROCESSOR_STOPPED;
        break;
    case EV_NOTE_ENDED:
    case EV_NOTE_TAKEN:
        // The handle moves from the tag into the first payload byte, since the tag sent to the
        // host is the one given with the voice.
        out.resize(1 + payload.size());
        out[0] = tag;  // the voice handle
        std::copy(payload.begin(), payload.end(), out.begin() + 1);
        module_tag = module_.voice_tags[tag];
        break;
    case EV_SONG_MARKER: {
        // The firmware's payload has only the slot's low byte; the song playing is the one.
        const u32 song = song_.current >= 0 ? static_cast<u32>(song_.current) : 0;
        out.push_back(tag);
        out.push_back(payload.empty() ? 0 : payload[0]);
        append16(out, slot_object(SoundFwObject::SONG, song));
        module_tag = song_tag(song);
        break;
    }
    case EV_SONG_LOW_WATER:
        out.assign(payload.begin(), payload.end());
        module_tag = module_.low_water_tag;
        break;
    case EV_SONG_ENDED:
        // Uses the id noted for the ended song and not a slot lookup, so the event is right even
        // if the slot no longer belongs to that song.
        with_id(module_.ended_song);
        module_tag = module_.ended_song_tag;
        break;
    case EV_STREAM_WANTS_DATA:
    case EV_STREAM_DRY:
    case EV_STREAM_RESUMED:
    case EV_STREAM_ENDED:
        with_id(stream_id(tag));
        module_tag = tag < STREAMS ? module_.stream_tags[tag] : 0;
        break;
    case EV_STREAM_CHAINED: {
        // The tag is the stream that takes over and the first payload byte the one that ran out,
        // whose link tag the event carries.
        const u32 ended = payload.empty() ? 0 : payload[0];
        append16(out, stream_id(tag));
        append16(out, stream_id(ended));
        module_tag = ended < STREAMS ? module_.link_tags[ended] : 0;
        // Posted before the ring is removed, so the host hears of the change while the old ring's
        // object still exists.
        host_->post_event(type, module_tag, status, out);
        // The stream that ran out is done with its ring.
        if (const u16 ring = stream_id(ended)) remove_object(ring);
        return;
    }
    case EV_TONE_ENDED:
        out.assign(payload.begin(), payload.end());
        module_tag = module_.tone_tag;
        break;
    default: out.assign(payload.begin(), payload.end()); break;
    }
    host_->post_event(type, module_tag, status, out);
}

// ---- Streams ----

// Payload: ring id, format, rate u16, PCM flags, ring size u32, start threshold u24, buffer ms u16.
u8 SoundFw::open_stream_object(std::span<const u8> p, u8 tag) {
    // Fields are read up to p[14], so the caller must hand over at least 15 bytes.
    const u16 id = static_cast<u16>(p[0] | p[1] << 8);
    const u8 format = p[2];
    const u32 rate = format == FORMAT_MP3 ? 0 : le16(&p[3]);
    const u8 flags = p[5];
    // Rounded down to a multiple of four, 4099 to 4096, so a 16-bit stereo frame of four bytes
    // cannot be split by the ring's end.
    const u32 size = le32(&p[6]) / 4 * 4;
    // A threshold of 0 asks for the default.
    const u32 threshold = le24(&p[10]) ? le24(&p[10]) : STREAM_THRESHOLD;
    if (format > FORMAT_MP3 || flags > (PCM_STEREO | PCM_16BIT)) return BAD_ARGUMENT;
    if (format == FORMAT_PCM && (rate < MIN_PCM_RATE || rate > RATE)) return BAD_ARGUMENT;
    // The ring must hold twice the start threshold: a threshold of 8192 needs 16384 bytes or more.
    if (size / 2 < threshold) return BAD_ARGUMENT;
    const u32 n = streams_[0].open ? 1 : 0;
    if (streams_[n].open) return BUSY;

    u32 offset = 0;
    if (const u8 status = host_->create_object(id, size, offset)) return status;
    const Span ring{.used = true, .offset = offset, .length = size, .crc = 0, .pending = false};
    set_up_stream(n, format, flags, rate, threshold, le16(&p[13]), &ring);
    // Not pending, unlike the uploaded kinds: a ring starts empty and can be used at once.
    module_.objects[id] = SoundFwObject{SoundFwObject::STREAM, static_cast<u16>(n), offset, size, false};
    module_.stream_ids[n] = id;
    module_.stream_tags[n] = tag;
    return OK;
}

u8 SoundFw::stream_data(u16 id, u32 count) {
    const SoundFwObject* o = module_object(id);
    if (!o || o->kind != SoundFwObject::STREAM) return NO_OBJECT;
    Stream& s = streams_[o->slot];
    // Counted before the checks below, so refused calls count too.
    ++s.uploads;
    if (count == 0) return BAD_ARGUMENT;
    if (!s.open || s.data_ended) return WRONG_STATE;
    // read and write are running totals, not positions in the ring. With a ring of 4096, read at
    // 1000 and write at 4000, 1096 bytes are free. Adding before subtracting keeps the unsigned
    // sum from passing below zero.
    if (s.ring.length + s.read - s.write < count) return NO_ROOM;
    if (transfer_.active || transfer_.completing) return WRONG_STATE;
    s.requested = false;
    // Marks where this upload begins, so abort_upload() can tell how much of it the decoder has
    // read.
    s.upload_start = s.write;
    if (const u8 status = begin_upload(KIND_STREAM, 0, static_cast<u8>(o->slot), count, s.upload)) return status;
    // The bytes land at the write position, wrapping at the ring's end.
    const u64 at = s.write % s.ring.length;
    // With a ring of 4096, write at 4000 and 200 bytes to come, 96 go to the end and 104 to the
    // start. When all fit before the end, the second segment is empty and is not sent.
    const u64 first = std::min<u64>(count, s.ring.length - at);
    std::array<u64, 2> segments{(s.ring.offset + at) | first << 32, s.ring.offset | (count - first) << 32};
    host_->send_values(id, {segments.data(), first < count ? 2u : 1u});
    return OK;
}

// The DMA into a stream's ring finished: its bytes count as written.
void SoundFw::stream_upload_done(u16 id, u8 status) {
    const SoundFwObject* o = module_object(id);
    // Ignores a completion whose ring was removed or whose upload was cancelled in the meantime.
    if (!o || o->kind != SoundFwObject::STREAM || !stream_uploading(o->slot)) return;
    if (status != OK) {
        cancel_transfer();
        return;
    }
    // The write total moves only now, so the decoder is not offered bytes the DMA had yet to
    // deliver.
    streams_[o->slot].write += transfer_.total;
    transfer_.active = false;
    finish_transfer();
}

// ---- MOD player ----

void SoundFw::start_mod(u16 id, u8 position, u8 options, u8 separation, u32 duration_ms, u32 fade_ms, u8 tag) {
    const SoundFwObject* o = module_object(id);
    const auto summary = module_.mods.find(id);
    // Without a parsed summary nothing starts and nothing changes, so a MOD already playing goes
    // on.
    if (!o || summary == module_.mods.end()) return;
    module_.mod_id = id;
    module_.mod_tag = tag;
    module_.mod_samples = 0;
    module_.mod_duration_ms = duration_ms;
    module_.mod_fade_ms = fade_ms;
    module_.mod_reported = false;
    // The player gets a pointer into the store, not a copy, so the object has to outlive the
    // playing; forget_object() sees to that.
    module_.mod.start(summary->second, store_ + o->offset, position, options, separation);
}

void SoundFw::stop_mod() { module_.mod.stop(false); }

// Once a sample while the player plays, and once more after its song ended.
void SoundFw::mix_mod(std::array<float, 2>& bus) {
    SoundFwModule& m = module_;
    std::array<float, 2> pair{};
    const u32 events = m.mod.render(pair);
    ++m.mod_samples;

    // Full volume, 255, gives a gain of 0.25, and 128 gives about 0.125.
    float gain = static_cast<float>(m.mod_volume) * 0.25f / 255.0f;
    bool reached = false;
    // A duration of 0 sets no limit, and the MOD plays until the player itself reports its end.
    if (m.mod_duration_ms) {
        const u64 end = u64{m.mod_duration_ms} * SAMPLES_PER_MS;
        const u64 fade = u64{m.mod_fade_ms} * SAMPLES_PER_MS;
        reached = m.mod_samples >= end;
        // The sample that reaches the duration is faded too, so the song ends silent.
        const u64 left = reached ? 0 : end - m.mod_samples;
        // With a fade of 2000 ms, 500 ms before the end the gain is a quarter. A fade of 0 never
        // gets here, so there is no division by zero; a fade longer than the duration starts the
        // song already lowered.
        if (left < fade) gain *= static_cast<float>(left) / static_cast<float>(fade);
    }
    bus[0] += pair[0] * gain;
    bus[1] += pair[1] * gain;

    if (events & ModPlayer::POSITION_CHANGED) {
        std::vector<u8> payload;
        append16(payload, m.mod_id);
        payload.push_back(m.mod.position());
        payload.push_back(m.mod.pattern());
        host_->post_event(EV_MOD_POSITION, m.mod_tag, OK, payload);
    }
    bool ended = m.mod.state() == ModPlayer::ENDED;
    // A song that ends by itself on the very sample that reaches the duration is not stopped a
    // second time.
    if (reached && !ended) {
        m.mod.stop(true);
        ended = true;
    }
    if (ended) {
        std::vector<u8> payload;
        append16(payload, m.mod_id);
        const auto ms = bytes32(static_cast<u32>(m.mod_samples / SAMPLES_PER_MS));
        payload.insert(payload.end(), ms.begin(), ms.end());
        host_->post_event(EV_MOD_ENDED, m.mod_tag, OK, payload);
        // Notes that the end was posted; start_mod() clears it for the next song.
        m.mod_reported = true;
    }
}

// ---- Boot sound images ----

void SoundFw::play_boot_object(u16 id) {
    const SoundFwObject* o = module_object(id);
    const auto record = module_.boot_images.find(id);
    if (!o || record == module_.boot_images.end()) return;
    start_boot_sound(record->second, store_ + o->offset);
    // forget_object() compares this id to decide whether the sound must stop before the image's
    // memory goes.
    module_.boot_playing = id;
}

}  // namespace qze::emu
