/*
 * Plays a boot sound on the wavetable chip from a checked image, and checks and installs firmware
 * update blobs. An image is parsed into a record of tables; starting it clears songs and notes off
 * the chip, loads the wave data and runs the first step at once. After that the clock drives it:
 * four steps make a frame, the first of which starts notes, sets glides or strikes the closing
 * chord. The blob half is separate: a request checks the stored bytes and frees their span, and a
 * countdown later records the bank and posts the result.
 */
#include "cards/SoundFwBoot.h"

#include <algorithm>
#include <cstring>

#include "cards/SoundFw.h"
#include "cards/SoundFwBytes.h"
#include "cards/SoundFwPort.h"
#include "cards/WaveChip.h"
#include "core/crc32.h"

namespace qze::emu {

using soundfw::le16;
using soundfw::le32;

namespace {

constexpr u8 BOOT_OSCILLATORS = 46;  // 24 oscillators

constexpr u32 OSCILLATORS = 24;
constexpr u32 CHORD_OSCILLATORS = 20;
constexpr u32 ACCENT1 = 20;
constexpr u32 ACCENT2 = 22;
constexpr u32 STEP_HZ = 240;  // four steps a frame at 60 frames a second
constexpr u32 SUB_STEPS = 4;
constexpr u8 ACCENT2_VOLUME = 200;

constexpr u32 BLOB_HEADER = 32;
constexpr u32 INSTALL_MS = 50;

// Control byte of a stopped oscillator that keeps its channel and mode bits. Odd oscillators go to
// channel 1 and those from 20 up are one-shot, so 4 gets HALT alone while 21 gets all three bits.
u8 halted(u32 oscillator) {
    return static_cast<u8>(WaveChip::HALT + (oscillator & 1 ? WaveChip::CONTROL_CHANNEL1 : 0) +
                           (oscillator >= ACCENT1 ? WaveChip::CONTROL_ONE_SHOT : 0));
}

// The record's register byte for an oscillator's group: 0-17, 18-19, 20-21, 22-23.
u8 group_register(const std::array<u8, 2>& main, const std::array<u8, 2>& accent, u32 oscillator) {
    if (oscillator < 18) return main[0];
    if (oscillator < ACCENT1) return main[1];
    return oscillator < ACCENT2 ? accent[0] : accent[1];
}

// Voices 0-3 sound on two oscillator pairs, voices 4 and 5 on one.
struct Pairs {
    u8 first;
    u8 count;
};
// Voice 1 gets oscillators 4-7, voice 4 gets 16-17 and voice 5 gets 18-19. The six voices thus
// fill 0-19 exactly and leave 20-23 to the two accents.
Pairs pairs_of(u32 voice) {
    return voice < 4 ? Pairs{static_cast<u8>(4 * voice), 2} : Pairs{static_cast<u8>(16 + 2 * (voice - 4)), 1};
}

// 8.8 fixed point to a chip volume: negative is silent.
u8 chip_volume(std::int16_t v) { return v < 0 ? 0 : static_cast<u8>((v >> 7) & ~1); }

}  // namespace

// ---- Images ----

bool bootsound::parse(const u8* bytes, u64 size, BootSound& record, bool check_crc) {
    // The record is assembled in a local and copied out at the end, so a rejected image leaves the
    // caller's record untouched.
    if (!bytes || size <= 43 || std::memcmp(bytes, "QZBS", 4) != 0) return false;
    if (bytes[4] != 1 || bytes[5] != HEADER) return false;
    const u32 descriptor = le16(bytes + 6);
    const u32 data = le32(bytes + 8);
    // The sum is made in 64 bits, so a huge length field cannot wrap round to match the size. The
    // match must be exact: trailing bytes are refused too.
    if (data < 1 || data > MAX_DATA || size != u64{data} + descriptor + HEADER) return false;
    if (bytes[19] != BootSound::VOICES || bytes[20] != OSCILLATORS) return false;
    const u32 n = bytes[18];
    // The descriptor is 58 fixed bytes and four tables of n bytes each, so n = 10 needs 98. This
    // check is what keeps the table copies below inside the descriptor.
    if (n == 0 || descriptor != 58 + 4 * n) return false;
    // The checksum covers descriptor and wave data but not the header, which holds the checksum
    // itself.
    if (check_crc && crc32({bytes + HEADER, size - HEADER}) != le32(bytes + 12)) return false;

    BootSound r;
    const u8* d = bytes + HEADER;
    // Copies as many bytes as the field's array holds, so the array sizes in the record are part
    // of the image format.
    auto take = [&](auto& field, u32 at) { std::copy_n(d + at, field.size(), field.begin()); };
    r.frames = le16(d);
    r.table_length = static_cast<u8>(n);
    r.chord_frame = d[5];
    r.accent2_frame = d[6];
    r.accent1_index = d[7];
    take(r.accent_frequency, 8);
    take(r.chord_frequency, 12);
    take(r.accent1_volume, 14);
    take(r.size_main, 16);
    take(r.size_accent, 18);
    take(r.size_chord, 20);
    take(r.pointer_main, 22);
    take(r.pointer_accent, 24);
    take(r.pointer_chord, 26);
    take(r.start_frame, 28);
    take(r.first_index, 34);
    take(r.flags, 40);
    take(r.base_low, 46);
    take(r.base_high, 52);
    std::copy_n(d + 58, n, r.offset_low.begin());
    std::copy_n(d + 58 + n, n, r.offset_high.begin());
    std::copy_n(d + 58 + 2 * n, n, r.volume_left.begin());
    std::copy_n(d + 58 + 3 * n, n, r.volume_right.begin());
    // Counted from the start of the image, because playing adds it to the image pointer.
    r.data_offset = HEADER + descriptor;
    r.data_length = data;
    record = r;
    return true;
}

// Parsed with its checksum on the first call; later calls return the same record.
const BootSound& bootsound::builtin() {
    static const BootSound record = [] {
        BootSound r;
        parse(IMAGE, IMAGE_SIZE, r, true);
        return r;
    }();
    return record;
}

// ---- Playing ----

void SoundFw::start_boot_sound(const BootSound& record, const u8* image) {
    // Later steps read the tables from this copy, so the caller's record need not outlive the
    // call.
    boot_record_ = record;
    // The boot sound takes the whole wave chip: a song playing on wave voices
    // stops rather than go on writing into the boot sound's oscillators.
    for (u32 v = SID_VOICES; v < VOICES; ++v) {
        if (voices_[v].state == VOICE_HELD) {
            stop_song();
            break;
        }
    }
    for (u32 v = SID_VOICES; v < VOICES; ++v) release_voice(v, false);
    // The sound's samples take wave RAM below page 320; samples above it stay.
    for (Sample& s : samples_)
        if (s.page >= 0 && static_cast<u32>(s.page) < BOOT_PAGES) evict(s);
    sample_mode_ = false;
    port_.wave_ram_write(0, image + record.data_offset, record.data_length);

    boot_ = BootPlayer{};
    boot_.on = true;
    boot_.start_ms = clock_ / SAMPLES_PER_MS;
    port_.wave_write(WaveChip::REG_ENABLE, BOOT_OSCILLATORS);
    for (u32 j = 0; j < OSCILLATORS; ++j) {
        const u8 o = static_cast<u8>(j);
        port_.wave_write(WaveChip::REG_CONTROL + o, halted(j));
        port_.wave_write(WaveChip::REG_VOLUME + o, 255);
        port_.wave_write(WaveChip::REG_SIZE + o, group_register(record.size_main, record.size_accent, j));
        port_.wave_write(WaveChip::REG_POINTER + o, group_register(record.pointer_main, record.pointer_accent, j));
    }
    // The accents' frequencies are set here once. Notes and chord write frequencies for
    // oscillators 0-19 alone, so these stay in place until the accents are struck.
    for (u32 j = ACCENT1; j < OSCILLATORS; ++j) {
        const u32 pair = (j - ACCENT1) / 2;
        port_.wave_write(static_cast<u8>(WaveChip::REG_FREQ_LO + j), record.accent_frequency[2 * pair]);
        port_.wave_write(static_cast<u8>(WaveChip::REG_FREQ_HI + j), record.accent_frequency[2 * pair + 1]);
    }
    boot_sound_tick();
    // Counts the step just run, so the timer's next one falls due a step later instead of at once.
    boot_.steps = 1;
}

void SoundFw::boot_timer() {
    if (!boot_.on) return;
    const u64 ms = clock_ / SAMPLES_PER_MS - boot_.start_ms;
    // Step n is due once ms * 240 reaches n * 1000: steps 1, 2 and 3 run at 5, 9 and 13 ms, and
    // step 6 at exactly 25. Comparing products from the start time keeps rounding from adding up,
    // and the loop catches up after a gap. A step may end the sound, hence the test of the flag on
    // each pass.
    while (boot_.on && ms * STEP_HZ >= u64{boot_.steps} * 1000) {
        boot_sound_tick();
        ++boot_.steps;
    }
}

void SoundFw::halt_boot_oscillators() {
    for (u32 j = 0; j < OSCILLATORS; ++j) port_.wave_write(static_cast<u8>(WaveChip::REG_CONTROL + j), halted(j));
}

void SoundFw::stop_boot_sound() {
    // Without this test a late stop would halt oscillators that wave notes may have taken over
    // since the sound ended.
    if (!boot_.on) return;
    halt_boot_oscillators();
    boot_.on = false;
    sample_mode_ = false;
}

void SoundFw::boot_sound_tick() {
    // The frame's work comes before the slides, so a glide set here already moves in this same
    // step and gets all four of its steps.
    if (boot_.sub_step == 0) boot_sound_frame();
    if (!boot_.frozen) {
        for (u32 v = 0; v < BootSound::VOICES; ++v) {
            if (!((boot_.active >> v) & 1)) continue;
            // Worked in int and cut back to 16 bits on purpose, as the player's registers are.
            boot_.frequency[v] = static_cast<std::int16_t>(boot_.frequency[v] + boot_.frequency_slide[v]);
            boot_.left[v] = static_cast<std::int16_t>(boot_.left[v] + boot_.left_slide[v]);
            boot_.right[v] = static_cast<std::int16_t>(boot_.right[v] + boot_.right_slide[v]);
            boot_sound_voice(v);
        }
    }
    // Frames go on counting while frozen, which lets the chord ring until the record's last frame.
    if (++boot_.sub_step < SUB_STEPS) return;
    boot_.sub_step = 0;
    if (++boot_.frame >= boot_record_.frames) {
        halt_boot_oscillators();
        boot_.on = false;
        sample_mode_ = false;
    }
}

void SoundFw::boot_restart_pair(u8 oscillator) {
    // Each oscillator is written with HALT set and then clear, so it sees a change from halted to
    // running whatever state it was in.
    port_.wave_write(WaveChip::REG_CONTROL + oscillator, WaveChip::HALT | WaveChip::CONTROL_ONE_SHOT);
    port_.wave_write(WaveChip::REG_CONTROL + oscillator, WaveChip::CONTROL_ONE_SHOT);
    port_.wave_write(static_cast<u8>(WaveChip::REG_CONTROL + oscillator + 1),
                     WaveChip::CONTROL_CHANNEL1 | WaveChip::HALT | WaveChip::CONTROL_ONE_SHOT);
    port_.wave_write(static_cast<u8>(WaveChip::REG_CONTROL + oscillator + 1),
                     WaveChip::CONTROL_CHANNEL1 | WaveChip::CONTROL_ONE_SHOT);
}

void SoundFw::boot_sound_frame() {
    const BootSound& r = boot_record_;
    const u32 f = boot_.frame;
    // Past the chord there is nothing left to start. The chord frame itself gets through this
    // test.
    if (f > 255 || f > r.chord_frame) return;

    if (f == r.chord_frame) {
        // Frozen stops the slides, which would otherwise write the voices' frequencies and volumes
        // over the chord on the same oscillators.
        boot_.frozen = true;
        boot_.active = 0;
        // Stops the voices and the first accent before their registers are reloaded. The second
        // accent, on 22 and 23, is left to sound on into the chord.
        for (u32 j = 0; j < ACCENT2; ++j) port_.wave_write(static_cast<u8>(WaveChip::REG_CONTROL + j), halted(j));
        for (u32 j = 0; j < CHORD_OSCILLATORS; ++j) {
            const u8 o = static_cast<u8>(j);
            const u32 odd = j & 1;
            port_.wave_write(WaveChip::REG_SIZE + o, r.size_chord[odd]);
            port_.wave_write(WaveChip::REG_POINTER + o, r.pointer_chord[odd]);
            port_.wave_write(WaveChip::REG_FREQ_LO + o, r.chord_frequency[0]);
            port_.wave_write(WaveChip::REG_FREQ_HI + o, r.chord_frequency[1]);
            port_.wave_write(WaveChip::REG_VOLUME + o, 255);
            port_.wave_write(WaveChip::REG_CONTROL + o,
                             static_cast<u8>(WaveChip::HALT | WaveChip::CONTROL_ONE_SHOT |
                                             (odd ? WaveChip::CONTROL_CHANNEL1 : 0)));
        }
        // All twenty start together.
        for (u32 j = 0; j < CHORD_OSCILLATORS; ++j)
            port_.wave_write(
                static_cast<u8>(WaveChip::REG_CONTROL + j),
                static_cast<u8>(WaveChip::CONTROL_ONE_SHOT | (j & 1 ? WaveChip::CONTROL_CHANNEL1 : 0)));
        return;
    }

    for (u32 v = BootSound::VOICES; v-- > 0;) {
        if (r.start_frame[v] > f) continue;
        // The table index moves on one entry a frame from the voice's own first entry: start frame
        // 10 and first index 3 give 5 at frame 12. It is cut to a byte, so it wraps at 256.
        const u32 k = static_cast<u8>(f - r.start_frame[v] + r.first_index[v]);
        if (k < r.table_length) {
            boot_sound_note(v, k);
        } else {
            // Past the end of the table the voice leaves the slides and is halted, again on each
            // later frame its index stays out of range.
            boot_.active = static_cast<u8>(boot_.active & ~(1u << v));
            boot_sound_gate(v, WaveChip::HALT);
        }
    }
    // Reached only before the chord frame, which returns earlier.
    if (f == r.accent2_frame) {
        port_.wave_write(WaveChip::REG_VOLUME + ACCENT2, ACCENT2_VOLUME);
        port_.wave_write(WaveChip::REG_VOLUME + ACCENT2 + 1, ACCENT2_VOLUME);
        boot_restart_pair(ACCENT2);
    }
}

// Turns table entry k into a target and either starts the voice on it or sets slides towards it.
// Base plus offset wraps at 16 bits: 0x1200 + 0x0345 gives 0x1545, and HALVE makes that 0x0AA2.
// QUIET halves the frequency as well as both volumes.
void SoundFw::boot_sound_note(u32 voice, u32 k) {
    const BootSound& r = boot_record_;
    const u8 g = r.flags[voice];
    int frequency =
        ((r.base_low[voice] | r.base_high[voice] << 8) + (r.offset_high[k] << 8 | r.offset_low[k])) & 0xFFFF;
    if (g & bootsound::HALVE) frequency >>= 1;
    if (g & bootsound::QUIET) frequency >>= 1;
    int left = r.volume_left[k];
    int right = r.volume_right[k];
    if (g & bootsound::SWAP) std::swap(left, right);
    if (g & bootsound::QUIET) {
        left >>= 1;
        right >>= 1;
    }
    // 8.8 fixed point in 16 bits: table bytes of 128 and up wrap below zero, as the player's own do.
    const auto target_frequency = static_cast<std::int16_t>(frequency);
    // A table byte of 100 becomes 25600, which the chip gets as 200: chip_volume doubles the whole
    // part and drops the fraction. A byte of 200 wraps to -14336 and is silent.
    const auto target_left = static_cast<std::int16_t>(left * 256);
    const auto target_right = static_cast<std::int16_t>(right * 256);

    // True only on the voice's start frame, as at most 255 frames can follow it. The values are
    // loaded outright with no slide, and reach the chip before the gate opens so that the note
    // does not begin on old ones.
    if (k == r.first_index[voice]) {
        boot_.frequency[voice] = target_frequency;
        boot_.left[voice] = target_left;
        boot_.right[voice] = target_right;
        boot_.frequency_slide[voice] = 0;
        boot_.left_slide[voice] = 0;
        boot_.right_slide[voice] = 0;
        boot_.active = static_cast<u8>(boot_.active | 1u << voice);
        boot_sound_voice(voice);
        boot_sound_gate(voice, WaveChip::HALT);
        boot_sound_gate(voice, 0);
    } else {
        // Glide to the target over the frame's four steps.
        boot_.frequency_slide[voice] = static_cast<std::int16_t>((target_frequency - boot_.frequency[voice]) >> 2);
        // The shift rounds down, so four steps end 0 to 3 units below the target: 100 to 110 stops
        // at 108, 110 to 100 at 98. The next slide is measured from the value reached, so the
        // remainder does not build up.
        boot_.left_slide[voice] = static_cast<std::int16_t>((target_left - boot_.left[voice]) >> 2);
        boot_.right_slide[voice] = static_cast<std::int16_t>((target_right - boot_.right[voice]) >> 2);
    }

    if ((g & bootsound::ACCENT) && k == r.accent1_index) {
        // The masked flag serves directly as an index into two volumes, so SWAP has to be bit 0.
        const u32 side = g & bootsound::SWAP;
        port_.wave_write(WaveChip::REG_VOLUME + ACCENT1, r.accent1_volume[side]);
        port_.wave_write(WaveChip::REG_VOLUME + ACCENT1 + 1, r.accent1_volume[side ^ 1]);
        boot_restart_pair(ACCENT1);
    }
}

void SoundFw::boot_sound_voice(u32 voice) {
    const Pairs p = pairs_of(voice);
    // Frequencies are held signed for the slide arithmetic; the cast gives back the 16-bit pattern
    // for the two register bytes.
    const auto f = static_cast<u16>(boot_.frequency[voice]);
    for (u8 i = 0; i < p.count; ++i) {
        // Within a pair the even oscillator takes the left volume and the odd one the right, both
        // at the same frequency.
        const u8 o = static_cast<u8>(p.first + 2 * i);
        port_.wave_write(WaveChip::REG_VOLUME + o, chip_volume(boot_.left[voice]));
        port_.wave_write(static_cast<u8>(WaveChip::REG_VOLUME + o + 1), chip_volume(boot_.right[voice]));
        for (u8 k = 0; k < 2; ++k) {
            port_.wave_write(static_cast<u8>(WaveChip::REG_FREQ_LO + o + k), static_cast<u8>(f));
            port_.wave_write(static_cast<u8>(WaveChip::REG_FREQ_HI + o + k), static_cast<u8>(f >> 8));
        }
    }
}

// The halt argument is HALT to stop or 0 to run. Neither sets the one-shot bit that accents and
// chord use.
void SoundFw::boot_sound_gate(u32 voice, u8 halt) {
    const Pairs p = pairs_of(voice);
    for (u8 i = 0; i < p.count; ++i) {
        const u8 o = static_cast<u8>(p.first + 2 * i);
        port_.wave_write(WaveChip::REG_CONTROL + o, halt);
        port_.wave_write(static_cast<u8>(WaveChip::REG_CONTROL + o + 1),
                         static_cast<u8>(halt + WaveChip::CONTROL_CHANNEL1));
    }
}

// ---- Update blob ----

SoundFw::BlobCheck SoundFw::check_update_blob() const {
    // Starts out as BAD_BLOB with version 0, which is what each early return hands back.
    BlobCheck c;
    const Span& s = blob_span_;
    if (!s.used || s.length < BLOB_HEADER || s.offset + s.length > store_length_) return c;
    const u8* b = store_ + s.offset;
    if (std::memcmp(b, "QZSD", 4) != 0 || b[4] != CARD_TYPE || b[5] != 1) return c;
    // The length field leaves out the header: 1000 there needs a span of 1032 bytes.
    if (u64{le32(b + 12)} + BLOB_HEADER != s.length) return c;
    // The header's own checksum covers its first 28 bytes, including the length and the checksum
    // of the body tested next.
    if (crc32({b, 28}) != le32(b + 28)) return c;
    if (crc32({b + BLOB_HEADER, s.length - BLOB_HEADER}) != le32(b + 16)) return c;
    return BlobCheck{.status = OK, .major = b[6], .minor = b[7], .build = le16(b + 8)};
}

u8 SoundFw::install_update_blob() {
    if (!blob_span_.used) return WRONG_STATE;
    if (blob_span_.pending) return UPLOAD_STATE;
    if (install_.countdown) return WRONG_STATE;
    // The outcome is kept for the event, so a bad blob still gets OK here and is reported when the
    // countdown ends. It must be taken before the span is cleared below.
    install_.check = check_update_blob();
    // The target is the bank not running: 1 while 0 runs, 0 while 1 runs.
    install_.bank = static_cast<u8>(running_bank_ ^ 1);
    install_.countdown = INSTALL_MS;
    blob_span_ = {};
    return OK;
}

void SoundFw::install_tick() {
    // Zero means nothing is pending, so only the call that takes the count from 1 to 0 goes on.
    if (install_.countdown == 0 || --install_.countdown != 0) return;
    const BlobCheck& c = install_.check;
    if (c.status == OK) {
        banks_[install_.bank] =
            Bank{.valid = true, .major = c.major, .minor = c.minor, .spare = 0, .build = c.build};
        // Only the bank to boot from changes; the running bank stays as it is here. After a failed
        // check both banks are left alone, yet the event is still posted with the status.
        boot_bank_ = install_.bank;
    }
    const u8 payload[3] = {c.status, c.major, c.minor};
    post_event(EV_BLOB_INSTALLED, 0, payload);
}

}  // namespace qze::emu
