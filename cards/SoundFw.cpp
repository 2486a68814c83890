/*
 * Turns queued command bytes and the passing of samples into replies, events and 48 kHz stereo
 * sound. Bytes are gathered into commands that wait until they are due; the run loop then advances
 * the clock, carries out due commands, does millisecond work and mixes. The mixer pulls SID and
 * wave chip sound through the port, adds tones, streams and songs, and leaves 16-bit pairs in an
 * output ring for the owner to collect. Replies and events share a second ring, where room for
 * replies still owed is held back from events. Quiet stretches are not mixed sample by sample, so
 * the shortcut has to leave the same state that full samples would have left.
 */
#include "cards/SoundFw.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "cards/SoundFwBytes.h"
#include "cards/SoundFwHost.h"
#include "cards/SoundFwPort.h"

namespace qze::emu {

using soundfw::bytes32;

namespace {

// One-pole DC blocker on the SID input, as the card's own output stage has.
constexpr float HIGH_PASS = 0.997908f;
// Applied after the DC blocker, so the filter's state stays in the card's own scale.
constexpr float SID_LEVEL = 0.125f;
// Counted in values, not frames: 8192 values are 4096 stereo frames. Erasing moves everything
// behind the read position, so it is put off until this many are used up.
constexpr u64 SID_DISCARD = 8192;

// Full scale is 32767 on both sides: 0.5 gives 16383.5, rounded to 16384, and -1.0 gives -32767.
// Clipping alone reaches -32768.
std::int16_t to_sample(float x) {
    const double v = std::round(static_cast<double>(x) * 32767.0);
    // The test is negated because a comparison with NaN is false: written as v <= -32768.0 it
    // would let NaN through to the integer cast, which is undefined for it.
    if (!(v > -32768.0)) return v != v ? 0 : -32768;  // NaN never reaches the output
    if (v >= 32767.0) return 32767;
    return static_cast<std::int16_t>(v);
}

// v x gain / 255, halves rounded away from zero.
std::int16_t apply_gain(std::int16_t v, u8 gain) {
    const i32 n = i32{v} * gain;
    // Adding half the divisor rounds to nearest. With v = 1, gain 127 gives 509 / 510 = 0 and gain
    // 128 gives 511 / 510 = 1. Working on the magnitude treats both signs alike, and the largest
    // product, 2 x 32768 x 255, fits in 32 bits.
    const i32 q = (2 * std::abs(n) + 255) / 510;
    return static_cast<std::int16_t>(n < 0 ? -q : q);
}

}  // namespace

// The part both forms share. It does not reset, as the store and the tables are not there yet; the
// delegating constructors do that last.
SoundFw::SoundFw(SoundFwPort& port, SoundFwHost* host) : port_(port), host_(host) {
    volumes_.fill(255);
    banks_[0] = Bank{.valid = true, .major = 1, .minor = 1, .spare = 0, .build = 1};
}

// Without a host, events and replies go to the event ring. store_ points into owned_store_, so
// that vector must not be resized afterwards.
SoundFw::SoundFw(SoundFwPort& port, u32 units) : SoundFw(port, nullptr) {
    owned_store_.assign(u64{units} * STORE_UNIT, 0);
    store_ = owned_store_.data();
    store_length_ = owned_store_.size();
    size_tables(4, 256, 32);
    reset();
}

// The memory is borrowed and owned_store_ stays empty, so the zero fill in reset() does not touch
// the module's memory.
SoundFw::SoundFw(SoundFwPort& port, u8* memory, u64 size, SoundFwHost& host) : SoundFw(port, &host) {
    store_ = memory;
    store_length_ = size;
    size_tables(256, 4096, 1024);
    module_.size_tables(256, 4096, 1024);
    reset();
}

// A span table and its slot table share their index and must have equal sizes: clear_slots() walks
// tune_spans_ by the size of tunes_.
void SoundFw::size_tables(u32 tunes, u32 samples, u32 songs) {
    tune_spans_.assign(tunes, Span{});
    tunes_.assign(tunes, std::nullopt);
    sample_spans_.assign(samples, Span{});
    samples_.assign(samples, Sample{});
    song_spans_.assign(songs, Span{});
    songs_.assign(songs, SongSlot{});
}

// ---- Clock ----

void SoundFw::run(u64 samples) {
    while (samples != 0) {
        // Up to the next event a sample only mixes. At rest the first is made
        // in full; when it left the mix as it found it, the rest repeat it.
        const u64 next = samples_to_next_event();
        // The event falls in the last sample of the span, and plain stops one short of it. With
        // next = 48 and 100 samples asked for, 47 may be skipped over and the 48th is made by
        // tick(). As next is at least 1, next - 1 cannot wrap and the loop always moves on.
        const u64 span = std::min(samples, next);
        const u64 plain = std::min(samples, next - 1);
        u64 done = 0;
        if (plain >= 3 && !full_path_ && at_rest()) {
            const std::array<u32, 8> before = mixer_filters();
            tick();
            done = 1;
            if (mix_settled(before)) {
                repeat_sample(plain - 1);
                done = plain;
            }
        }
        for (; done < span; ++done) tick();
        samples -= span;
    }
}

// Taken as bits so that the comparison is exact: as floats, -0 would pass for 0 and a NaN would
// never equal itself. While hp_y_ still decays the bits differ, and the shortcut waits.
std::array<u32, 8> SoundFw::mixer_filters() const {
    return std::bit_cast<std::array<u32, 8>>(std::array{sid_previous_, sid_current_, hp_x_, hp_y_});
}

// Whether the sample just made would come out the same again. The two SID frames must be equal, or
// the interpolation between them would change with the phase.
bool SoundFw::mix_settled(const std::array<u32, 8>& before) const {
    if (mixer_filters() != before || sid_previous_ != sid_current_ || !at_rest() || !port_.wave_resting()) return false;
    if (port_.sid_rate() == 0) return true;
    // What the SID card made and the mixer has still to take must be the sample it holds.
    const auto held = std::bit_cast<std::array<u32, 2>>(sid_current_);
    // Compared all the way, without a branch a value, so that the loop goes a few values at a time.
    u32 differ = 0;
    // Rounded down to whole frames: with 7 values unread, 6 are compared.
    const u64 end = sid_read_ + (sid_in_.size() - sid_read_) / 2 * 2;
    for (u64 i = sid_read_; i < end; i += 2) differ |= (sid_in_[i] ^ held[0]) | (sid_in_[i + 1] ^ held[1]);
    return differ == 0;
}

// Whether a sample would do nothing but mix. Commands queued for later do not matter, as run()
// stops ahead of them. SID tunes and wave chip notes are not asked about here; mix_settled() finds
// them in the card's samples and through wave_resting().
bool SoundFw::at_rest() const {
    const u8 mod = module_.mod.state();
    return !transfer_.completing && (commands_.empty() || commands_.front().due > clock_) &&
           song_.state != SONG_PLAYING && tone_.remaining == 0 && !song_tone_.on && !streams_[0].open &&
           !streams_[1].open && mod != ModPlayer::PLAYING && !(mod == ModPlayer::ENDED && !module_.mod_reported) &&
           !(equaliser_.enabled() && equaliser_.has_state());
}

// Must follow a tick() that mix_settled() accepted: it reads back the pair that tick left in the
// output ring, in analysed_ and, when capturing, at the end of capture_.
void SoundFw::repeat_sample(u64 samples) {
    clock_ += samples;
    port_.wave_rest(samples);
    if (const u64 rate = port_.sid_rate()) {
        // Frames taken as the mixer would, each while two more stay in hand.
        const u64 phase = sid_phase_ + samples * rate;
        sid_phase_ = phase % RATE;
        const u64 held = (sid_in_.size() - sid_read_) / 2;
        // With 10 frames held and 12 due, 8 are taken. With fewer than 3 held none is, which also
        // keeps held - 2 from wrapping round.
        sid_read_ += 2 * (held >= 3 ? std::min(phase / RATE, held - 2) : 0);
        if (sid_read_ > SID_DISCARD) {
            sid_in_.erase(sid_in_.begin(), sid_in_.begin() + static_cast<std::ptrdiff_t>(sid_read_));
            sid_read_ = 0;
        }
    }
    analyser_.feed_repeated(analysed_[0], analysed_[1], samples);
    const u32 last = (output_head_ + output_count_ - 2) % OUTPUT_VALUES;
    push_output(output_[last], output_[last + 1], samples);
    if (capture_on_) {
        const std::array<std::int16_t, 2> captured = {capture_[capture_.size() - 2], capture_.back()};
        for (u64 i = 0; i < samples; ++i) capture_.insert(capture_.end(), captured.begin(), captured.end());
    }
}

// One sample. The clock moves first, so a command due at N runs in the sample numbered N, and
// mixing comes last, so what commands and the sequencer change is heard in that same sample.
void SoundFw::tick() {
    ++clock_;
    // Until the boot delay is over, commands are accepted and queued but not run.
    if (!ready_ && clock_ >= ready_deadline_) {
        ready_ = true;
        ready_status_ = true;
    }
    if (transfer_.completing) finish_transfer();
    if (ready_)
        while (run_next_command()) {
        }
    if (clock_ % SAMPLES_PER_MS == 0) housekeeping();
    if (song_.state == SONG_PLAYING) sequencer_tick();
    mix_sample();
}

// Counted from clock_, so 1 means the very next tick. At clock 100 with 48 samples to the
// millisecond it is 44, as housekeeping falls on 144. A command already due but held back is
// passed over; at_rest() keeps run() from skipping samples then.
u64 SoundFw::samples_to_next_event() const {
    u64 n = SAMPLES_PER_MS - clock_ % SAMPLES_PER_MS;
    if (!ready_ && ready_deadline_ > clock_) n = std::min(n, ready_deadline_ - clock_);
    if (transfer_.completing) n = 1;
    if (!commands_.empty() && commands_.front().due > clock_) n = std::min(n, commands_.front().due - clock_);
    return std::max<u64>(n, 1);
}

// A lower bound: nothing may be posted sooner, though the sample named may turn out to post
// nothing. Songs, modules and open streams have no known time, so they answer 1.
u64 SoundFw::samples_to_next_post() const {
    const u8 mod = module_.mod.state();
    if (song_.state == SONG_PLAYING || mod == ModPlayer::PLAYING || (mod == ModPlayer::ENDED && !module_.mod_reported) ||
        std::any_of(streams_.begin(), streams_.end(), [](const Stream& s) { return s.open; }))
        return 1;
    // A command held back past its time may run in any sample.
    if (!commands_.empty() && commands_.front().due <= clock_) return 1;
    const u64 n = samples_to_next_event();
    // A tone ends in the sample that takes its last count.
    return tone_.remaining ? std::min<u64>(n, tone_.remaining) : n;
}

// Runs after the commands of the sample that completes a millisecond and before its mixing.
void SoundFw::housekeeping() {
    install_tick();
    watch_tune();
    watch_streams();
    voice_tick();
    boot_timer();
}

// ---- Command intake and execution ----

bool SoundFw::write_command_byte(u8 byte, u32 phase) {
    // bytes_held_ counts the unfinished command as well as the queued ones. A byte that finds no
    // room is refused and not kept.
    if (bytes_held_ >= COMMAND_BYTES) {
        queue_full_ = true;
        return false;
    }
    if (++bytes_held_ == COMMAND_BYTES) queue_full_ = true;
    assembly_.push_back(byte);
    // A command is type, length, tag and then length bytes of arguments: a length of 2 makes 5
    // bytes in all. The size is tested first because assembly_[1] is not there before the second
    // byte.
    if (assembly_.size() < 3 || assembly_.size() != assembly_[1] + 3u) return true;

    const u8 length = assembly_[1];
    const int expected = command_length(assembly_[0]);
    // A badly framed command is queued all the same, so its error reply comes in its turn. An
    // expected length of 0 or more must match; negative values other than -2 leave the length
    // open.
    u8 framing = OK;
    if (expected == -2)
        framing = NO_COMMAND;
    else if ((expected >= 0 && expected != length) || length > 253)
        framing = BAD_ARGUMENT;
    last_framing_ = framing;
    // The firmware sees a command 20 us after its last byte, never in the sample it arrived in.
    const u64 delay = (u64{COMMAND_LATENCY_US} * RATE + phase + 999'999) / 1'000'000;
    // The delay is rounded up to whole samples. 20 us are 0.96 of a sample, so a last byte at
    // phase 40,000 (millionths) waits 1 sample and one at 40,001 waits 2.
    commands_.push_back(Command{std::move(assembly_), clock_ + std::max<u64>(delay, 1), framing});
    assembly_ = {};
    return true;
}

// Erasing from the deque invalidates iterators, so callers must not go on with theirs. queue_room_
// is raised only when the queue had been full.
SoundFw::Command SoundFw::take_command(std::deque<Command>::iterator it) {
    Command command = std::move(*it);
    commands_.erase(it);
    bytes_held_ -= command.bytes.size();
    if (queue_full_) {
        queue_full_ = false;
        queue_room_ = true;
    }
    return command;
}

// Runs at most one command and tells whether it did; false ends tick()'s loop for this sample. A
// command whose reply might not fit stays queued until the host has read enough events.
bool SoundFw::run_next_command() {
    if (commands_.empty() || commands_.front().due > clock_) return false;
    const u8 type = commands_.front().bytes[0];
    const u32 room = EVENT_QUEUE - event_count_;
    if (room < reply_size(type)) return false;

    if (commands_.front().framing == OK) {
        const Span* target = command_target(commands_.front());
        if (target && target->pending) {
            // Only an abort may pass a command that waits for its upload.
            constexpr u8 ABORT = 15;
            if (room < reply_size(ABORT)) return false;
            for (auto it = commands_.begin(); it != commands_.end(); ++it) {
                // The first abort that is due and well framed is taken, from wherever it stands in
                // the queue; the waiting command keeps its place at the front.
                if (it->bytes[0] != ABORT || it->due > clock_ || it->framing != OK) continue;
                const Command abort = take_command(it);
                reply_budget_ = reply_size(ABORT);
                execute(abort.bytes);
                reply_budget_ = 0;
                return true;
            }
            return false;
        }
    }

    // Taken off the queue before it runs, so that its reply is reserved once, by reply_budget_,
    // and not again by queued_reply_bytes().
    const Command command = take_command(commands_.begin());
    reply_budget_ = reply_size(type);
    if (command.framing != OK)
        reply(command.bytes[2], command.framing, {});
    else
        execute(command.bytes);
    reply_budget_ = 0;
    return true;
}

// The place in the store a command needs complete before it may run; null when it has nothing to
// wait for. Arguments that were not sent read as 0.
const SoundFw::Span* SoundFw::command_target(const Command& command) const {
    const std::vector<u8>& b = command.bytes;
    auto p = [&](u32 i) -> u8 { return 3 + i < b.size() ? b[3 + i] : 0; };
    switch (b[0]) {
    case 8: return span_of(p(0), p(1));
    case 33:
    case 38: return span_of(KIND_TUNE, p(0));
    case 51: {
        if (batch_span_.pending) return &batch_span_;
        const i32 sample = instrument_sample(p(0));
        return sample >= 0 ? &sample_spans_[sample] : nullptr;
    }
    case 65: return span_of(KIND_SONG, p(0));
    default: return nullptr;
    }
}

// ---- Events and replies ----

void SoundFw::push_event_bytes(std::span<const u8> bytes) {
    // Does not look for room: callers must have checked, or the oldest unread bytes would be
    // overwritten.
    for (u8 b : bytes) {
        events_[(event_head_ + event_count_) % EVENT_QUEUE] = b;
        ++event_count_;
    }
}

u64 SoundFw::queued_reply_bytes() const {
    u64 total = 0;
    for (const Command& c : commands_) total += reply_size(c.bytes[0]);
    return total;
}

void SoundFw::post_event(u8 type, u8 tag, std::span<const u8> payload) {
    // With a host, neither the mask nor the ring applies.
    if (host_) {
        module_event(type, tag, payload);
        return;
    }
    // The type's upper four bits choose the mask bit: type 35 is in group 2. Groups from 8 up have
    // no bit and are not posted.
    if (type / 16 >= 8 || !((event_mask_ >> (type / 16)) & 1)) return;
    // Room the running command's reply and every queued command's reply may still need is kept free.
    const u64 needed = payload.size() + 7 + reply_budget_ + queued_reply_bytes();
    if (EVENT_QUEUE - event_count_ < needed) {
        ++dropped_;
        return;
    }
    const auto time = bytes32(static_cast<u32>(clock_ / SAMPLES_PER_MS));
    // The length byte covers the tag, four time bytes and the payload, so a payload may have at
    // most 250 bytes. The time is in milliseconds and wraps at 32 bits.
    const u8 head[7] = {type, static_cast<u8>(payload.size() + 5), tag, time[0], time[1], time[2], time[3]};
    push_event_bytes(head);
    push_event_bytes(payload);
}

// While capture is on, the reply is kept for the caller and the ring is left alone.
void SoundFw::reply(u8 tag, u8 status, std::span<const u8> payload) {
    if (capture_reply_) {
        captured_status_ = status;
        captured_reply_.assign(payload.begin(), payload.end());
        return;
    }
    if (EVENT_QUEUE - event_count_ < payload.size() + 4) return;
    // Released once the reply is certain to go in, so events the same command posts later do not
    // reserve room for it again.
    reply_budget_ = 0;
    const u8 head[4] = {1, static_cast<u8>(payload.size() + 2), tag, status};
    push_event_bytes(head);
    push_event_bytes(payload);
}

// Starting from OK and no bytes means a command that sends no reply reads as a success. Switching
// off keeps what was captured.
void SoundFw::set_reply_capture(bool on) {
    capture_reply_ = on;
    if (on) {
        captured_status_ = OK;
        captured_reply_.clear();
    }
}

// An empty queue reads as 0, which a real byte may be too.
u8 SoundFw::read_event_byte() {
    if (event_count_ == 0) return 0;
    const u8 b = events_[event_head_];
    event_head_ = (event_head_ + 1) % EVENT_QUEUE;
    --event_count_;
    return b;
}

// ---- Mixer ----

double SoundFw::square(double& phase, double step) {
    // A square wave with its two edges smoothed by polynomial band-limited steps.
    auto correction = [step](double t) {
        // Covers the sample just after an edge, and the next branch the one just before. At t = 0
        // the correction is -1, which puts the rising edge at 1 - 1 = 0, halfway. With step 0
        // neither branch is taken, so nothing is divided by zero.
        if (t < step) {
            const double u = t / step;
            return 2 * u - u * u - 1;
        }
        if (t > 1 - step) {
            const double u = (t - 1) / step;
            return u * u + 2 * u + 1;
        }
        return 0.0;
    };
    const double p = phase;
    // Shifted by half a period, so the falling edge at 0.5 lands on 0 and the same correction
    // serves it with its sign turned.
    double half = p + 0.5;
    half -= std::floor(half);
    const double value = (p < 0.5 ? 1.0 : -1.0) + correction(p) - correction(half);
    phase = p + step;
    phase -= std::floor(phase);
    return value;
}

void SoundFw::start_tone(u32 hz, u32 ms, u8 volume) {
    // A tone that is cut off still gets its end event, posted before tone_tag changes to the new
    // tone's.
    if (tone_.remaining) post_event(EV_TONE_ENDED, 0, {});
    module_.tone_tag = module_.pending_tone_tag;
    tone_.phase = 0;
    tone_.step = hz / static_cast<double>(RATE);
    // Volume 0 stands for 128, an amplitude of about 0.125.
    tone_.amplitude = static_cast<float>((volume ? volume : 128) / 255.0 * 0.25);
    tone_.remaining = u64{ms} * SAMPLES_PER_MS;
    // A tone of no length never reaches the countdown in mix_sample(), so its end is posted here.
    if (ms == 0) post_event(EV_TONE_ENDED, 0, {});
}

void SoundFw::mix_sid(std::array<float, 2>& out) {
    const u32 rate = port_.sid_rate();
    if (rate == 0) {
        out = {0, 0};
        return;
    }
    port_.render_sid(sid_in_);
    sid_phase_ += rate;
    while (sid_phase_ >= RATE) {
        sid_phase_ -= RATE;
        // When too few frames are in hand, sid_current_ stays as it is and both ends become equal:
        // the last frame is held instead of dropping to zero.
        sid_previous_ = sid_current_;
        // Two frames stay in hand so the card's output may arrive in chunks.
        if (sid_in_.size() - sid_read_ >= 6) {
            sid_current_ = {std::bit_cast<float>(sid_in_[sid_read_]),
                            std::bit_cast<float>(sid_in_[sid_read_ + 1])};
            sid_read_ += 2;
        }
    }
    if (sid_read_ > SID_DISCARD) {
        sid_in_.erase(sid_in_.begin(), sid_in_.begin() + static_cast<std::ptrdiff_t>(sid_read_));
        sid_read_ = 0;
    }
    const float t = static_cast<float>(sid_phase_) / static_cast<float>(RATE);
    for (u32 c = 0; c < 2; ++c) {
        const float x = sid_previous_[c] + (sid_current_[c] - sid_previous_[c]) * t;
        // A steady input adds nothing, as x - hp_x_ is 0, and the output decays towards silence.
        const float y = HIGH_PASS * hp_y_[c] + (x - hp_x_[c]);
        hp_x_[c] = x;
        hp_y_[c] = y;
        out[c] = y * SID_LEVEL;
    }
}

// Sound is gathered by bus: 0 SID tune, 1 song, 2 notes, 3 streams, 4 tone, 5 module. Volumes 0 to
// 4 belong to the buses of the same number.
void SoundFw::mix_sample() {
    std::array<std::array<float, 2>, BUSES> bus{};
    auto level = [this](u32 v) { return static_cast<float>(volumes_[v]) / 255.0f; };

    std::array<float, 2> sid;
    mix_sid(sid);

    float tune_gain = level(0);
    const TunePlayer& t = player_;
    if (t.fade_ms && t.duration_ms && t.state != TUNE_IDLE && t.state != TUNE_FINISHED &&
        u64{t.ms_played} + t.fade_ms > t.duration_ms) {
        // With a duration of 10,000 ms, a fade of 2,000 and 9,000 played, 1,000 are left and the
        // gain is halved. Past the end it stays at 0 and does not turn negative.
        const i64 left = std::max<i64>(i64{t.duration_ms} - i64{t.ms_played}, 0);
        tune_gain *= static_cast<float>(left) / static_cast<float>(t.fade_ms);
    }
    // A tune on both chips keeps one on each side. Otherwise a chip is heard on both sides.
    if (t.chips == 3) {
        bus[0][0] += sid[0] * tune_gain;
        bus[0][1] += sid[1] * tune_gain;
    } else {
        for (u32 chip = 0; chip < 2; ++chip) {
            u32 b = 0;
            float g = tune_gain;
            // A chip the tune does not use goes to the song bus if any of its three voices is held
            // by a song, else to the notes. Voices 0 to 2 are on chip 0, 3 to 5 on chip 1.
            if (!((t.chips >> chip) & 1)) {
                const bool song = voices_[3 * chip].state == VOICE_HELD ||
                                  voices_[3 * chip + 1].state == VOICE_HELD ||
                                  voices_[3 * chip + 2].state == VOICE_HELD;
                b = song ? 1 : 2;
                g = level(b);
            }
            bus[b][0] += sid[chip] * g;
            bus[b][1] += sid[chip] * g;
        }
    }

    std::array<std::int16_t, 4> wave{};
    port_.wave_sample(wave);
    const float notes = 0.5f / 32768.0f * level(2);
    const float songs = 0.5f / 32768.0f * level(1);
    bus[2][0] += wave[0] * notes;
    bus[2][1] += wave[1] * notes;
    bus[1][0] += wave[2] * songs;
    bus[1][1] += wave[3] * songs;

    if (tone_.remaining) {
        const float s = static_cast<float>(square(tone_.phase, tone_.step)) * tone_.amplitude * level(4);
        bus[4][0] += s;
        bus[4][1] += s;
        if (--tone_.remaining == 0) post_event(EV_TONE_ENDED, 0, {});
    }
    if (streams_[0].open || streams_[1].open) {
        // A stream chained to the other may play both in one sample; neither plays twice.
        std::array<float, 2> pair{};
        // stream_sample() returns the index of a stream it has played: if stream 0 gives back 1,
        // stream 1 is not asked again in this sample.
        bool played[STREAMS] = {};
        for (u32 s = 0; s < STREAMS; ++s) {
            if (played[s]) continue;
            played[s] = true;
            played[stream_sample(s, pair)] = true;
        }
        const float g = level(3) * 0.5f;
        bus[3][0] += pair[0] * g;
        bus[3][1] += pair[1] * g;
    }
    if (song_tone_.on) {
        const float s =
            static_cast<float>(square(song_tone_.phase, song_tone_.step)) * song_tone_.amplitude * level(1);
        bus[1][0] += s;
        bus[1][1] += s;
    }
    const u8 mod = module_.mod.state();
    if (mod == ModPlayer::PLAYING || (mod == ModPlayer::ENDED && !module_.mod_reported)) mix_mod(bus[5]);

    float sum[2] = {0, 0};
    for (const auto& b : bus) {
        sum[0] += b[0];
        sum[1] += b[1];
    }
    // The equaliser and the analyser see the clipped 16-bit mix before the left and right gains,
    // so those gains do not alter what is analysed.
    std::int16_t left = to_sample(sum[0]);
    std::int16_t right = to_sample(sum[1]);
    equaliser_.process(left, right);
    analyser_.feed(left, right);
    analysed_ = {left, right};
    if (gain_left_ != 255) left = apply_gain(left, gain_left_);
    if (gain_right_ != 255) right = apply_gain(right, gain_right_);

    if (capture_on_) {
        // A single bus is captured as it stands before the equaliser and the gains; any other
        // source number captures the finished output.
        if (capture_source_ < BUSES) {
            capture_.push_back(to_sample(bus[capture_source_][0]));
            capture_.push_back(to_sample(bus[capture_source_][1]));
        } else {
            capture_.push_back(left);
            capture_.push_back(right);
        }
    }
    push_output(left, right);
}

void SoundFw::push_output(std::int16_t left, std::int16_t right, u64 pairs) {
    if (pairs == 1 && output_count_ + 2 <= OUTPUT_VALUES) {
        // A mixed sample: one pair, and room for it (the ring's size is even).
        const u32 at = (output_head_ + output_count_) % OUTPUT_VALUES;
        output_[at] = left;
        output_[at + 1] = right;
        output_count_ += 2;
        return;
    }
    // A host that does not read hears the most recent second.
    const u32 values = static_cast<u32>(2 * std::min<u64>(pairs, OUTPUT_VALUES / 2));
    if (output_count_ + values > OUTPUT_VALUES) {
        // The oldest values give way: with room for 10 and 16 to add, 6 are dropped. Counts stay
        // even, so left and right never change places.
        const u32 drop = output_count_ + values - OUTPUT_VALUES;
        output_head_ = (output_head_ + drop) % OUTPUT_VALUES;
        output_count_ -= drop;
    }
    // Up to the ring's end, then on from its start.
    const u32 at = (output_head_ + output_count_) % OUTPUT_VALUES;
    const u32 first = std::min(values, OUTPUT_VALUES - at);
    const std::int16_t pair[2] = {left, right};
    u32 word;
    std::memcpy(&word, pair, sizeof word);
    auto fill = [this, word, left, right](u32 from, u32 to) {
        // Silence, and any pair of equal values, fills as one value.
        if (left == 0 && right == 0)
            std::memset(output_.data() + from, 0, (to - from) * sizeof(std::int16_t));
        else if (left == right)
            std::fill(output_.begin() + from, output_.begin() + to, left);
        else
            for (u32 i = from; i < to; i += 2) std::memcpy(&output_[i], &word, sizeof word);
    };
    // If nothing wraps, first equals values and the second fill covers no values.
    fill(at, at + first);
    fill(0, values - first);
    output_count_ += values;
}

// Appends to out, oldest pair first, and does not clear it. The ring is empty afterwards.
void SoundFw::take_output(std::vector<std::int16_t>& out) {
    const u32 first = std::min(output_count_, OUTPUT_VALUES - output_head_);
    out.insert(out.end(), output_.begin() + output_head_, output_.begin() + output_head_ + first);
    out.insert(out.end(), output_.begin(), output_.begin() + (output_count_ - first));
    output_head_ = 0;
    output_count_ = 0;
}

// ---- Resets ----

void SoundFw::reset() {
    // The slots go before the store is zeroed, so no stream or transfer is still using it. clock_
    // runs on through a reset, so the boot deadline is set relative to it.
    soft_reset();
    clear_slots();
    std::fill(owned_store_.begin(), owned_store_.end(), u8{0});
    ready_ = false;
    ready_status_ = false;
    ready_deadline_ = clock_ + u64{BOOT_DELAY_MS} * SAMPLES_PER_MS;
    running_bank_ = boot_bank_;
    install_ = {};
}

// Leaves the store, the slots and the ready state alone; an unfinished command is thrown away with
// the queued ones.
void SoundFw::soft_reset() {
    reset_mixer();
    cancel_transfer();
    bytes_held_ = 0;
    commands_.clear();
    assembly_.clear();
    event_head_ = 0;
    event_count_ = 0;
    upload_done_ = false;
    queue_room_ = false;
    queue_full_ = false;
    last_framing_ = 0;
    dropped_ = 0;
    reply_budget_ = 0;
    event_mask_ = 255;
    stop_all();
}

void SoundFw::reset_mixer() {
    volumes_.fill(255);
    module_.mod_volume = 255;
    gain_left_ = 255;
    gain_right_ = 255;
    eq_gains_.fill(0);
    eq_on_ = false;
    equaliser_.design(eq_gains_, eq_on_, RATE);
    equaliser_.clear();
    analyser_.clear();
    tone_ = {};
    song_tone_ = {};
    boot_ = {};
}

// The tone is cleared without an end event, unlike in start_tone(). The port is silenced last,
// after the players have let go of its voices.
void SoundFw::stop_all() {
    stop_sid_tune();
    for (u32 s = 0; s < STREAMS; ++s)
        if (streams_[s].open) restart_stream(s, true);
    tone_ = {};
    boot_ = {};
    stop_song();
    for (u32 v = 0; v < VOICES; ++v) release_voice(v, false);
    port_.silence();
}

void SoundFw::clear_slots() {
    // Nothing may go on writing into a place that is being forgotten.
    cancel_transfer();
    // The streams' rings are forgotten with everything else: the store is the program's again.
    for (u32 s = 0; s < STREAMS; ++s) close_stream(s);
    // Songs are forgotten while their spans still stand; those are cleared further down.
    for (u32 i = 0; i < songs_.size(); ++i) forget_song(i);
    for (u32 i = 0; i < tunes_.size(); ++i) {
        tune_spans_[i] = {};
        tunes_[i].reset();
    }
    std::fill(sample_spans_.begin(), sample_spans_.end(), Span{});
    std::fill(samples_.begin(), samples_.end(), Sample{});
    std::fill(song_spans_.begin(), song_spans_.end(), Span{});
    instruments_.fill(Instrument{});
    batch_span_ = {};
    blob_span_ = {};
    pages_.fill(false);
}

}  // namespace qze::emu
