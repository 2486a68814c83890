/*
 * Plays notes on two kinds of chip: low voice numbers are SID voices, three to a chip, and the
 * others each drive a pair of wave chip oscillators, one per output channel. play_note checks the
 * request, brings a sample into wave RAM if needed, takes a voice and starts it; voice_tick then
 * moves each note through its steps or envelope until release_voice ends it. The step code relies
 * on the checks in define_instrument. Samples stay in wave RAM between notes, and load_sample
 * makes room by evicting the least recently used one that no voice holds.
 */
#include <algorithm>
#include <cmath>

#include "cards/SidChip.h"
#include "cards/SoundFw.h"
#include "cards/SoundFwBytes.h"
#include "cards/SoundFwPort.h"
#include "cards/WaveChip.h"

namespace qze::emu {

using soundfw::le16;

namespace {

// SID voice registers, from 7 x (voice mod 3).
constexpr u8 FREQ_LO = 0;
constexpr u8 FREQ_HI = 1;
constexpr u8 PULSE_LO = 2;
constexpr u8 PULSE_HI = 3;
constexpr u8 CONTROL = 4;
constexpr u8 ATTACK_DECAY = 5;
constexpr u8 SUSTAIN_RELEASE = 6;
constexpr u8 MODE_VOLUME = 24;
constexpr u8 GATE = 0x01;
// Masked out of each step's control byte, since this bit would hold the oscillator still.
constexpr u8 TEST = 0x08;

constexpr u8 ALL_OSCILLATORS = 62;  // 32 oscillators, for sample voices
constexpr u8 RESOLUTION = 7;
constexpr u8 UPPER_BANK = 0x40;
// Holds only with all 32 oscillators enabled, which start_wave_voice sees to before it works out a
// frequency.
constexpr u32 WAVE_STEP_RATE = 26'320;  // wave chip steps a second with 32 oscillators

// Step fields of a SID instrument, from 2 + 13 x step.
constexpr u32 S_DURATION = 0;
constexpr u32 S_CONTROL = 2;
constexpr u32 S_FREQUENCY = 3;
constexpr u32 S_PULSE = 6;
constexpr u32 S_AD = 8;
constexpr u32 S_SR = 9;
constexpr u32 S_PITCH_SLIDE = 10;
constexpr u32 S_PULSE_SLIDE = 12;

// Wave instrument fields.
constexpr u32 I_SAMPLE = 0;
constexpr u32 I_RATE = 1;
constexpr u32 I_LOOP = 3;
constexpr u32 I_ATTACK = 4;
constexpr u32 I_HOLD = 6;
constexpr u32 I_RELEASE = 8;

// The first wave voice gets oscillators 0 and 1, the next 2 and 3, and so on.
u8 first_oscillator(u32 voice) { return static_cast<u8>(2 * voice - 2 * SoundFw::SID_VOICES); }

// The voice's frequency times its pitch factor, truncated.
i64 pitched(const SoundFw::Voice& v) {
    // The clamp comes before the cast because converting a double outside the 64-bit range is
    // undefined.
    const double f = std::clamp(static_cast<double>(v.frequency) * v.pitch, -9.0e15, 9.0e15);
    return static_cast<i64>(f);
}

}  // namespace

// ---- Notes ----

i32 SoundFw::instrument_sample(u8 slot) const {
    // Returns the sample slot, or -1 when the instrument is no wave instrument or names no sample.
    // In module mode the instrument's own sample byte is ignored in favour of the module's table.
    const Instrument& ins = instruments_[slot];
    if (ins.type != INSTRUMENT_WAVE) return -1;
    if (module_mode()) return sample_slot_of(module_.instrument_samples[slot]);
    return ins.bytes[I_SAMPLE] < samples_.size() ? ins.bytes[I_SAMPLE] : -1;
}

bool SoundFw::voice_available(u32 voice) const {
    // A chip that the player uses is closed to notes: voice 4 sits on chip 1, so bit 1 of chips
    // decides.
    if (voice < SID_VOICES && ((player_.chips >> (voice / 3)) & 1)) return false;
    return voices_[voice].state != VOICE_HELD;
}

// Each reason to refuse that does not depend on voices, loading the sample included, is dealt with
// before allocate_voice. That call may cut off another note, which must not happen for a note that
// then fails.
u8 SoundFw::play_note(std::span<const u8> payload, u8& handle) {
    if (payload.size() < 7) return BAD_ARGUMENT;
    const u8 slot = payload[0];
    const u8 priority = payload[3];
    const auto cents = static_cast<std::int16_t>(le16(&payload[4]));
    const u8 kind = payload[6];
    if (priority > 3 || kind > NOTE_WAVE) return BAD_ARGUMENT;
    const Instrument& ins = instruments_[slot];
    if (ins.type == INSTRUMENT_EMPTY) return ABSENT;
    const bool wave = ins.type == INSTRUMENT_WAVE;
    if ((kind == NOTE_SID && wave) || (kind == NOTE_WAVE && !wave)) return BAD_ARGUMENT;

    i32 sample = -1;
    if (wave) {
        sample = instrument_sample(slot);
        if (sample < 0) return module_mode() ? NO_OBJECT : ABSENT;
        const Span& span = sample_spans_[sample];
        // A sample whose upload has not finished is treated as absent.
        if (!span.used || span.pending || !samples_[sample].ready) return ABSENT;
        if (boot_.on) return BUSY;
        // Fails when the space can only come from samples that voices still hold.
        if (!load_sample(static_cast<u32>(sample))) return BUSY;
    }

    const Allocation a = allocate_voice(!wave, priority);
    if (a.voice < 0) return BUSY;
    if (a.displaced && a.handle) {
        // Carries the instrument of the note that lost its voice and the priority of the one that
        // took it.
        const u8 taken[2] = {a.instrument, priority};
        post_event(EV_NOTE_TAKEN, a.handle, taken);
    }

    // Handle 0 stands for no note, so it is skipped, as are handles of sounding voices. The 8-bit
    // counter wraps by itself, and 256 tries cover each value once.
    u8 chosen = 0;
    for (u32 tries = 0; tries < 256 && chosen == 0; ++tries) {
        const u8 candidate = handle_counter_++;
        if (candidate == 0) continue;
        bool in_use = false;
        for (const Voice& v : voices_) in_use = in_use || (v.state != VOICE_FREE && v.handle == candidate);
        if (!in_use) chosen = candidate;
    }

    Voice& v = voices_[a.voice];
    v = Voice{};
    v.state = VOICE_NOTE;
    v.handle = chosen;
    v.instrument = slot;
    v.priority = priority;
    // Rising start order, by which allocate_voice finds the oldest note.
    v.order = note_counter_++;
    v.volume = payload[1];
    v.pan = payload[2];
    // 1200 cents are an octave: 1200 gives 2, -1200 gives 0.5.
    const double factor = std::exp2(cents / 1200.0);
    if (!wave) {
        v.pitch = factor;
        start_sid_step(static_cast<u32>(a.voice));
    } else {
        v.sample = sample;
        v.loop = ins.bytes[I_LOOP] == 1;
        v.attack = le16(&ins.bytes[I_ATTACK]);
        v.hold = le16(&ins.bytes[I_HOLD]);
        v.release = le16(&ins.bytes[I_RELEASE]);
        // An instrument rate of 0 means the sample's own rate.
        const u32 own = le16(&ins.bytes[I_RATE]);
        const double rate = (own ? own : samples_[sample].rate) * factor;
        start_wave_voice(static_cast<u32>(a.voice), static_cast<u32>(sample),
                         static_cast<u64>(std::min(rate, 1.0e12)));
    }
    handle = chosen;
    return OK;
}

// Takes the first free voice, or else displaces the note of lowest priority, the oldest among
// equals. Asked with priority 1 while notes of priority 1, 0 and 0 have orders 9, 12 and 10, it
// takes order 10. Notes above the asked priority are left alone, and voice stays negative if
// nothing can be taken.
SoundFw::Allocation SoundFw::allocate_voice(bool sid, u8 priority) {
    Allocation a;
    const u32 first = sid ? 0 : SID_VOICES;
    const u32 end = sid ? SID_VOICES : VOICES;
    i32 oldest = -1;
    for (u32 v = first; v < end; ++v) {
        if (!voice_available(v)) continue;
        const Voice& voice = voices_[v];
        if (voice.state == VOICE_FREE) {
            a.voice = static_cast<i32>(v);
            return a;
        }
        if (voice.priority > priority) continue;
        if (oldest < 0 || voice.priority < voices_[oldest].priority ||
            (voice.priority == voices_[oldest].priority && voice.order < voices_[oldest].order))
            oldest = static_cast<i32>(v);
    }
    if (oldest < 0) return a;
    a.voice = oldest;
    a.displaced = true;
    // Copied now because release_voice clears the voice. It posts nothing here, as the caller
    // reports the loss with its own event.
    a.handle = voices_[oldest].handle;
    a.instrument = voices_[oldest].instrument;
    release_voice(static_cast<u32>(oldest), false);
    return a;
}

// Silences the chip before clearing the voice, and keeps the handle and instrument aside for the
// event. A free voice is left untouched, so a second release does nothing.
void SoundFw::release_voice(u32 voice, bool post) {
    Voice& v = voices_[voice];
    if (v.state == VOICE_FREE) return;
    const bool note = v.state == VOICE_NOTE;
    const u8 handle = v.handle;
    const u8 instrument = v.instrument;
    key_off(voice);
    v = Voice{};
    if (post && note) post_event(EV_NOTE_ENDED, handle, std::span<const u8>(&instrument, 1));
}

void SoundFw::key_off(u32 voice) {
    if (voice < SID_VOICES) {
        std::array<u8, SoundFwPort::SID_REGISTERS> regs{};
        port_.sid_registers(voice / 3, regs);
        const u8 reg = static_cast<u8>(7 * (voice % 3) + CONTROL);
        // Clears only the gate, so the waveform bits stay and the SID envelope runs into its
        // release phase.
        port_.sid_write(voice / 3, reg, static_cast<u8>(regs[reg] & ~GATE));
        return;
    }
    const u8 o = first_oscillator(voice);
    port_.wave_write(WaveChip::REG_CONTROL + o, WaveChip::HALT);
    // The second oscillator keeps its channel bit even when halted.
    port_.wave_write(static_cast<u8>(WaveChip::REG_CONTROL + o + 1), WaveChip::HALT | WaveChip::CONTROL_CHANNEL1);
}

// Bit c of chips frees voices 3c to 3c + 2, so a value of 2 ends the notes on voices 3 to 5.
void SoundFw::release_sid_voices(u8 chips) {
    for (u32 v = 0; v < SID_VOICES; ++v) {
        if (voices_[v].state != VOICE_NOTE || !((chips >> (v / 3)) & 1)) continue;
        const u8 handle = voices_[v].handle;
        // 255 lies above the note priorities 0 to 3, which tells this case from a note displaced
        // by another.
        const u8 taken[2] = {voices_[v].instrument, 255};
        release_voice(v, false);
        post_event(EV_NOTE_TAKEN, handle, taken);
    }
}

// ---- SID voices ----

void SoundFw::start_sid_step(u32 voice) {
    Voice& v = voices_[voice];
    const u8* s = &instruments_[v.instrument].bytes[2 + STEP_BYTES * v.step];
    // Frequency and pulse are loaded afresh, so slides from the step before do not carry over.
    v.countdown = le16(s + S_DURATION);
    v.frequency = s[S_FREQUENCY] | s[S_FREQUENCY + 1] << 8 | s[S_FREQUENCY + 2] << 16;
    v.pulse = le16(s + S_PULSE) & 0xFFFu;

    const u32 chip = voice / 3;
    const u8 base = static_cast<u8>(7 * (voice % 3));
    std::array<u8, SoundFwPort::SID_REGISTERS> regs{};
    port_.sid_registers(chip, regs);
    // A chip at volume 0 would make no sound at all; its filter bits stay.
    if ((regs[MODE_VOLUME] & 0x0F) == 0)
        port_.sid_write(chip, MODE_VOLUME, static_cast<u8>(regs[MODE_VOLUME] | 0x0F));
    set_sid_frequency(voice, pitched(v));
    port_.sid_write(chip, base + PULSE_LO, static_cast<u8>(v.pulse));
    port_.sid_write(chip, base + PULSE_HI, static_cast<u8>(v.pulse >> 8));
    port_.sid_write(chip, base + ATTACK_DECAY, s[S_AD]);
    port_.sid_write(chip, base + SUSTAIN_RELEASE, s[S_SR]);
    // Control comes last: it may open the gate, and the frequency, pulse width and envelope must
    // be in place by then.
    port_.sid_write(chip, base + CONTROL, static_cast<u8>(s[S_CONTROL] & ~TEST));
}

void SoundFw::set_sid_frequency(u32 voice, i64 frequency) {
    // In 1/16 Hz: the register is f x 2^20 / clock. Worked in 64 bits, with
    // anything below 0 (a slide past the bottom) as silence.
    const u64 clock = player_.ntsc ? SidChip::NTSC_CLOCK : SidChip::PAL_CLOCK;
    // The upper limit of 2^40 keeps the shift by 20 within 64 bits.
    const u64 f = static_cast<u64>(std::clamp<i64>(frequency, 0, i64{1} << 40));
    // 440 Hz arrives as 7040; with a clock of 1,000,000 Hz that gives 7040 x 2^20 / 1,000,000 =
    // 7381. Too high a pitch stops at 0xFFFF and does not wrap to a low one.
    const u64 value = std::min<u64>((f << 20) / clock, 0xFFFF);
    const u8 base = static_cast<u8>(7 * (voice % 3));
    port_.sid_write(voice / 3, base + FREQ_LO, static_cast<u8>(value));
    port_.sid_write(voice / 3, base + FREQ_HI, static_cast<u8>(value >> 8));
}

void SoundFw::voice_tick() {
    for (u32 v = 0; v < VOICES; ++v) {
        // Held voices are skipped; only notes have steps or an envelope to advance.
        if (voices_[v].state != VOICE_NOTE) continue;
        if (v < SID_VOICES)
            sid_voice_tick(v);
        else
            wave_voice_tick(v);
    }
}

void SoundFw::sid_voice_tick(u32 voice) {
    Voice& v = voices_[voice];
    const Instrument& ins = instruments_[v.instrument];
    // A step of duration 3 counts 3, 2, 1 and gives way on its third tick, so its slides are
    // applied twice.
    if (v.countdown <= 1) {
        u32 next = v.step + 1;
        // Byte 0 is the number of steps and byte 1 the step to loop back to, with 255 for a note
        // that ends after its last step.
        if (next >= ins.bytes[0]) {
            if (ins.bytes[1] == 255 || ins.bytes[1] >= MAX_STEPS) {
                release_voice(voice, true);
                return;
            }
            next = ins.bytes[1];
        }
        v.step = next;
        start_sid_step(voice);
        return;
    }
    --v.countdown;
    const u8* s = &ins.bytes[2 + STEP_BYTES * v.step];
    const auto pitch_slide = static_cast<std::int16_t>(le16(s + S_PITCH_SLIDE));
    const auto pulse_slide = static_cast<std::int8_t>(s[S_PULSE_SLIDE]);
    if (pitch_slide == 0 && pulse_slide == 0) return;
    // The frequency may slide below 0 and is kept so; the register shows silence until it climbs
    // back. The pulse width instead stops at either end of its 12 bits.
    v.frequency += pitch_slide;
    v.pulse = static_cast<u32>(std::clamp<i64>(i64{v.pulse} + pulse_slide, 0, 0xFFF));
    set_sid_frequency(voice, pitched(v));
    const u8 base = static_cast<u8>(7 * (voice % 3));
    port_.sid_write(voice / 3, base + PULSE_LO, static_cast<u8>(v.pulse));
    port_.sid_write(voice / 3, base + PULSE_HI, static_cast<u8>(v.pulse >> 8));
}

// ---- Wave voices ----

void SoundFw::wave_voice_tick(u32 voice) {
    Voice& v = voices_[voice];
    ++v.elapsed;
    const u8 o = first_oscillator(voice);
    // Both oscillators must have halted, so that neither channel is cut short.
    if ((port_.wave_read(WaveChip::REG_CONTROL + o) & WaveChip::HALT) &&
        (port_.wave_read(static_cast<u8>(WaveChip::REG_CONTROL + o + 1)) & WaveChip::HALT)) {
        release_voice(voice, true);  // a one-shot sample ran out
        return;
    }
    // Stays negative when the volume needs no change, which saves the register writes.
    i32 level = -1;
    if (!v.releasing) {
        // A hold of 0 sets no time limit. With attack 10 and hold 20 the release begins at tick
        // 30.
        if (v.hold && v.elapsed >= v.attack + v.hold) {
            v.releasing = true;
            v.release_elapsed = 0;
        } else if (v.attack && v.elapsed <= v.attack) {
            // Rises in a line: with attack 10, tick 5 gives 127 and tick 10 gives 255.
            level = static_cast<i32>(v.elapsed * 255 / v.attack);
        }
    }
    if (v.releasing) {
        // At or past the release time, so that a release of 0 ends the note at once.
        if (++v.release_elapsed >= v.release) {
            release_voice(voice, true);
            return;
        }
        // Falls in a line: a release of 4 gives 192, 128 and 64, and the fourth tick ends the note
        // above.
        level = static_cast<i32>(255 - v.release_elapsed * 255 / v.release);
    }
    if (level >= 0) set_wave_volume(voice, static_cast<u32>(level));
}

void SoundFw::start_wave_voice(u32 voice, u32 sample, u64 rate) {
    // Done once, with the first wave voice; later ones find the mode set.
    if (!sample_mode_) {
        port_.wave_write(WaveChip::REG_ENABLE, ALL_OSCILLATORS);
        sample_mode_ = true;
    }
    const Sample& s = samples_[sample];
    // A larger table needs a smaller step for the same speed. At 26,320 bytes a second a 1024-byte
    // table (shift 2) gets 16384 and a 32768-byte one (shift 7) gets 512. The inner limit keeps
    // the shift from overflowing.
    const u64 f = std::min<u64>((std::min<u64>(rate, u64{1} << 40) << (16 - s.shift)) / WAVE_STEP_RATE, 0xFFFF);
    const u8 mode = voices_[voice].loop ? 0 : WaveChip::CONTROL_ONE_SHOT;
    const u8 group = wave_group(voice);
    const u8 page = static_cast<u8>(s.page);
    // Table size goes in bits 3 to 5, resolution in bits 0 to 2. The pointer register holds only
    // the low byte of the page, so page 300 is written as 44 with the bank bit set here.
    const u8 size = static_cast<u8>(s.shift * 8 + RESOLUTION + (s.page > 255 ? UPPER_BANK : 0));
    const u8 first = first_oscillator(voice);
    for (u8 k = 0; k < 2; ++k) {
        const u8 o = first + k;
        // Both oscillators are set up halted, so that neither sounds with half of its registers
        // written; run_wave_voice starts them afterwards.
        port_.wave_write(WaveChip::REG_CONTROL + o,
                         static_cast<u8>(group + (k ? WaveChip::CONTROL_CHANNEL1 : 0) + mode + WaveChip::HALT));
        port_.wave_write(WaveChip::REG_FREQ_LO + o, static_cast<u8>(f));
        port_.wave_write(WaveChip::REG_FREQ_HI + o, static_cast<u8>(f >> 8));
        port_.wave_write(WaveChip::REG_SIZE + o, size);
        port_.wave_write(WaveChip::REG_POINTER + o, page);
    }
    // With an attack the voice starts silent, and wave_voice_tick raises it.
    set_wave_volume(voice, voices_[voice].attack ? 0 : 255);
    run_wave_voice(voice);
}

// Writes the same control bits again without HALT, which sets the pair going.
void SoundFw::run_wave_voice(u32 voice) {
    const u8 mode = voices_[voice].loop ? 0 : WaveChip::CONTROL_ONE_SHOT;
    const u8 first = first_oscillator(voice);
    for (u8 k = 0; k < 2; ++k)
        port_.wave_write(static_cast<u8>(WaveChip::REG_CONTROL + first + k),
                         static_cast<u8>(wave_group(voice) + (k ? WaveChip::CONTROL_CHANNEL1 : 0) + mode));
}

bool SoundFw::wave_voice_running(u32 voice) {
    return !(port_.wave_read(WaveChip::REG_CONTROL + first_oscillator(voice)) & WaveChip::HALT);
}

// Scales the level by the note's volume, then splits it by pan. Level 255, volume 200 and pan 51
// give 160 on the first oscillator and 40 on the second.
void SoundFw::set_wave_volume(u32 voice, u32 level) {
    const Voice& v = voices_[voice];
    const u32 scaled = level * v.volume / 255;
    const u8 o = first_oscillator(voice);
    port_.wave_write(WaveChip::REG_VOLUME + o, static_cast<u8>(scaled * (255u - v.pan) / 255));
    port_.wave_write(static_cast<u8>(WaveChip::REG_VOLUME + o + 1), static_cast<u8>(scaled * v.pan / 255));
}

// ---- Instruments ----

bool SoundFw::define_instrument(u8 slot, u8 type, std::span<const u8> bytes) {
    if (type == INSTRUMENT_WAVE) {
        if (bytes.size() != WAVE_INSTRUMENT_BYTES) return false;
    } else if (type == INSTRUMENT_SID) {
        if (bytes.size() < 2) return false;
        // These checks carry the tick code: a step count within range, a loop target that exists,
        // a length that fits the count, and no step of duration 0.
        const u32 steps = bytes[0];
        if (steps < 1 || steps > MAX_STEPS || bytes.size() != steps * STEP_BYTES + 2) return false;
        if (bytes[1] != 255 && bytes[1] >= steps) return false;
        for (u32 k = 0; k < steps; ++k)
            if (le16(&bytes[2 + STEP_BYTES * k + S_DURATION]) == 0) return false;
    } else {
        return false;
    }
    // Reached only when all checks have passed, so a refused definition leaves the old instrument
    // as it was. Clearing it first removes the tail of a longer one.
    Instrument& ins = instruments_[slot];
    ins = Instrument{};
    ins.type = type;
    ins.length = static_cast<u32>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), ins.bytes.begin());
    return true;
}

// ---- Samples and wave RAM ----

void SoundFw::finish_sample_upload(u8 slot) {
    Sample& s = samples_[slot];
    const Span& span = sample_spans_[slot];
    // In module mode the store is left alone and wave_byte converts while copying.
    if (!module_mode()) {
        // The wave chip takes unsigned bytes and ends a sample at a 0.
        u8* bytes = store_ + span.offset;
        for (u64 i = 0; i < span.length; ++i) {
            u8 b = bytes[i];
            // The sign flip has to come first, because it can itself produce a 0: 0x80 becomes 0
            // and is then raised to 1. Flag bit 1 lets zeros through as end marks.
            if (s.flags & 1) b ^= 0x80;
            if (b == 0 && !(s.flags & 2)) b = 1;
            bytes[i] = b;
        }
    }
    // A loop that is empty, reversed or past the end is dropped, and the whole sample plays.
    if (s.loop_end > span.length || s.loop_start >= s.loop_end) {
        s.loop_start = 0;
        s.loop_end = 0;
    }
    s.ready = true;
}

u8 SoundFw::wave_byte(const Sample& sample, u8 byte) const {
    // Converting here as well would flip the sign back.
    if (!module_mode()) return byte;  // converted in the store when the upload finished
    if (sample.flags & 1) byte ^= 0x80;
    if (byte == 0 && !(sample.flags & 2)) byte = 1;
    return byte;
}

// Tries to place the sample and evicts one other each time it does not fit, until it does or no
// candidate is left. Evicted samples remain in the store and can be loaded again.
bool SoundFw::load_sample(u32 slot) {
    // Stamped even when the sample is already resident, so that frequent use protects it from
    // eviction.
    samples_[slot].last_use = use_counter_++;
    if (samples_[slot].page >= 0) return true;
    while (!place_sample(slot)) {
        Sample* victim = nullptr;
        for (u32 i = 0; i < samples_.size(); ++i) {
            Sample& candidate = samples_[i];
            if (i == slot || candidate.page < 0) continue;
            bool playing = false;
            // Any wave voice that is not free protects its sample, since its oscillators may still
            // be reading those pages.
            for (u32 v = SID_VOICES; v < VOICES; ++v)
                playing = playing || (voices_[v].state != VOICE_FREE && voices_[v].sample == static_cast<i32>(i));
            if (!playing && (!victim || candidate.last_use < victim->last_use)) victim = &candidate;
        }
        if (!victim) return false;
        evict(*victim);
    }
    return true;
}

// Needs a resident sample, and the shift it was placed with, to free exactly the pages it took.
void SoundFw::evict(Sample& sample) {
    const u32 n = 1u << sample.shift;
    for (u32 p = 0; p < n; ++p) pages_[static_cast<u32>(sample.page) + p] = false;
    sample.page = -1;
}

bool SoundFw::place_sample(u32 slot) {
    Sample& s = samples_[slot];
    const Span& span = sample_spans_[slot];
    const bool looping = s.loop_end != 0 && s.loop_end <= span.length && s.loop_start < s.loop_end;
    // A looping sample is loaded as its loop alone, without what comes before or after.
    const u64 length = std::min<u64>(looping ? s.loop_end - s.loop_start : span.length, MAX_RESIDENT);
    u8 shift = 7;
    // Picks the smallest table from 1024 to 16,384 bytes that holds the data, or else 32,768. For
    // 5000 bytes that is 8192, shift 5, or 32 pages.
    for (u8 c = 2; c <= 6; ++c) {
        if ((256u << c) >= length) {
            shift = c;
            break;
        }
    }
    const u32 n = 1u << shift;
    // Starts on a multiple of n beyond the boot pages: 20 boot pages and n = 8 would give 24.
    // Going on in steps of n keeps each table aligned to its size, as the wave chip's pointer
    // requires.
    const u32 first = boot_.on ? (BOOT_PAGES + n - 1) / n * n : 0;
    for (u32 page = first; page + n <= WAVE_PAGES; page += n) {
        if (std::any_of(pages_.begin() + page, pages_.begin() + page + n, [](bool used) { return used; }))
            continue;
        std::fill(pages_.begin() + page, pages_.begin() + page + n, true);
        s.page = static_cast<i32>(page);
        s.shift = shift;

        // The zero fill ends a one-shot sample that is shorter than its table.
        std::vector<u8> copy(256u << shift, 0);
        const u8* data = store_ + span.offset;
        if (looping) {
            const u64 loop = std::min<u64>(s.loop_end - s.loop_start, MAX_RESIDENT);
            // The oscillator wraps at the end of the table, not of the loop, so the loop is
            // repeated to fill it: with 600 bytes in a table of 1024, byte 600 is byte 0 again.
            for (u64 i = 0; i < copy.size(); ++i) copy[i] = wave_byte(s, data[s.loop_start + i % loop]);
        } else {
            const u64 count = std::min<u64>(copy.size(), span.length);
            for (u64 i = 0; i < count; ++i) copy[i] = wave_byte(s, data[i]);
        }
        port_.wave_ram_write(page * 256, copy.data(), static_cast<u32>(copy.size()));
        return true;
    }
    return false;
}

u32 SoundFw::resident_samples() const {
    return static_cast<u32>(
        std::count_if(samples_.begin(), samples_.end(), [](const Sample& s) { return s.page >= 0; }));
}

}  // namespace qze::emu
