/*
 * Simulates a three-voice sound chip either cycle by cycle or in jumps that leave the oscillators
 * and envelopes in the same state. Register writes land in regs_, from which the oscillators,
 * envelopes and filter take their settings. `clock` runs full cycles and sums the output, while
 * `clock_fast` moves oscillators and envelopes without the filter. Cycles given to `rest` wait in
 * resting_ until `settle` passes them, so code that depends on the oscillators has to settle
 * first. The jumps replace repeated steps with matrix powers for the noise and with distances to
 * the next event for everything else.
 */
#include "cards/SidChip.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qze::emu {

namespace {

// Cycles between envelope ticks, indexed by a register nibble. Attack rate 0 ticks every 9 cycles,
// so climbing from 0 to 255 takes 255 x 9 = 2,295 cycles.
constexpr std::array<u16, 16> RATE_PERIODS = {9,   32,  63,   95,   149,  220,   267,   313,
                                              392, 977, 1954, 3126, 3907, 11720, 19532, 31251};

constexpr u32 NOISE_MASK = 0x7FFFFF;
constexpr u32 ACC_MASK = 0xFFFFFF;
constexpr u32 ACC_MSB = 0x800000;
constexpr u32 NOISE_CLOCK_BIT = 0x80000;

// Matrix k advances the noise register 2^k steps; word j is where bit j goes.
struct NoiseJumps {
    std::array<std::array<u32, 23>, 64> m{};
};

// Multiplies a bit matrix by x: each set bit of x contributes its word and XOR adds them up. x
// must stay below 2^23, since j indexes 23 words.
u32 apply(const std::array<u32, 23>& m, u32 x) {
    u32 r = 0;
    for (u32 j = 0; x != 0; ++j, x >>= 1)
        if (x & 1) r ^= m[j];
    return r;
}

const NoiseJumps& noise_jumps() {
    static const NoiseJumps jumps = [] {
        NoiseJumps t;
        // Matrix 0 is one `noise_step`: bits move up by one, bit 22 drops out, and bits 17 and 22
        // both feed bit 0. The two must agree, or short and long advances would diverge.
        for (u32 j = 0; j < 23; ++j)
            t.m[0][j] = (j < 22 ? 1u << (j + 1) : 0) | (j == 17 || j == 22 ? 1u : 0);
        // Applying a matrix to its own words squares it, which doubles its step count. Sixty-four
        // of them cover every bit of a u64 count.
        for (u32 k = 1; k < 64; ++k)
            for (u32 j = 0; j < 23; ++j) t.m[k][j] = apply(t.m[k - 1], t.m[k - 1][j]);
        return t;
    }();
    return jumps;
}

u32 noise_step(u32 x) { return ((x << 1) & NOISE_MASK) | (((x >> 22) ^ (x >> 17)) & 1); }

u32 noise_advance(u32 x, u64 steps) {
    // A handful of steps is cheaper shifted than multiplied.
    if (steps < 24) {
        for (; steps != 0; --steps) x = noise_step(x);
        return x;
    }
    const NoiseJumps& jumps = noise_jumps();
    // Each set bit of the count picks one matrix: 40 steps are 8 + 32, so matrices 3 and 5 apply.
    // Their order does not matter, as all are powers of one matrix.
    for (u32 k = 0; steps != 0; ++k, steps >>= 1)
        if (steps & 1) x = apply(jumps.m[k], x);
    return x;
}

// Cutoff in Hz for every 11-bit register value, per model, before the clock limit.
struct CutoffTable {
    std::array<std::array<double, 2048>, 2> hz{};
};

const CutoffTable& cutoff_table() {
    static const CutoffTable table = [] {
        CutoffTable t;
        for (u32 fc = 0; fc < 2048; ++fc) {
            double x = fc / 2047.0;
            t.hz[0][fc] = 220.0 + 17780.0 * std::pow(x, 2.4);
            t.hz[1][fc] = 30.0 + 12470.0 * x;
        }
        return t;
    }();
    return table;
}

// Sync and ring modulation come from the voice before, wrapping round: voice 0 listens to 2, 1 to
// 0 and 2 to 1.
u32 source_of(u32 v) { return v == 0 ? 2 : v - 1; }

}  // namespace

SidChip::SidChip() {
    noise_jumps();
    set_model(0);
    reset();
}

void SidChip::reset() {
    // Rested cycles are dropped rather than passed. Left in place, they would later advance the
    // fresh voices.
    resting_ = 0;
    regs_.fill(0);
    for (Voice& v : voices_)
        v = Voice{.acc = 0, .noise = NOISE_RESET, .level = 0, .state = RELEASE, .rate_counter = 0,
                  .exp_counter = 0, .exp_period = 1, .hold_zero = 1};
    low_ = band_ = last_ = 0;
    update_filter();
}

void SidChip::set_model(u8 model) {
    model_ = model == 0 ? 0 : 1;
    zero_level_ = model_ == 0 ? 896.0f : 2048.0f;
    offset_ = model_ == 0 ? -0.6f : -0.03f;
    update_filter();
}

void SidChip::set_clock(u32 hz) {
    clock_hz_ = hz == 0 ? PAL_CLOCK : hz;
    update_filter();
}

double SidChip::cutoff_hz() const {
    // Register 22 gives the upper eight bits and register 21 the lower three: 0x80 and 0x05 make
    // 1,029. The limit below keeps w_ at or under 2 sin(pi / 6) = 1.
    u32 fc = regs_[22] * 8u + (regs_[21] & 7u);
    return std::min(cutoff_table().hz[model_][fc], clock_hz_ / 6.0);
}

void SidChip::update_filter() {
    w_ = static_cast<float>(2.0 * std::sin(std::numbers::pi * cutoff_hz() / clock_hz_));
    double r = regs_[23] >> 4;
    // The resonance nibble moves q from 0.7071 to 1.7071 on model 0 and from 0.7071 to about 2.59
    // on model 1.
    double q = model_ == 1 ? std::exp2((r - 4.0) * 0.125) : 0.7071 + r / 15.0;
    damping_ = static_cast<float>(1.0 / q);
}

void SidChip::write(u32 reg, u8 value) {
    if (reg >= REGISTERS) return;
    // Rested cycles ran under the old registers, so they are passed before anything changes.
    settle();
    if (reg == 4 || reg == 11 || reg == 18) {
        Voice& v = voices_[reg / 7];
        u8 old = regs_[reg];
        // Only an edge of the gate bit moves the envelope. The level is kept, so a new attack
        // climbs from where the last note stood, and clearing hold_zero lets it leave zero.
        if (!(old & GATE) && (value & GATE)) {
            v.state = ATTACK;
            v.hold_zero = 0;
        } else if ((old & GATE) && !(value & GATE)) {
            v.state = RELEASE;
        }
        if (value & TEST) {
            v.acc = 0;
            v.noise = NOISE_RESET;
        }
    }
    regs_[reg] = value;
    if (reg >= 21 && reg <= 23) update_filter();
}

u8 SidChip::read(u32 reg) const {
    if (reg < REGISTERS) return regs_[reg];
    if (reg == 27) return static_cast<u8>(waveform(2) >> 4);
    // Needs no settle: cycles are rested only while all voices are held at zero, and a held level
    // does not move.
    if (reg == 28) return voices_[2].level;
    return 0xFF;
}

// Inlined: the per-cycle loop reads it for each voice.
[[gnu::always_inline]] inline u16 SidChip::wave_out(u32 v) const {
    const u8* r = &regs_[7 * v];
    u8 control = r[4];
    if ((control & 0xF0) == 0) return 0;
    const Voice& voice = voices_[v];
    u32 acc = voice.acc;
    // Selected waveforms are ANDed together, so the value starts as all ones.
    u32 out = (control & SAWTOOTH) ? acc >> 12 : 0xFFF;
    if (control & TRIANGLE) {
        // The top bit folds the ramp: acc 0x400000 gives 0x800 going up and 0xC00000 gives 0x7FF
        // coming down. Ring modulation changes only which half is folded.
        u32 msb = acc;
        if (control & RING) msb ^= voices_[source_of(v)].acc;
        out &= (((msb & ACC_MSB) ? ~acc : acc) >> 11) & 0xFFF;
    }
    if (control & PULSE) {
        u32 width = r[2] | ((r[3] & 0x0Fu) << 8);
        // Low until the ramp reaches the width, then high; width 0 is high throughout. TEST forces
        // it high.
        if (!(control & TEST) && (acc >> 12) < width) out = 0;
    }
    if (control & NOISE) {
        // Eight scattered register bits fill output bits 11 to 4, and the low four stay zero.
        u32 n = voice.noise;
        u32 bits = ((n >> 20) & 1) << 11 | ((n >> 18) & 1) << 10 | ((n >> 14) & 1) << 9 |
                   ((n >> 11) & 1) << 8 | ((n >> 9) & 1) << 7 | ((n >> 5) & 1) << 6 |
                   ((n >> 2) & 1) << 5 | (n & 1) << 4;
        out &= bits;
    }
    return static_cast<u16>(out);
}

u16 SidChip::waveform(u32 v) const {
    settle();
    return wave_out(v);
}

void SidChip::oscillator_cycle() {
    bool rose[3] = {false, false, false};
    for (u32 v = 0; v < 3; ++v) {
        if (regs_[7 * v + 4] & TEST) continue;
        Voice& voice = voices_[v];
        u32 old = voice.acc;
        voice.acc = (old + frequency(v)) & ACC_MASK;
        rose[v] = !(old & ACC_MSB) && (voice.acc & ACC_MSB);
        if (!(old & NOISE_CLOCK_BIT) && (voice.acc & NOISE_CLOCK_BIT)) voice.noise = noise_step(voice.noise);
    }
    // Sync waits until all three voices have moved, so a reset cannot hide a rise that another
    // voice still has to see.
    for (u32 v = 0; v < 3; ++v)
        if ((regs_[7 * v + 4] & SYNC) && rose[source_of(v)]) voices_[v].acc = 0;
}

void SidChip::advance_oscillators(u64 cycles) {
    for (u32 v = 0; v < 3; ++v) {
        if (regs_[7 * v + 4] & TEST) continue;
        Voice& voice = voices_[v];
        u64 end = voice.acc + cycles * frequency(v);
        // Counts rises of bit 19, which happen at 0x80000 plus multiples of 2^20. From 0x70000 to
        // 0x1B0000 there are two, at 0x80000 and 0x180000. Sync is ignored here, so the caller
        // must keep sync events out of the stretch.
        u64 steps = ((end + NOISE_CLOCK_BIT) >> 20) - ((voice.acc + NOISE_CLOCK_BIT) >> 20);
        voice.noise = noise_advance(voice.noise, steps);
        voice.acc = static_cast<u32>(end & ACC_MASK);
    }
}

// Cycles until the next rise of bit 23 in a source that some voice syncs to; 0 when none.
u32 SidChip::cycles_to_next_sync() const {
    u32 best = 0;
    for (u32 v = 0; v < 3; ++v) {
        if (!(regs_[7 * v + 4] & SYNC)) continue;
        u32 s = source_of(v);
        u32 f = frequency(s);
        if (f == 0 || (regs_[7 * s + 4] & TEST)) continue;
        u32 acc = voices_[s].acc;
        // With bit 23 already set, the accumulator must wrap before it can rise again. The
        // division rounds up: from 0 at frequency 0x3000 the rise comes in cycle 683.
        u32 distance = ((acc & ACC_MSB) ? 0x1800000 : ACC_MSB) - acc;
        u32 d = (distance + f - 1) / f;
        if (best == 0 || d < best) best = d;
    }
    return best;
}

u32 SidChip::envelope_period(u32 v) const {
    const u8* r = &regs_[7 * v];
    switch (voices_[v].state) {
    case ATTACK: return RATE_PERIODS[r[5] >> 4];
    case DECAY: return RATE_PERIODS[r[5] & 0x0F];
    default: return RATE_PERIODS[r[6] & 0x0F];
    }
}

void SidChip::envelope_step(u32 v) {
    Voice& e = voices_[v];
    if (e.state != ATTACK) {
        // Attack leaves the counter alone, so it may stand above a new, shorter
        // period; it then fires at once rather than wrapping.
        if (++e.exp_counter < e.exp_period) return;
        e.exp_counter = 0;
    }
    if (e.hold_zero) return;
    switch (e.state) {
    case ATTACK: {
        u8 old = e.level++;
        if (old == 254) {
            e.state = DECAY;
            e.exp_period = 1;
            return;
        }
        break;
    }
    case DECAY:
        // Sustain has no state of its own: decay simply stops when the level equals it. Only
        // equality stops it, so raising sustain above the level does not bring the level back up.
        if (e.level == sustain_level(v)) return;
        --e.level;
        break;
    default: --e.level; break;
    }
    // These levels change how many ticks one step down takes, which bends the fall into a curve.
    // They are also set on the way up, where attack ignores them until the gate drops.
    switch (e.level) {
    case 255: e.exp_period = 1; break;
    case 93: e.exp_period = 2; break;
    case 54: e.exp_period = 4; break;
    case 26: e.exp_period = 8; break;
    case 14: e.exp_period = 16; break;
    case 6: e.exp_period = 30; break;
    case 0:
        e.exp_period = 1;
        e.hold_zero = 1;
        break;
    default: break;
    }
}

void SidChip::advance_envelope(u32 v, u32 cycles) {
    Voice& e = voices_[v];
    for (;;) {
        u32 period = envelope_period(v);
        // The 15-bit counter fires only on reaching the period exactly. At 100 with a new period
        // of 9 it must wrap first, which takes 32,677 cycles; when already equal it needs a full
        // round.
        u32 distance = (period - e.rate_counter) & 0x7FFF;
        if (distance == 0) distance = 0x8000;
        if (cycles < distance) {
            e.rate_counter = static_cast<u16>((e.rate_counter + cycles) & 0x7FFF);
            return;
        }
        e.rate_counter = 0;
        cycles -= distance;
        envelope_step(v);
        bool frozen = e.hold_zero || (e.state == DECAY && e.level == sustain_level(v));
        // Once the level is frozen only the counters turn, so whole periods are skipped. With
        // period 9 and 100 cycles left, 11 ticks take a count of 3 out of 8 to 6, and 1 cycle
        // remains.
        if (frozen && cycles >= period && e.exp_counter < e.exp_period) {
            e.exp_counter = static_cast<u8>((e.exp_counter + cycles / period) % e.exp_period);
            cycles %= period;
        }
    }
}

void SidChip::pass_rest() {
    // resting_ is still nonzero while `advance` runs, so nothing below it may call `settle`, or
    // this would recurse.
    for (; resting_ != 0; resting_ -= std::min<u64>(resting_, 0x40000000))
        advance(static_cast<u32>(std::min<u64>(resting_, 0x40000000)));
}

void SidChip::clock_fast(u32 cycles) {
    settle();
    advance(cycles);
}

void SidChip::advance(u32 cycles) {
    u32 left = cycles;
    while (left != 0) {
        u32 d = cycles_to_next_sync();
        if (d == 0 || left < d) {
            advance_oscillators(left);
            break;
        }
        // Jumps to just before the sync and takes the sync cycle singly, since only
        // `oscillator_cycle` performs the reset.
        advance_oscillators(d - 1);
        oscillator_cycle();
        left -= d;
    }
    for (u32 v = 0; v < 3; ++v) advance_envelope(v, cycles);
}

// The filter state comes in by reference so a run of cycles keeps it in registers.
[[gnu::always_inline]] inline float SidChip::render(float& low, float& band) const {
    float direct = 0;
    float filtered = 0;
    u8 route = regs_[23];
    u8 mode = regs_[24];
    for (u32 v = 0; v < 3; ++v) {
        float c = voices_[v].level * (wave_out(v) - zero_level_) * (1.0f / (255.0f * 2048.0f));
        // The voice-off bit mutes voice 2 only on the direct path; routed through the filter, it
        // is still heard.
        if (route & (1u << v))
            filtered += c;
        else if (v != 2 || !(mode & 0x80))
            direct += c;
    }
    // Order matters: low uses the previous band, high uses the new low, and band uses the new
    // high.
    low += w_ * band;
    float high = filtered - low - damping_ * band;
    band += w_ * high;
    // Flushing tiny remains to zero also lets `is_silent` become true after a note has died away.
    if (std::fabs(low) < 1e-20f && std::fabs(band) < 1e-20f) low = band = 0;
    float mix = direct + offset_;
    if (mode & 0x10) mix += low;
    if (mode & 0x20) mix += band;
    if (mode & 0x40) mix += high;
    return (mode & 0x0F) * mix / 15.0f;
}

float SidChip::output() {
    settle();
    last_ = render(low_, band_);
    return last_;
}

bool SidChip::is_silent() const {
    return voices_[0].hold_zero && voices_[1].hold_zero && voices_[2].hold_zero && low_ == 0 && band_ == 0;
}

SidChip::Sum SidChip::clock(u32 cycles) {
    settle();
    if (is_silent()) {
        // Passed at once: only `rest` counts silent cycles for later.
        advance(cycles);
        last_ = silent_level();
        return Sum{.sum = last_ * static_cast<float>(cycles), .cycles = cycles};
    }
    // Registers cannot change inside the loop, so a period needs refreshing only after an envelope
    // step, which may change the state.
    std::array<u32, 3> period = {envelope_period(0), envelope_period(1), envelope_period(2)};
    float low = low_;
    float band = band_;
    float sum = 0;
    for (u32 i = 0; i < cycles; ++i) {
        oscillator_cycle();
        for (u32 v = 0; v < 3; ++v) {
            Voice& e = voices_[v];
            u16 next = static_cast<u16>((e.rate_counter + 1) & 0x7FFF);
            if (next == period[v]) {
                e.rate_counter = 0;
                envelope_step(v);
                period[v] = envelope_period(v);
            } else {
                e.rate_counter = next;
            }
        }
        last_ = render(low, band);
        sum += last_;
    }
    low_ = low;
    band_ = band;
    return Sum{.sum = sum, .cycles = cycles};
}

}  // namespace qze::emu
