/*
 * Parses song files into track parameters and events, and plays them on SID voices, wave voices
 * and one tone generator. start_song claims the voices and deals the events out to their tracks;
 * sequencer_tick then runs each track on its own schedule in microseconds, and run_song_event
 * turns due events into notes, gates and posted events. The player and its queue live in song_,
 * the progress of the tracks in tracks_; stop_song resets both. When the last track is done, the
 * tick starts the next playable song of the queue or reports the end. start_song does not look at
 * the parsed flag, so its caller must.
 */
#include <algorithm>
#include <cmath>

#include "cards/SoundFw.h"
#include "cards/SoundFwBytes.h"
#include "cards/SoundFwPort.h"

namespace qze::emu {

using soundfw::bytes32;
using soundfw::le32;

namespace {

// Whole event lengths by kind, counting the first byte that packs kind and track. A note takes 1 +
// 1 + 4 + 4 = 10 bytes: first byte, note number, delta, duration.
constexpr u8 EVENT_SIZES[6] = {10, 12, 5, 9, 2, 2};
// A larger first byte would give a kind past the end of EVENT_SIZES, so parse_song tests this
// before it indexes the table.
constexpr u8 LAST_FIRST_BYTE = 0x5F;  // kind 5, track 15
constexpr u32 HEADER = 8;
constexpr u32 PARAM_BYTES = 8;
constexpr u32 TONE_LIMIT = 320'000;  // 20 kHz in 1/16 Hz
constexpr double A4 = 7'040;         // 440 Hz in 1/16 Hz

// Track parameter bytes.
constexpr u32 P_KIND = 0;
// Bytes 1 to 5 read this way on SID tracks. A wave track keeps its sample, base note and loop flag
// in the same area, at places that depend on the mode; see song_note.
constexpr u32 P_CONTROL = 1;
constexpr u32 P_ATTACK_DECAY = 2;
constexpr u32 P_SUSTAIN_RELEASE = 3;
constexpr u32 P_PULSE_LO = 4;
constexpr u32 P_PULSE_HI = 5;
constexpr u32 P_VOLUME = 6;
constexpr u32 P_PAN = 7;

// Equal temperament around note 69, in 1/16 Hz: note 69 gives 7040, note 81 gives 14080, note 60
// gives 4186 (261.6 Hz).
u32 note_frequency(u32 note) { return static_cast<u32>(std::lround(std::exp2((static_cast<double>(note) - 69) / 12) * A4)); }

// Full volume is a quarter of full scale: 255 gives 0.25, 51 gives 0.05.
float tone_amplitude(u8 volume) { return static_cast<float>(volume / 255.0 * 0.25); }

}  // namespace

// ---- Song files ----

u8 SoundFw::parse_song(u32 slot) {
    const Span& span = song_spans_[slot];
    // The slot is emptied first and filled from a local song only at the very end, so a refused
    // file leaves an unparsed slot and never half a song.
    songs_[slot] = SongSlot{};
    if (!span.used || span.length < HEADER) return BAD_DATA;
    const u8* b = store_ + span.offset;
    const u64 n = span.length;
    if (b[0] != 1 || b[1] == 0) return BAD_DATA;

    SongSlot song;
    song.mask = b[1];
    u64 at = HEADER;
    // Only tracks in the mask have a parameter block, lowest track first. With mask 5, track 0 is
    // at byte 8, track 2 at byte 16, and the events start at byte 24.
    for (u32 t = 0; t < TRACKS; ++t) {
        if (!((song.mask >> t) & 1)) continue;
        if (at + PARAM_BYTES > n || b[at] > TRACK_TONE) return BAD_DATA;
        std::copy_n(b + at, PARAM_BYTES, song.params[t].begin());
        at += PARAM_BYTES;
    }
    const u32 count = le32(b + 4);
    // The count comes from the file, so it may be absurdly large. No event is shorter than two
    // bytes, hence the remaining bytes halved bound the reservation.
    song.events.reserve(std::min<u64>(count, (n - at) / 2));
    while (song.events.size() < count && at < n) {
        const u8 first = b[at];
        SongEvent e;
        e.kind = first >> 4;
        e.track = first & 15;
        if (first > LAST_FIRST_BYTE || e.track >= TRACKS || !((song.mask >> e.track) & 1)) return BAD_DATA;
        if (at + EVENT_SIZES[e.kind] > n) return BAD_DATA;
        const u8* f = b + at + 1;
        switch (e.kind) {
        case SONG_NOTE:
            e.frequency = note_frequency(f[0] & 0x7F);
            e.delta = le32(f + 1);
            e.duration = le32(f + 5);
            break;
        case SONG_FREQUENCY:
            e.frequency = u32{f[0]} | u32{f[1]} << 8 | u32{f[2]} << 16;
            e.delta = le32(f + 3);
            e.duration = le32(f + 7);
            break;
        case SONG_REST: e.delta = le32(f); break;
        case SONG_PARAMS:
            if (f[0] > TRACK_TONE) return BAD_DATA;
            std::copy_n(f, PARAM_BYTES, e.params.begin());
            break;
        case SONG_VOLUME: e.value = f[0]; break;
        default:
            if (f[0] == 255) return BAD_DATA;
            e.value = f[0];
            break;
        }
        // A note may not outlast the wait for its track's next event, so off_time never lies past
        // next_time. Kinds without these fields have both at 0 and pass.
        if (e.delta < e.duration) return BAD_DATA;
        // Counts notes, frequencies and rests, the kinds that count_song_note takes off again
        // while playing.
        if (e.kind <= SONG_REST) ++song.notes[e.track];
        song.events.push_back(e);
        at += EVENT_SIZES[e.kind];
    }
    // Both must agree: a file that ends early fails on the count, one with bytes after its last
    // event fails on the length.
    if (song.events.size() != count || at != n) return BAD_DATA;
    song.parsed = true;
    songs_[slot] = std::move(song);
    return OK;
}

void SoundFw::forget_song(u32 slot) {
    song_spans_[slot] = {};
    songs_[slot] = SongSlot{};
}

// ---- Starting and stopping ----

u8 SoundFw::start_song(u32 slot, bool free_when_done) {
    const SongSlot& song = songs_[slot];
    // The voices are picked in a pass that changes nothing, so a BUSY answer leaves player and
    // voices as they were. picked keeps two tracks of this song from getting the same voice.
    std::array<i32, TRACKS> voice;
    voice.fill(-1);
    bool tone = false;
    std::array<bool, VOICES> picked{};
    for (u32 t = 0; t < TRACKS; ++t) {
        if (!((song.mask >> t) & 1)) continue;
        const u8 kind = song.params[t][P_KIND];
        if (kind == TRACK_WAVE && boot_.on) return BUSY;
        if (kind == TRACK_TONE) {
            if (tone) return BUSY;
            tone = true;
            continue;
        }
        const u32 first = kind == TRACK_SID ? 0 : SID_VOICES;
        const u32 end = kind == TRACK_SID ? SID_VOICES : VOICES;
        for (u32 v = first; v < end && voice[t] < 0; ++v) {
            if (picked[v] || voices_[v].state != VOICE_FREE) continue;
            // Bit 0 of chips stands for voices 0-2 and bit 1 for voices 3-5; a chip that a SID
            // tune holds is passed over.
            if (v < SID_VOICES && ((player_.chips >> (v / 3)) & 1)) continue;
            voice[t] = static_cast<i32>(v);
            picked[v] = true;
        }
        if (voice[t] < 0) return BUSY;
    }

    song_.state = SONG_PLAYING;
    song_.current = static_cast<i32>(slot);
    song_.free_when_done = free_when_done;
    const u64 now = now_us();
    if (!song_.started) {
        song_.start_us = now;
        song_.started = true;
    }
    tracks_.fill(Track{});
    for (u32 t = 0; t < TRACKS; ++t) {
        Track& tr = tracks_[t];
        if (!((song.mask >> t) & 1)) {
            tr.done = true;
            continue;
        }
        tr.voice = voice[t];
        tr.tone = song.params[t][P_KIND] == TRACK_TONE;
        if (tr.voice >= 0) {
            voices_[tr.voice] = Voice{};
            voices_[tr.voice].state = VOICE_HELD;
        }
        // The first event of each track is due at once, on the next tick.
        tr.next_time = now;
        tr.notes_left = song.notes[t];
        apply_track_params(t, song.params[t]);
    }
    // Each track gets indices into the shared event list, in file order, so the tracks advance
    // independently of each other.
    for (u32 i = 0; i < song.events.size(); ++i) tracks_[song.events[i].track].events.push_back(i);
    return OK;
}

// Voices go back before tracks_ is cleared, since only the tracks know them. Resetting song_ also
// drops the queue, so a caller that wants to go on with it must move it out first; the low-water
// mark survives.
void SoundFw::stop_song() {
    for (Track& tr : tracks_)
        if (tr.voice >= 0) release_voice(static_cast<u32>(tr.voice), false);
    tracks_.fill(Track{});
    song_tone_.on = false;
    const i32 freed = song_.free_when_done ? song_.current : -1;
    const u32 mark = song_.low_water;
    song_ = SongPlayer{};
    song_.low_water = mark;
    if (freed < 0) return;
    // Module mode: the song is an object, and the module deletes it.
    if (module_mode())
        remove_object(slot_object(SoundFwObject::SONG, static_cast<u32>(freed)));
    else
        forget_song(static_cast<u32>(freed));
}

// Silences only the tracks with a sounding note. For a wave voice it notes whether the voice still
// ran before the key-off, so that resume_song does not revive a sample that had already ended.
u8 SoundFw::pause_song() {
    if (song_.state != SONG_PLAYING) return WRONG_STATE;
    song_.state = SONG_PAUSED;
    song_.pause_us = now_us();
    for (u32 t = 0; t < TRACKS; ++t) {
        Track& tr = tracks_[t];
        if (!tr.pending) continue;
        if (!tr.tone && tr.voice >= static_cast<i32>(SID_VOICES)) tr.was_running = wave_voice_running(tr.voice);
        gate_track(t, false);
    }
    return OK;
}

// Shifts every schedule by the length of the pause. Paused at 5,000,000 and resumed at 7,500,000,
// an event due at 6,000,000 moves to 8,500,000. The start moves too, so the reported duration
// leaves the pause out.
u8 SoundFw::resume_song() {
    if (song_.state != SONG_PAUSED) return WRONG_STATE;
    const u64 d = now_us() - song_.pause_us;
    for (u32 t = 0; t < TRACKS; ++t) {
        Track& tr = tracks_[t];
        tr.next_time += d;
        tr.off_time += d;
        if (tr.pending) gate_track(t, true);
        if (tr.was_running) {
            run_wave_voice(static_cast<u32>(tr.voice));
            tr.was_running = false;
        }
    }
    song_.start_us += d;
    song_.state = SONG_PLAYING;
    return OK;
}

// ---- Running ----

void SoundFw::sequencer_tick() {
    const u64 now = now_us();
    const std::vector<SongEvent>& events = songs_[song_.current].events;
    bool all_done = true;
    for (u32 t = 0; t < TRACKS; ++t) {
        Track& tr = tracks_[t];
        if (tr.done) continue;
        // A note-off at the very time of the next event is left to the next note.
        if (tr.pending && now >= tr.off_time && tr.off_time < tr.next_time) {
            gate_track(t, false);
            tr.pending = false;
        }
        // Parameter, volume and marker events do not move next_time, so they run in the same tick
        // as the note behind them. A late tick also catches up here on whatever fell due.
        while (now >= tr.next_time) {
            if (tr.next >= tr.events.size()) {
                // The end comes only after the last event's delta has passed; a note held for that
                // full time is still gated on and is released here.
                if (tr.pending) gate_track(t, false);
                tr.pending = false;
                tr.done = true;
                break;
            }
            // Run at its scheduled time, so later events keep their exact schedule.
            run_song_event(t, events[tr.events[tr.next++]], tr.next_time);
        }
        all_done = all_done && tr.done;
    }
    if (!all_done) return;

    const i32 finished = song_.current;
    const u64 start = song_.start_us;
    // Taken out before stop_song, which would throw the queue away with the rest of song_.
    std::deque<QueuedSong> queue = std::move(song_.queue);
    if (module_mode()) {
        // Its object may go with the stop; the event still names it.
        module_.ended_song = slot_object(SoundFwObject::SONG, static_cast<u32>(finished));
        module_.ended_song_tag = module_.song_tags[static_cast<u32>(finished)];
    }
    stop_song();
    while (!queue.empty()) {
        const QueuedSong next = queue.front();
        queue.pop_front();
        // Queued songs that are no longer parsed or find no free voice are skipped, and the next
        // one is tried.
        if (!songs_[next.slot].parsed || start_song(next.slot, next.free_when_done) != OK) continue;
        // The chain's durations run from the first song's start.
        song_.queue = std::move(queue);
        song_.start_us = start;
        return;
    }
    // Posted only when no queued song could start, so a chain gives one event, naming its last
    // song, with the whole time in milliseconds.
    post_event(EV_SONG_ENDED, static_cast<u8>(finished), bytes32(static_cast<u32>((now_us() - start) / 1000)));
}

void SoundFw::run_song_event(u32 t, const SongEvent& e, u64 time) {
    Track& tr = tracks_[t];
    switch (e.kind) {
    case SONG_NOTE:
    case SONG_FREQUENCY:
    case SONG_REST:
        count_song_note(t);
        // A tone above 20 kHz counts as a rest: it ends the sounding note but keeps its place in
        // the timing.
        if (e.kind == SONG_REST || (tr.tone && e.frequency > TONE_LIMIT)) {
            if (tr.pending) gate_track(t, false);
            tr.pending = false;
            tr.next_time = time + e.delta;
            return;
        }
        song_note(t, e.frequency);
        // A note of duration 0 is started and gated off at once, and nothing is left pending.
        tr.pending = e.duration != 0;
        gate_track(t, tr.pending);
        tr.off_time = time + e.duration;
        tr.next_time = time + e.delta;
        return;
    case SONG_PARAMS: apply_track_params(t, e.params); return;
    case SONG_VOLUME:
        // The tone changes at once; a wave voice takes the new volume with its next note.
        tr.volume = e.value;
        tr.params[P_VOLUME] = e.value;
        if (tr.tone) song_tone_.amplitude = tone_amplitude(e.value);
        return;
    default: {
        const u8 payload[2] = {e.value, static_cast<u8>(song_.current)};
        post_event(EV_SONG_MARKER, static_cast<u8>(t), payload);
        return;
    }
    }
}

// Reports the low-water mark as the total falls past it: with a mark of 8, the step from 8 to 7
// posts the event, and later notes do not repeat it. A mark of 0 turns the report off.
void SoundFw::count_song_note(u32 t) {
    if (tracks_[t].notes_left) --tracks_[t].notes_left;
    if (song_.low_water == 0) return;
    const u32 left = queued_total();
    if (left + 1 != song_.low_water) return;
    const u8 payload[3] = {static_cast<u8>(left), static_cast<u8>(left >> 8), static_cast<u8>(song_.low_water)};
    post_event(EV_SONG_LOW_WATER, 0, payload);
}

// A wave track's sample: card mode names its slot in parameter byte 1,
// module mode a sample object in bytes 1-2.
i32 SoundFw::song_sample(const TrackParams& p) const {
    if (module_mode()) return sample_slot_of(static_cast<u16>(p[1] | p[2] << 8));
    return p[1] < samples_.size() ? p[1] : -1;
}

// Looks at the starting parameters of the song's tracks and also at parameter events, which can
// switch to another sample midway.
bool SoundFw::song_samples_present(u32 slot) const {
    const SongSlot& song = songs_[slot];
    auto present = [this](const TrackParams& p) { return p[P_KIND] != TRACK_WAVE || song_sample(p) >= 0; };
    for (u32 t = 0; t < TRACKS; ++t)
        if (((song.mask >> t) & 1) && !present(song.params[t])) return false;
    return std::all_of(song.events.begin(), song.events.end(),
                       [&](const SongEvent& e) { return e.kind != SONG_PARAMS || present(e.params); });
}

void SoundFw::song_note(u32 t, u32 frequency) {
    Track& tr = tracks_[t];
    if (tr.tone) {
        // Cycles per output sample; 0.0625 turns 1/16 Hz into Hz.
        song_tone_.step = frequency * 0.0625 / RATE;
        song_tone_.amplitude = tone_amplitude(tr.volume);
        return;
    }
    if (tr.voice < 0) return;
    const u32 v = static_cast<u32>(tr.voice);
    if (v < SID_VOICES) {
        set_sid_frequency(v, frequency);
        return;
    }
    // A missing sample leaves the note silent; its timing goes on.
    const i32 slot = song_sample(tr.params);
    if (slot < 0) return;
    const Span& span = sample_spans_[slot];
    const Sample& sample = samples_[slot];
    // load_sample comes last, so it is not asked for samples that are absent, still uploading or
    // not ready.
    if (!span.used || span.pending || !sample.ready || !load_sample(static_cast<u32>(slot))) return;
    const u32 shift = module_mode() ? 1 : 0;  // module mode's sample id takes two bytes
    Voice& voice = voices_[v];
    voice.sample = slot;
    voice.volume = tr.volume;
    voice.pan = tr.params[P_PAN];
    voice.loop = tr.params[3 + shift] == 1;
    voice.attack = 0;
    const double base = std::exp2((static_cast<double>(tr.params[2 + shift]) - 69) / 12) * A4;
    // Both frequencies are in 1/16 Hz, so the unit cancels out. A 22050 Hz sample with base note
    // 69 (7040), played at 14080, runs at 44100 Hz. The cap keeps the conversion to an integer in
    // range.
    const double rate = frequency / base * sample.rate;
    start_wave_voice(v, static_cast<u32>(slot), static_cast<u64>(std::min(rate, 1.0e12)));
}

void SoundFw::gate_track(u32 t, bool on) {
    const Track& tr = tracks_[t];
    if (tr.tone) {
        song_tone_.on = on;
        return;
    }
    if (tr.voice < 0) return;
    const u32 v = static_cast<u32>(tr.voice);
    // Voice 4 is the second voice of chip 1, so its control register is 7 * 1 + 4 = 11. Bit 0 is
    // the gate and is set only from on, whatever the parameter byte holds. A wave voice needs no
    // gate-on, as start_wave_voice has started it.
    if (v < SID_VOICES)
        port_.sid_write(v / 3, static_cast<u8>(7 * (v % 3) + 4), static_cast<u8>((on ? 1 : 0) | (tr.params[P_CONTROL] & 0xFE)));
    else if (!on)
        key_off(v);
}

// Only SID voices are written at once; wave and tone tracks read the stored parameters at their
// next note. The control byte is not written here either, but goes out with the next gate_track.
void SoundFw::apply_track_params(u32 t, const TrackParams& p) {
    Track& tr = tracks_[t];
    tr.params = p;
    tr.volume = p[P_VOLUME];
    if (tr.voice < 0 || tr.voice >= static_cast<i32>(SID_VOICES)) return;
    const u32 chip = static_cast<u32>(tr.voice) / 3;
    const u8 base = static_cast<u8>(7 * (tr.voice % 3));
    port_.sid_write(chip, base + 2, p[P_PULSE_LO]);
    port_.sid_write(chip, base + 3, p[P_PULSE_HI] & 0x0F);
    port_.sid_write(chip, base + 5, p[P_ATTACK_DECAY]);
    port_.sid_write(chip, base + 6, p[P_SUSTAIN_RELEASE]);
    std::array<u8, SoundFwPort::SID_REGISTERS> regs{};
    port_.sid_registers(chip, regs);
    // The low half of register 24 is the volume of the whole chip, so tracks sharing a chip
    // overwrite each other's; volume 200 becomes 12. The upper half holds filter bits and is kept.
    port_.sid_write(chip, 24, static_cast<u8>((regs[24] & 0xF0) | (p[P_VOLUME] >> 4)));
}

// ---- Counts ----

u32 SoundFw::queued_notes(u32 t) const {
    u32 n = 0;
    for (const QueuedSong& q : song_.queue)
        if (songs_[q.slot].parsed) n += songs_[q.slot].notes[t];
    return n;
}

// Sums what the playing song has left and what the queued songs bring, over all tracks; this is
// the number the low-water mark is compared with.
u32 SoundFw::queued_total() const {
    u32 n = 0;
    for (u32 t = 0; t < TRACKS; ++t) n += tracks_[t].notes_left + queued_notes(t);
    return n;
}

}  // namespace qze::emu
