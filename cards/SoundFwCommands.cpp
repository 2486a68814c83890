/*
 * Carries out command frames made of a type, a payload length, a tag and the payload. execute()
 * copies the payload into a zero-filled buffer, lets run_command() pick the work by type, and
 * sends one reply with the status and, on success, the bytes the command gathered. Tones are
 * handled in execute() itself, because their reply has to go out before the tone starts. The begin
 * functions check an upload fully before they touch what a slot holds, then hand over to
 * begin_upload(). The length and reply size tables must stay in step with the cases of
 * run_command().
 */
#include <algorithm>
#include <array>

#include "cards/SoundFw.h"
#include "cards/SoundFwBytes.h"
#include "cards/SoundFwPort.h"

namespace qze::emu {

using soundfw::append16;
using soundfw::append24;
using soundfw::append32;
using soundfw::le16;
using soundfw::le24;
using soundfw::le32;

namespace {

constexpr u32 IDENTIFY_BYTES = 32;
constexpr u32 TEXT_FIELD = 32;
constexpr u32 MIN_TUNE = 118;  // a header and two bytes of load address
constexpr u32 MAX_TUNE = 65'662;
constexpr std::int8_t EQ_LIMIT = 24;  // +-12 dB in half-decibel steps

// Both markers are negative, so neither can be taken for a real payload length.
constexpr int ANY = -1;
constexpr int NONE = -2;

// Every type starts as NONE and the lists then fill in the known ones. A new command needs an
// entry here as well as its case in run_command(); type 48, for example, takes slot 1, size 3,
// flags 1, rate 2 and two loop points of 3, which makes 13.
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

// Size of a successful reply: the payload that run_command() builds plus four bytes. Type 37
// gathers 2 + 2 + 4 + 4 + 2 + 2 = 16 bytes and so gives 20. A failed command replies without
// payload, whatever its entry here.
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
    // Too short to hold a header (a module's host may hand over anything):
    // still one reply, so a captured status never tells of an earlier command.
    if (frame.size() < 3) {
        reply(0, BAD_ARGUMENT, {});
        return;
    }
    const u8 type = frame[0];
    const u8 tag = frame[2];
    // Short payloads read as zeros; every command reads at fixed offsets.
    const u32 length = std::min<u32>(frame[1], static_cast<u32>(frame.size() - 3));
    // The copied length is the smaller of the stated one and the bytes at hand: a frame that
    // claims 200 but brings 5 copies 5. A length byte reaches 255 at most, so 256 bytes hold any
    // payload.
    std::array<u8, 256> p{};
    std::copy_n(frame.begin() + 3, length, p.begin());

    // A tone's end event follows the reply, even for a tone of no length.
    if (type == 96 || type == 97) {
        // Type 97 has no payload and stands for a fixed tone, so the range check can refuse only
        // type 96.
        const u32 hz = type == 97 ? 880 : le16(&p[0]);
        if (hz < 20 || hz > 20'000) {
            reply(tag, BAD_ARGUMENT, {});
            return;
        }
        reply(tag, OK, {});
        if (type == 97)
            start_tone(880, 120, 96);
        else
            start_tone(hz, le16(&p[2]), p[4]);
        return;
    }
    std::vector<u8> out;
    const u8 status = run_command(type, tag, p.data(), length, out);
    // A command may have filled part of its output before it failed; those bytes are dropped here.
    reply(tag, status, status == OK ? std::span<const u8>(out) : std::span<const u8>());
}

// p must point at the zero-filled buffer of execute(), since the cases read fixed offsets without
// looking at length; only type 49, whose payload varies, uses it.
u8 SoundFw::run_command(u8 type, u8 tag, const u8* p, u32 length, std::vector<u8>& out) {
    switch (type) {
    case 0: return OK;
    case 1: identify(out); return OK;
    case 2: stop_all(); return OK;
    case 3:
        stop_all();
        clear_slots();
        return OK;
    case 4: event_mask_ = p[0]; return OK;
    case 5:
        // The count stops at 65535 to fit its field. Reading it also clears it, so the next reply
        // counts from zero.
        append16(out, std::min<u32>(dropped_, 0xFFFF));
        dropped_ = 0;
        return OK;
    // The cast keeps the low 32 bits, so the time wraps to 0 after 2^32 ms, about 49.7 days.
    case 6: append32(out, static_cast<u32>(clock_ / SAMPLES_PER_MS)); return OK;
    case 7:
        // No optional feature is offered.
        out = {static_cast<u8>(p[0] & 15), 0};
        return OK;
    case 8: {
        const Span* span = span_of(p[0], p[1]);
        if (!span || !span->used) return ABSENT;
        append32(out, span->crc);
        append32(out, static_cast<u32>(span->length));
        return OK;
    }
    case 9: start_boot_sound(bootsound::builtin(), bootsound::IMAGE); return OK;
    case 13: {
        const u32 size = le32(p);
        // The upper limit is the largest 24-bit number, so abort_upload() can report the bytes
        // kept of a blob exactly.
        if (size < 32 || size > 0xFFFFFF) return BAD_ARGUMENT;
        return begin_upload(KIND_BLOB, tag, 0, size, blob_span_);
    }
    case 14: return install_update_blob();
    case 15: return abort_upload(out);
    case 32: return begin_tune_upload(tag, p);
    case 33: return start_tune({p, 9});
    case 34: stop_sid_tune(); return OK;
    case 35: return pause_tune();
    case 36: return resume_tune();
    case 37: tune_status(out); return OK;
    case 38: return tune_info(p[0], out);
    case 39:
        if (p[0] >= tunes_.size()) return BAD_ARGUMENT;
        clear_tune(p[0]);
        return OK;
    case 48: return begin_sample_upload(tag, p);
    // The test of length comes first because length - 2 would wrap to a huge span for a payload of
    // 0 or 1 bytes.
    case 49: return length >= 2 && define_instrument(p[0], p[1], {p + 2, length - 2}) ? OK : BAD_ARGUMENT;
    case 50: {
        const u32 size = le24(p + 1);
        if (size == 0) return BAD_ARGUMENT;
        return begin_upload(KIND_BATCH, tag, p[0], size, batch_span_);
    }
    case 51: {
        u8 handle = 0;
        const u8 status = play_note({p, 7}, handle);
        if (status == OK) out.push_back(handle);
        return status;
    }
    case 52:
        // Handle 0 releases all playing notes. Voices in another state, such as those a song
        // holds, are passed over.
        for (u32 v = 0; v < VOICES; ++v)
            if (voices_[v].state == VOICE_NOTE && (p[0] == 0 || voices_[v].handle == p[0])) release_voice(v, false);
        return OK;
    case 53: return clear(p[0]);
    case 64: return begin_song_upload(tag, p);
    case 65: return play_song_command(p[0], p[1]);
    case 66: stop_song(); return OK;
    case 67: return pause_song();
    case 68: return resume_song();
    case 69: song_status(out); return OK;
    case 70: song_.low_water = p[0]; return OK;
    case 80:
    case 81:
    case 82:
    case 83:
    case 84:
    case 85:
    case 86:
    case 87:
    case 88: return stream_command(type, tag, {p, 10}, out);
    // Ten bytes is the longest payload of these types (type 80); the shorter ones read zeros past
    // their end.
    case 112:
        gain_left_ = p[0];
        gain_right_ = p[1];
        return OK;
    case 113:
        if (p[0] >= VOLUMES) return BAD_ARGUMENT;
        volumes_[p[0]] = p[1];
        return OK;
    case 114: {
        // The byte is read as two's complement: 0xE8 is -24, the lowest gain allowed, and 0xE7 is
        // -25 and refused.
        const auto gain = static_cast<std::int8_t>(p[1]);
        if (p[0] > 10 || gain < -EQ_LIMIT || gain > EQ_LIMIT) return BAD_ARGUMENT;
        eq_gains_[p[0]] = gain;
        equaliser_.design(eq_gains_, eq_on_, RATE);
        return OK;
    }
    case 115: {
        // The gains are gathered and checked in a local copy, so one bad value leaves the
        // equaliser as it was.
        std::array<std::int8_t, 11> gains;
        for (u32 i = 0; i < gains.size(); ++i) {
            gains[i] = static_cast<std::int8_t>(p[i]);
            if (gains[i] < -EQ_LIMIT || gains[i] > EQ_LIMIT) return BAD_ARGUMENT;
        }
        eq_gains_ = gains;
        equaliser_.design(eq_gains_, eq_on_, RATE);
        return OK;
    }
    case 116:
        if (p[0] > 1) return BAD_ARGUMENT;
        eq_on_ = p[0] == 1;
        equaliser_.design(eq_gains_, eq_on_, RATE);
        return OK;
    case 117: {
        const auto a = analyser_.analyse();
        out.assign(a.begin(), a.end());
        return OK;
    }
    case 118:
        for (u32 chip = 0; chip < 2; ++chip) {
            // Each chip starts from zeros, so a register that the port leaves unfilled reads as 0
            // and not as the other chip's value.
            std::array<u8, SoundFwPort::SID_REGISTERS> regs{};
            port_.sid_registers(chip, regs);
            out.insert(out.end(), regs.begin(), regs.end());
        }
        return OK;
    case 119: {
        const auto a = analyser_.analyse();
        // Each of the eight bands is the mean of four neighbouring bins, rounded down: 10, 11, 12
        // and 14 add up to 47 and give 11. The two values after the bins follow unchanged.
        for (u32 i = 0; i < 8; ++i) out.push_back(static_cast<u8>((a[4 * i] + a[4 * i + 1] + a[4 * i + 2] + a[4 * i + 3]) / 4));
        out.push_back(a[Analyser::BINS]);
        out.push_back(a[Analyser::BINS + 1]);
        return OK;
    }
    default: return NO_COMMAND;
    }
}

void SoundFw::identify(std::vector<u8>& out) const {
    const Bank& bank = banks_[running_bank_];
    out = {CARD_TYPE, bank.major, bank.minor};
    append16(out, bank.build);
    // Counts whole store units; a remainder is lost and larger stores show as 255.
    out.push_back(static_cast<u8>(std::min<u64>(store_length_ / STORE_UNIT, 255)));
    out.push_back(255);
    out.push_back(7);
    append32(out, static_cast<u32>(std::min<u64>(store_free(), 0xFFFFFFFF)));
    append32(out, static_cast<u32>(std::min<u64>(store_length_, 0xFFFFFFFF)));
    // Tune slots, song slots, streams, -, -, SID voices and wave oscillators of the card.
    for (u8 b : {4, 32, 2, 255, 255, 6, 32}) out.push_back(b);
    out.push_back(player_.model);
    out.push_back(player_.model);
    out.push_back(running_bank_);
    // The fields above take 26 bytes and six zeros fill the rest, which keeps the reply at the 36
    // bytes reply_size() promises.
    out.resize(IDENTIFY_BYTES, 0);
}

u8 SoundFw::abort_upload(std::vector<u8>& out) {
    if (!transfer_.active && !transfer_.completing) return UPLOAD_STATE;
    // expected counts the bytes still to come: 1000 in total with 400 expected means 600 kept.
    u64 kept = transfer_.total - transfer_.expected;
    if (transfer_.kind == KIND_STREAM && transfer_.index < STREAMS) {
        // A stream keeps what the decoder already read of the upload.
        const Stream& s = streams_[transfer_.index];
        // With read at 5000 and the upload begun at 4200, 800 bytes were used. If the decoder has
        // not reached the upload yet, the answer is 0, as the unsigned difference would wrap.
        kept = s.read > s.upload_start ? s.read - s.upload_start : 0;
    }
    append24(out, static_cast<u32>(std::min<u64>(kept, 0xFFFFFF)));
    cancel_transfer();
    return OK;
}

u8 SoundFw::begin_tune_upload(u8 tag, const u8* p) {
    const u8 slot = p[0];
    const u32 size = le24(p + 1);
    Span* span = span_of(KIND_TUNE, slot);
    if (!span || size < MIN_TUNE || size > MAX_TUNE) return BAD_ARGUMENT;
    // Runs before anything is stopped or reset, so a refused upload leaves the old tune in place
    // and playing.
    if (const u8 status = check_upload(size, *span)) return status;
    if (player_.state != TUNE_IDLE && player_.slot == slot) stop_sid_tune();
    tunes_[slot].reset();
    return begin_upload(KIND_TUNE, tag, slot, size, *span);
}

void SoundFw::tune_status(std::vector<u8>& out) {
    const TunePlayer& t = player_;
    out = {t.state, t.slot};
    append16(out, t.song);
    append32(out, t.ms_played);
    append32(out, static_cast<u32>(std::min<u64>(t.play_calls, 0xFFFFFFFF)));
    // An idle player reports no latency. Here and below, values too large for their field stop at
    // its maximum and do not wrap.
    append16(out, t.state == TUNE_IDLE ? 0 : std::min<u32>(port_.play_latency(), 0xFFFF));
    append16(out, std::min<u32>(t.stall_ms, 0xFFFF));
}

u8 SoundFw::tune_info(u8 slot, std::vector<u8>& out) const {
    // The mode's own slot count: module mode has more than the card's four.
    if (slot >= tunes_.size()) return BAD_ARGUMENT;
    if (!tunes_[slot]) return ABSENT;
    const SidTune& t = *tunes_[slot];
    append16(out, t.songs);
    append16(out, t.start_song);
    out.push_back(static_cast<u8>((t.flags >> 2) & 3));
    // Bit 0 is RSID, bit 1 a second SID, bit 2 a value of 2 in flag bits 4-5, bit 3 a start song
    // timed by the CIA. An RSID tune with flags 0x24, one SID and no CIA timing gives 1 + 4 = 5.
    out.push_back(static_cast<u8>((t.rsid ? 1 : 0) | (t.second_sid ? 2 : 0) | (((t.flags >> 4) & 3) == 2 ? 4 : 0) |
                                  (t.cia_timed(t.start_song) ? 8 : 0)));
    append16(out, t.second_sid);
    // Each text takes a fixed 32 bytes, filled up with zeros. A text of 32 characters or more is
    // cut there and has no closing zero.
    for (const std::string* text : {&t.name, &t.author, &t.released}) {
        const size_t at = out.size();
        out.resize(at + TEXT_FIELD, 0);
        std::copy_n(text->begin(), std::min<size_t>(text->size(), TEXT_FIELD), out.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return OK;
}

u8 SoundFw::begin_sample_upload(u8 tag, const u8* p) {
    const u8 slot = p[0];
    const u32 size = le24(p + 1);
    const u8 flags = p[4];
    const u32 rate = le16(p + 5);
    if (size == 0 || flags > 3 || rate == 0 || slot >= samples_.size()) return BAD_ARGUMENT;
    Span& span = sample_spans_[slot];
    if (const u8 status = check_upload(size, span)) return status;
    for (u32 v = SID_VOICES; v < VOICES; ++v) {
        Voice& voice = voices_[v];
        if (voice.sample != slot) continue;
        if (voice.state == VOICE_NOTE) {
            release_voice(v, false);
        } else {
            // A song keeps its voice; only the sound stops.
            key_off(v);
            voice.sample = -1;
        }
    }
    Sample& sample = samples_[slot];
    // The page number is in the record, so the page must be given back before the record is
    // overwritten.
    if (sample.page >= 0) evict(sample);
    sample = Sample{};
    sample.rate = rate;
    sample.flags = flags;
    sample.loop_start = le24(p + 7);
    sample.loop_end = le24(p + 10);
    return begin_upload(KIND_SAMPLE, tag, slot, size, span);
}

// 0 clears the instruments, 1 the samples and 2 both. Playing notes are released in every case,
// before the data they use goes.
u8 SoundFw::clear(u8 what) {
    if (what > 2) return BAD_ARGUMENT;
    for (u32 v = 0; v < VOICES; ++v)
        if (voices_[v].state == VOICE_NOTE) release_voice(v, false);
    if (what != 1) instruments_.fill(Instrument{});
    if (what != 0) {
        // A sample upload may not go on writing into a forgotten place.
        if ((transfer_.active || transfer_.completing) && transfer_.kind == KIND_SAMPLE) cancel_transfer();
        std::fill(sample_spans_.begin(), sample_spans_.end(), Span{});
        std::fill(samples_.begin(), samples_.end(), Sample{});
        // All samples go at once, so the page map is emptied whole instead of evicting them one by
        // one.
        pages_.fill(false);
    }
    return OK;
}

u8 SoundFw::begin_song_upload(u8 tag, const u8* p) {
    const u8 slot = p[0];
    const u32 size = le24(p + 1);
    Span* span = span_of(KIND_SONG, slot);
    if (!span || size < 8) return BAD_ARGUMENT;
    // Unlike a tune, a song that is playing or queued is not stopped for an upload; the upload is
    // refused.
    if (song_queued(slot)) return BUSY;
    if (const u8 status = check_upload(size, *span)) return status;
    songs_[slot] = SongSlot{};
    return begin_upload(KIND_SONG, tag, slot, size, *span);
}

bool SoundFw::song_queued(u32 slot) const {
    if (song_.current == static_cast<i32>(slot)) return true;
    return std::any_of(song_.queue.begin(), song_.queue.end(), [&](const QueuedSong& q) { return q.slot == slot; });
}

// Mode bit 0 queues the song behind the current one, bit 1 frees its slot when it is done. With
// nothing playing, bit 0 has no effect and the song starts at once.
u8 SoundFw::play_song_command(u32 slot, u8 mode) {
    if (slot >= songs_.size() || mode > 3) return BAD_ARGUMENT;
    if (!songs_[slot].parsed) return ABSENT;
    const bool free_when_done = mode & 2;
    if ((mode & 1) && song_.state != SONG_STOPPED) {
        if (song_.queue.size() >= SONG_QUEUE) return BUSY;
        song_.queue.push_back(QueuedSong{static_cast<u16>(slot), free_when_done});
        return OK;
    }
    stop_song();
    // Stopping may have freed the slot, when it was the song playing and set to go.
    if (!songs_[slot].parsed) return ABSENT;
    return start_song(slot, free_when_done);
}

void SoundFw::song_status(std::vector<u8>& out) const {
    out = {song_.state, static_cast<u8>(song_.queue.size())};
    u32 total = 0;
    for (u32 t = 0; t < TRACKS; ++t) {
        const u32 n = tracks_[t].notes_left + queued_notes(t);
        total += n;
        append16(out, std::min<u32>(n, 0xFFFF));
    }
    u64 elapsed = 0;
    // A paused song's time stands still at the moment of the pause: started at 2,000,000 us and
    // paused at 5,500,000 us, it reports 3500 ms. A stopped one reports 0.
    if (song_.state != SONG_STOPPED) elapsed = ((song_.state == SONG_PAUSED ? song_.pause_us : now_us()) - song_.start_us) / 1000;
    append32(out, static_cast<u32>(elapsed));
    // The total is summed from the full counts, not from the capped fields above, and capped by
    // itself.
    append16(out, std::min<u32>(total, 0xFFFF));
}

}  // namespace qze::emu
