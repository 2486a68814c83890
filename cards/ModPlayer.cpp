/*
 * Parses four-channel MOD modules and plays them one output sample at a time. mod_parse checks the
 * file and fills a ModSummary with offsets into its bytes; start takes that summary and the same
 * bytes, which are not copied and must outlive playback. Each render mixes the channels, then adds
 * the tempo to an accumulator that decides when tick runs. A row's first tick reads its notes
 * through read_row, and later ticks, or repeats of a delayed row, only run tick_effects. Row
 * effects leave jump, break, loop and delay requests in shared fields, which tick and next_row act
 * on once the row's ticks are over.
 */
#include "cards/ModPlayer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qze::emu {

namespace {

constexpr u32 TITLE = 20;
constexpr u32 RECORD = 30;
constexpr u32 TAG_AT = 1080;
constexpr u32 PATTERN = 1024;
constexpr u32 ROW_BYTES = 16;
// At tempo 125 a tick lasts 120000 / 125 = 960 samples.
constexpr u32 TICK = 120'000;  // accumulator units per tick; tempo units are added per sample

// Periods are indexed by finetune + 8, then by note. The sine holds only the positive half wave;
// waveform negates it for the other half.
struct Tables {
    std::array<std::array<u16, ModPlayer::NOTES>, ModPlayer::FINETUNES> periods{};
    std::array<u8, 32> sine{};
};

// Built once, on the first call, and only read afterwards.
const Tables& tables() {
    static const Tables t = [] {
        Tables t;
        for (u32 f = 0; f < ModPlayer::FINETUNES; ++f)
            for (u32 n = 0; n < ModPlayer::NOTES; ++n) {
                // Finetune is in eighths of a semitone, so row 8 is the untuned one. There note 0
                // has period 856 and note 12, an octave up, has 428. A higher finetune gives a
                // smaller period and so a higher pitch.
                const double finetune = static_cast<double>(static_cast<int>(f) - 8) / 8.0;
                t.periods[f][n] = static_cast<u16>(std::lround(856.0 * std::exp2(-(n + finetune) / 12.0)));
            }
        for (u32 i = 0; i < t.sine.size(); ++i)
            t.sine[i] = static_cast<u8>(std::lround(std::sin(i * 3.14159265358979323846 / 32.0) * 255.0));
        return t;
    }();
    return t;
}

// The finetune must be -8 to 7, as signed_nibble yields; it is not checked here.
const std::array<u16, ModPlayer::NOTES>& period_row(std::int8_t finetune) { return tables().periods[finetune + 8]; }

// The note of a row whose period lies nearest; ties keep the lower note.
u32 nearest_note(const std::array<u16, ModPlayer::NOTES>& row, u16 period) {
    u32 best = 0;
    int distance = std::abs(int{row[0]} - period);
    for (u32 n = 1; n < row.size(); ++n) {
        const int d = std::abs(int{row[n]} - period);
        if (d < distance) {
            distance = d;
            best = n;
        }
    }
    return best;
}

// Reads the low four bits as two's complement: 7 stays 7, 8 becomes -8 and 15 becomes -1.
std::int8_t signed_nibble(u8 v) { return static_cast<std::int8_t>((v & 0x0F) >= 8 ? (v & 0x0F) - 16 : (v & 0x0F)); }
u16 be16(const u8* p) { return static_cast<u16>(p[0] << 8 | p[1]); }
bool digit(u8 c) { return c >= '0' && c <= '9'; }

// Tags of modules with more than four channels.
bool wide_tag(const u8* t) {
    for (const char* wide : {"FLT8", "OKTA", "CD81"})
        if (std::memcmp(t, wide, 4) == 0) return true;
    // This also matches 4CHN, so mod_parse has to try four_channel_tag first.
    if (digit(t[0]) && std::memcmp(t + 1, "CHN", 3) == 0) return true;
    if (digit(t[0]) && digit(t[1]) && t[2] == 'C' && (t[3] == 'H' || t[3] == 'N')) return true;
    return std::memcmp(t, "TDZ", 3) == 0 && digit(t[3]);
}

bool four_channel_tag(const u8* t) {
    for (const char* tag : {"M.K.", "M!K!", "FLT4", "4CHN"})
        if (std::memcmp(t, tag, 4) == 0) return true;
    return false;
}

}  // namespace

// Tells the two layouts apart by the tag alone: a known four-channel tag means 31 instruments, and
// no known tag means 15. On failure it sets `error` and returns nothing.
std::optional<ModSummary> mod_parse(std::span<const u8> b, std::string& error) {
    ModSummary s;
    u32 count = 15;
    s.pattern_offset = 600;
    // The tag is read only if all four of its bytes exist. A shorter file can still be the
    // 15-instrument kind, whose header ends at byte 600.
    if (b.size() > TAG_AT + 3) {
        const u8* tag = &b[TAG_AT];
        if (four_channel_tag(tag)) {
            count = 31;
            s.pattern_offset = TAG_AT + 4;
            std::memcpy(s.tag.data(), tag, 4);
        } else if (wide_tag(tag)) {
            error = "a MOD module of more than four channels";
            return std::nullopt;
        }
    } else if (b.size() < 600) {
        error = "too short for a MOD module";
        return std::nullopt;
    }
    s.instruments = static_cast<u8>(count);
    std::memcpy(s.title.data(), b.data(), TITLE);

    // With 31 instruments this is 20 + 930 = 950, and the 128 orders from 952 end just before the
    // tag at 1080. With 15 it is 470, and the orders end at 599. The size checks above thus cover
    // every header read below.
    const u32 song = TITLE + RECORD * count;
    s.song_length = b[song];
    if (s.song_length < 1 || s.song_length > ModSummary::ORDERS) {
        error = "the song length must be 1 to 128";
        return std::nullopt;
    }
    // A restart position outside the song falls back to the beginning.
    s.restart = b[song + 1] < s.song_length ? b[song + 1] : 0;
    u32 largest = 0;
    // All 128 entries count, even those past the song length, since the highest pattern named
    // anywhere fixes where the sample data begins.
    for (u32 i = 0; i < ModSummary::ORDERS; ++i) {
        s.orders[i] = b[song + 2 + i];
        if (s.orders[i] >= ModSummary::ORDERS) {
            error = "an order entry names pattern 128 or above";
            return std::nullopt;
        }
        largest = std::max<u32>(largest, s.orders[i]);
    }
    s.patterns = static_cast<u8>(largest + 1);
    u64 running = s.pattern_offset + u64{PATTERN} * s.patterns;
    // Together with the order check this keeps every pattern read in bounds, which read_row and
    // note_byte rely on without testing the file size again.
    if (running > b.size()) {
        error = "the file ends inside the patterns";
        return std::nullopt;
    }

    for (u32 i = 0; i < count; ++i) {
        const u8* r = &b[TITLE + RECORD * i];
        // Without a tag, a volume above 64 rejects the file; in a tagged module it is merely
        // lowered to 64.
        if (count == 15 && r[25] > 64) {
            error = "an instrument's volume is above 64";
            return std::nullopt;
        }
        ModInstrument& in = s.instrument[i];
        in.volume = std::min<u8>(r[25], 64);
        in.finetune = signed_nibble(r[24]);
        in.offset = static_cast<u32>(running);
        // Lengths are stored in 16-bit words, hence the doubling.
        const u32 declared = u32{be16(r + 22)} * 2;
        // The inner min keeps the subtraction from wrapping when an earlier sample already ran
        // past the end of the file. Such a sample gets length 0, and a partly present one is cut
        // to what is there.
        const u64 left = b.size() - std::min<u64>(running, b.size());
        in.length = static_cast<u32>(std::min<u64>(declared, left));
        const u32 loop_words = be16(r + 28);
        // The loop start is in words with 31 instruments but in bytes with 15; the loop length is
        // in words in both.
        const u32 start = count == 31 ? u32{be16(r + 26)} * 2 : be16(r + 26);
        if (loop_words > 1 && start < in.length) {
            in.loop_start = start;
            // A loop running past the sample is shortened: length 1000, start 900 and 100 loop
            // words give 100 bytes, not 200. If two bytes or fewer remain, the sample does not
            // loop.
            in.loop_length = std::min(in.length - start, loop_words * 2);
            if (in.loop_length <= 2) in.loop_start = in.loop_length = 0;
        }
        // Advances by the declared length, not the shortened one, so that later offsets follow the
        // header.
        running += declared;
    }
    return s;
}

// ---- Player ----

ModPlayer::ModPlayer() { tables(); }

u16 ModPlayer::period(u32 note, i32 finetune) {
    return tables().periods[std::clamp(finetune, -8, 7) + 8][std::min(note, NOTES - 1)];
}

// Sample bytes to advance per output sample, as 32.32 fixed point. Period 0 gives step 0, which
// avoids the division and which render treats as silent.
u64 ModPlayer::step(u16 period) const {
    if (period == 0) return 0;
    const u64 clock = options_ & NTSC ? NTSC_CLOCK : PAL_CLOCK;
    return (clock << 32) / (u64{period} * RATE);
}

// One raw byte of the current row's cell for a channel, or 0 when no module is set or an index is
// out of range.
u8 ModPlayer::note_byte(u32 channel, u32 byte) const {
    if (!bytes_ || channel >= CHANNELS || byte >= 4) return 0;
    const u64 at = summary_.pattern_offset + u64{PATTERN} * summary_.orders[position_] + ROW_BYTES * row_ +
                   4 * channel + byte;
    return bytes_[at];
}

void ModPlayer::start(const ModSummary& summary, const u8* bytes, u8 position, u8 options, u8 separation) {
    summary_ = summary;
    bytes_ = bytes;
    channels_ = {};
    options_ = options;
    // Maps 0-255 to 0-0.5, the share of the opposite side mixed into each output: 0 keeps the
    // sides apart, 255 makes both the same.
    separation_ = static_cast<float>(separation) / 510.0f;
    position_ = position < summary_.song_length ? position : 0;
    row_ = 0;
    tick_ = 0;
    speed_ = 6;
    tempo_ = 125;
    accumulator_ = 0;
    pattern_delay_ = 0;
    in_delay_ = false;
    jump_ = break_ = loop_ = false;
    jump_position_ = break_row_ = loop_row_ = 0;
    next_row_ = false;
    position_changed_ = false;
    visited_ = {};
    seed_ = 0x1234567;
    state_ = PLAYING;
    // Set before tick, which may add SONG_ENDED if the very first row stops the song.
    events_ = POSITION_CHANGED;
    // Reads the first row at once, so its notes sound from the first rendered sample. next_row_ is
    // still false, so the row is not stepped past.
    tick();
}

void ModPlayer::stop(bool ended) {
    state_ = ended ? ENDED : STOPPED;
    for (Channel& ch : channels_) ch.active = false;
}

void ModPlayer::end_song() {
    stop(true);
    events_ |= SONG_ENDED;
}

// Adds one stereo sample to `out`, which keeps what it already held, and returns the events raised
// since they were last collected.
u32 ModPlayer::render(std::array<float, 2>& out) {
    if (state_ != PLAYING) {
        // When not playing, the end of the song is reported once and `out` is left alone; other
        // events stay pending.
        const u32 ended = events_ & SONG_ENDED;
        events_ &= ~SONG_ENDED;
        return ended;
    }
    float sum[2] = {0, 0};
    for (u32 c = 0; c < CHANNELS; ++c) {
        Channel& ch = channels_[c];
        if (!ch.active || ch.step == 0) continue;
        // Uses the sample that was started, not ch.instrument, which a row may have changed
        // without a note.
        const ModInstrument& in = summary_.instrument[ch.sample - 1];
        const u32 end = in.end();
        u64 whole = ch.position >> 32;
        if (whole >= end) {
            if (!in.looping()) {
                ch.active = false;
                continue;
            }
            // The step may pass a short loop more than once a sample.
            const u64 back = (whole - in.loop_start) / in.loop_length * in.loop_length;
            // Removes whole loop lengths only, which keeps the fraction and the phase. With loop
            // start 100 and length 4, position 110 goes back by 8 to 102.
            ch.position -= back << 32;
            whole -= back;
        }
        const std::int8_t* data = reinterpret_cast<const std::int8_t*>(bytes_ + in.offset);
        float value = data[whole];
        if (options_ & INTERPOLATE) {
            // Past the last byte the neighbour is the loop start, or silence for a sample that
            // plays once.
            const float next = whole + 1 < end ? data[whole + 1] : in.looping() ? data[in.loop_start] : 0;
            value += (next - value) * static_cast<float>(static_cast<u32>(ch.position)) * (1.0f / 4294967296.0f);
        }
        // Channels 0 and 3 go left, 1 and 2 right. The scale brings an 8-bit sample at volume 64
        // to about ±1, so two channels on one side can reach ±2.
        sum[c == 0 || c == 3 ? 0 : 1] += value * static_cast<float>(ch.out_volume) * (1.0f / (128.0f * 64.0f));
        ch.position += ch.step;
    }
    const float s = separation_;
    out[0] += (1 - s) * sum[0] + s * sum[1];
    out[1] += (1 - s) * sum[1] + s * sum[0];

    accumulator_ += tempo_;
    if (accumulator_ >= TICK) {
        // Carrying the remainder keeps the average tick length right for tempos that do not divide
        // TICK evenly.
        accumulator_ -= TICK;
        tick();
    }
    const u32 events = events_;
    events_ = 0;
    return events;
}

// ---- Rows and ticks ----

void ModPlayer::tick() {
    if (tick_ == 0 && next_row_) {
        next_row_ = false;
        // A delayed row repeats without its notes being read again. EE2 at speed 6 lasts 18 ticks,
        // and any jump requested on the row waits until they are over.
        if (pattern_delay_ > 0) {
            --pattern_delay_;
            in_delay_ = true;
        } else {
            in_delay_ = false;
            if (!next_row()) {
                end_song();
                return;
            }
        }
    }
    // During a repeat even tick 0 runs the tick effects.
    if (in_delay_ || tick_ > 0) {
        tick_effects();
    } else {
        if (position_changed_) {
            position_changed_ = false;
            events_ |= POSITION_CHANGED;
        }
        read_row();
    }
    // The state is tested again because read_row may just have ended the song.
    if (state_ == PLAYING && ++tick_ >= speed_) {
        tick_ = 0;
        next_row_ = true;
    }
}

// False when the song ends.
bool ModPlayer::next_row() {
    u32 position = position_;
    u32 row = row_;
    const bool jumped = jump_;
    if (jump_) {
        position = jump_position_;
        // A jump and a break on one row combine: B05 with D10 goes to position 5, row 10.
        row = break_ ? break_row_ : 0;
    } else if (break_) {
        position = position_ + 1u;
        row = break_row_;
    } else if (loop_) {
        row = loop_row_;
    } else if (++row >= ROWS) {
        ++position;
        row = 0;
    }
    jump_ = break_ = loop_ = false;
    // A jump to its own position is a jump back like any other.
    if (position == position_ && !jumped) {
        // Pattern loops and plain row steps leave here, before the visited test, so repeating a
        // loop does not end the song.
        row_ = static_cast<u8>(row);
        return true;
    }
    if (position >= summary_.song_length) {
        if (!(options_ & LOOP)) return false;
        position = summary_.restart;
    }
    // Without looping, a jump back ends the song instead of playing forever.
    if (!(options_ & LOOP) && visited(position, row)) return false;
    position_changed_ = true;
    position_ = static_cast<u8>(position);
    row_ = static_cast<u8>(row);
    return true;
}

void ModPlayer::read_row() {
    // Marked as the row is played, so that next_row can recognise a later return to it.
    visited_[position_] |= u64{1} << row_;
    const u8* notes = bytes_ + summary_.pattern_offset + u64{PATTERN} * summary_.orders[position_] + ROW_BYTES * row_;
    for (u32 c = 0; c < CHANNELS; ++c) {
        Channel& ch = channels_[c];
        const u8* n = notes + 4 * c;
        // The instrument number is split over two bytes. The cell 11 AC 2C 10 holds instrument
        // 0x12, period 0x1AC (428), effect C and parameter 0x10.
        const u8 instrument = static_cast<u8>((n[0] & 0xF0) | n[2] >> 4);
        u16 period = static_cast<u16>((n[0] & 0x0F) << 8 | n[1]);
        ch.effect = n[2] & 0x0F;
        ch.param = n[3];
        const u8 x = ch.param >> 4, y = ch.param & 0x0F;
        ch.delay_tick = 0;

        // Without a note the new instrument only sets volume and finetune; the
        // sample that sounds plays on.
        if (instrument >= 1 && instrument <= summary_.instruments) {
            const ModInstrument& in = summary_.instrument[instrument - 1];
            ch.instrument = instrument;
            ch.volume = in.volume;
            ch.finetune = in.finetune;
        }
        // Done before the note is tuned, so that E5x overrides the instrument's finetune on its
        // own row.
        if (ch.effect == 0xE && x == 0x5) ch.finetune = signed_nibble(y);
        // 900 reuses the channel's last non-zero offset.
        if (ch.effect == 0x9 && ch.param) ch.offset_param = ch.param;

        if (period) {
            const u32 note = nearest_note(period_row(0), period);
            // A period within 2 of an untuned note is replaced by that note at the channel's
            // finetune: 428 with finetune 1 becomes 425. Any other period is played as written.
            if (std::abs(int{period_row(0)[note]} - period) <= 2) period = period_row(ch.finetune)[note];
            if (ch.effect == 0x3 || ch.effect == 0x5) {
                // With tone portamento the note only sets the target; the sounding sample is not
                // restarted.
                ch.target = period;
            } else if (ch.effect == 0xE && x == 0xD && y > 0) {
                ch.delayed_period = period;
                // tick_effects starts the note when this tick comes. If the delay is not below the
                // speed, the tick never comes and the note is not heard.
                ch.delay_tick = y;
            } else {
                ch.period = period;
                start_note(ch, ch.effect == 0x9 ? u32{ch.offset_param} * 256 : 0);
            }
        }

        // Runs after the instrument is applied, so that a volume set on the row wins over the
        // instrument's own.
        row_effects(ch);
        // Carrying on would let the remaining channels start notes after the song has ended.
        if (state_ != PLAYING) return;  // F00
        ch.out_volume = ch.volume;
        if (ch.active) apply_period(ch, ch.period);
    }
}

void ModPlayer::row_effects(Channel& ch) {
    const u8 p = ch.param, x = p >> 4, y = p & 0x0F;
    switch (ch.effect) {
    case 0x3:
        // Here and below, a zero parameter or digit keeps the value set earlier on this channel.
        if (p) ch.porta_speed = p;
        break;
    case 0x4:
        if (p > 15) ch.vibrato_speed = x;
        if (y) ch.vibrato_depth = y;
        break;
    case 0x7:
        if (p > 15) ch.tremolo_speed = x;
        if (y) ch.tremolo_depth = y;
        break;
    case 0xB:
        jump_ = true;
        jump_position_ = p;
        break;
    case 0xC: ch.volume = std::min<u8>(p, 64); break;
    case 0xD: {
        // The parameter's digits are read as decimal: D25 means row 25, not 37.
        const u32 row = 10u * x + y;
        break_ = true;
        break_row_ = static_cast<u8>(row >= ROWS ? 0 : row);
        break;
    }
    case 0xE: extended_effect(ch, x, y); break;
    case 0xF:
        // 0 ends the song, 1-31 set the ticks per row and 32-255 the tempo, so the tempo is never
        // small enough to stall the accumulator.
        if (p == 0)
            end_song();
        else if (p < 32)
            speed_ = p;
        else
            tempo_ = p;
        break;
    default: break;
    }
}

// Effects applied once as the row is read. The timed ones, E9x, ECx with a non-zero x and EDx, are
// left to tick_effects.
void ModPlayer::extended_effect(Channel& ch, u8 x, u8 y) {
    switch (x) {
    case 0x1: ch.period = static_cast<u16>(std::max(int{ch.period} - y, int{MIN_PERIOD})); break;
    case 0x2: ch.period = static_cast<u16>(std::min(int{ch.period} + y, int{MAX_PERIOD})); break;
    case 0x3: ch.glissando = y != 0; break;
    case 0x4: ch.vibrato_wave = y; break;
    case 0x6:
        // Each channel keeps its own loop row and count.
        if (y == 0) {
            ch.loop_row = row_;
            break;
        }
        // E62 plays the section three times: the first pass sets the count to 2 and loops, the
        // second lowers it to 1 and loops, the third reaches 0 and goes on. The count is then
        // ready for a fresh loop.
        if (ch.loop_count == 0) {
            ch.loop_count = y;
        } else if (--ch.loop_count == 0) {
            break;
        }
        loop_ = true;
        loop_row_ = ch.loop_row;
        break;
    case 0x7: ch.tremolo_wave = y; break;
    case 0xA: ch.volume = static_cast<u8>(std::min(ch.volume + y, 64)); break;
    case 0xB: ch.volume = y >= ch.volume ? 0 : static_cast<u8>(ch.volume - y); break;
    case 0xC:
        if (y == 0) ch.volume = 0;
        break;
    case 0xE:
        // If several channels ask for a delay, the first one counts.
        if (pattern_delay_ == 0) pattern_delay_ = y;
        break;
    default: break;
    }
}

// Starts the channel's current instrument `offset` bytes in. An offset past the end starts at the
// loop, or leaves the channel silent if there is none.
void ModPlayer::start_note(Channel& ch, u32 offset) {
    if (ch.instrument == 0) return;
    const ModInstrument& in = summary_.instrument[ch.instrument - 1];
    const u32 end = in.end();
    // Cleared first, so that an empty sample or a bad offset also stops the old sound.
    ch.active = false;
    if (end == 0) return;
    if (offset < end)
        ch.position = u64{offset} << 32;
    else if (in.looping())
        ch.position = u64{in.loop_start} << 32;
    else
        return;
    ch.active = true;
    ch.sample = ch.instrument;
    // Bit 2 of the wave setting lets the waveform run on across notes instead of starting over.
    if (!(ch.vibrato_wave & 4)) ch.vibrato_position = 0;
    if (!(ch.tremolo_wave & 4)) ch.tremolo_position = 0;
}

void ModPlayer::apply_period(Channel& ch, u16 period) {
    // Spares the 64-bit division in step while the pitch stays the same.
    if (period == ch.applied) return;
    ch.applied = period;
    ch.step = step(period);
}

// For glissando: the nearest note is what sounds, while ch.period itself keeps sliding smoothly
// underneath.
u16 ModPlayer::nearest_period(const Channel& ch) const {
    const auto& row = period_row(ch.finetune);
    return row[nearest_note(row, ch.period)];
}

// A value from -255 to 255 for a position of 0-63, chosen by the low two bits of `wave`. The
// falling ramp goes from 255 at 0 to -249 at 63.
int ModPlayer::waveform(u8 wave, u8 position) {
    switch (wave & 3) {
    case 0: {
        const int v = tables().sine[position & 31];
        return position >= 32 ? -v : v;
    }
    case 1: return 255 - position * 8;
    case 2: return position >= 32 ? -255 : 255;
    default:
        // start resets the seed, so the random waveform repeats exactly from one playback to the
        // next.
        seed_ = seed_ * 1'103'515'245u + 12'345u;
        return static_cast<int>((seed_ >> 16) % 511) - 255;
    }
}

// Moves towards the target without passing it: from 428 to 400 at speed 16 it gives 412, then 400.
void ModPlayer::portamento(Channel& ch) {
    if (ch.target == 0) return;  // no target yet: nothing to slide to
    if (ch.period < ch.target)
        ch.period = static_cast<u16>(std::min(int{ch.period} + ch.porta_speed, int{ch.target}));
    else if (ch.period > ch.target)
        ch.period = static_cast<u16>(std::max(int{ch.period} - ch.porta_speed, int{ch.target}));
}

void ModPlayer::tick_effects() {
    for (Channel& ch : channels_) {
        const u8 p = ch.param, x = p >> 4, y = p & 0x0F;
        // What is heard on this tick. Vibrato and arpeggio change only this, so the channel's own
        // period survives and the pitch returns to it afterwards.
        u16 sounding = ch.period;
        auto volume_slide = [&ch, x, y, p] {
            // If both digits are given, the upward slide wins.
            if (p > 15)
                ch.volume = static_cast<u8>(std::min(ch.volume + x, 64));
            else
                ch.volume = static_cast<u8>(std::max(ch.volume - y, 0));
        };
        auto vibrato = [&] {
            // The swing is at most 255 * 15 / 128 = 29 period units. The floor of 1 below keeps
            // the result from wrapping or becoming the silent period 0.
            const int delta = waveform(ch.vibrato_wave, ch.vibrato_position) * ch.vibrato_depth / 128;
            sounding = static_cast<u16>(std::max(int{ch.period} + delta, 1));
            ch.vibrato_position = (ch.vibrato_position + ch.vibrato_speed) & 63;
        };
        auto tone_portamento = [&] {
            portamento(ch);
            sounding = ch.glissando ? nearest_period(ch) : ch.period;
        };
        // 0xFF cannot be a real volume, as those stop at 64.
        u8 out_volume = 0xFF;  // none chosen: the volume
        switch (ch.effect) {
        case 0x0:
            if (p) {
                const auto& row = period_row(ch.finetune);
                // Cycles through the note, x semitones up and y semitones up: 037 sounds +0, +3,
                // +7. Notes beyond the table stay at its last entry.
                const u32 add = tick_ % 3 == 0 ? 0 : tick_ % 3 == 1 ? x : y;
                sounding = row[std::min(nearest_note(row, ch.period) + add, NOTES - 1)];
            }
            break;
        // Slides skip the tick that reads the row, so 104 at speed 6 lowers the period by 5 * 4 =
        // 20.
        case 0x1: sounding = ch.period = static_cast<u16>(std::max(int{ch.period} - p, int{MIN_PERIOD})); break;
        case 0x2: sounding = ch.period = static_cast<u16>(std::min(int{ch.period} + p, int{MAX_PERIOD})); break;
        case 0x3: tone_portamento(); break;
        case 0x4: vibrato(); break;
        case 0x5:
            tone_portamento();
            volume_slide();
            break;
        case 0x6:
            vibrato();
            volume_slide();
            break;
        case 0x7: {
            // Tremolo changes only the output volume; ch.volume stays as the centre it swings
            // around.
            const int v = ch.volume + waveform(ch.tremolo_wave, ch.tremolo_position) * ch.tremolo_depth / 64;
            out_volume = static_cast<u8>(std::clamp(v, 0, 64));
            // The waveform is defined for positions 0-63 only.
            ch.tremolo_position = (ch.tremolo_position + ch.tremolo_speed) & 63;
            break;
        }
        case 0xA: volume_slide(); break;
        case 0xE:
            // Testing y first avoids a remainder by zero.
            if (x == 0x9 && y && tick_ % y == 0) {
                start_note(ch, 0);
            } else if (x == 0xD && ch.delay_tick && tick_ == ch.delay_tick) {
                // The period is held back until now so that the previous note keeps its pitch
                // while it waits.
                sounding = ch.period = ch.delayed_period;
                start_note(ch, 0);
            } else if (x == 0xC && tick_ == y) {
                // The cut lasts: the channel stays at volume 0 until an instrument or a volume
                // effect raises it.
                ch.volume = 0;
            }
            break;
        default: break;
        }
        ch.out_volume = out_volume == 0xFF ? ch.volume : out_volume;
        if (ch.active) apply_period(ch, sounding);
    }
}

}  // namespace qze::emu
