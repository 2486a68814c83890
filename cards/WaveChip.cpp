/*
 * Each step reads one table byte for every enabled oscillator that is not halted, scales it by the
 * volume into a channel sum and advances the accumulator by the frequency. A zero byte or the last
 * table entry leads to end_of_wave, which loops the oscillator, halts it or starts its partner, n
 * ^ 1. Register writes change the same oscillator records between steps. Whatever changes a halt
 * bit must also refresh running_, from which idle() answers.
 */
#include "cards/WaveChip.h"

namespace qze::emu {

namespace {

u8 mode_of(u8 control) { return static_cast<u8>((control >> 1) & 3); }

// Table length L = 256 << size and the accumulator shift that spans it.
struct Table {
    u32 length;
    u32 shift;
    u32 base;
};

Table table_of(const WaveChip::Oscillator& o) {
    u32 resolution = o.size_resolution & 7u;
    u32 size = (o.size_resolution >> 3) & 7u;
    u32 page = (o.pointer << 8) | ((o.size_resolution & 0x40u) ? 0x10000u : 0u);
    // The base is rounded down to a multiple of the length so that step can OR the index into it:
    // pointer 0x13 with size 1 gives length 512 and base 0x1200. The shift stays within 2 to 16.
    return Table{.length = 256u << size, .shift = 9 + resolution - size, .base = page & ~((256u << size) - 1)};
}

}  // namespace

WaveChip::WaveChip() : ram_(WAVE_RAM_SIZE, 0) {
    for (Oscillator& o : osc_) {
        o.data = 0x80;
        o.control = HALT;
    }
    reset();
}

void WaveChip::reset() {
    for (Oscillator& o : osc_) {
        o.control |= HALT;
        o.data = 0x80;
        o.irq_pending = 0;
        o.acc = 0;
    }
    enabled_ = 1;
    irq_register_ = 0xFF;
    irq_line_ = false;
    sums_.fill(0);
    running_ = 0;
    summed_ = false;
}

void WaveChip::note_running(u32 n) {
    for (u32 m : {n, n ^ 1}) {
        if (running(m))
            running_ |= 1u << m;
        else
            running_ &= ~(1u << m);
    }
}

int WaveChip::first_pending() const {
    for (u32 n = 0; n < enabled_; ++n)
        if (osc_[n].irq_pending) return static_cast<int>(n);
    return -1;
}

u8 WaveChip::peek(u8 reg) const {
    const Oscillator& o = osc_[reg & 0x1F];
    switch (reg >> 5) {
    case 0: return static_cast<u8>(o.frequency);
    case 1: return static_cast<u8>(o.frequency >> 8);
    case 2: return o.volume;
    case 3: return o.data;
    case 4: return o.pointer;
    case 5: return o.control;
    case 6: return o.size_resolution;
    default: break;
    }
    switch (reg) {
    case 0xE0: {
        int n = first_pending();
        return n < 0 ? static_cast<u8>(irq_register_ | 0x41) : static_cast<u8>((2 * n) | 0x41);
    }
    case 0xE1: return static_cast<u8>(enabled_ * 2 - 2);
    case 0xE2: return 0x80;
    default: return 0;
    }
}

u8 WaveChip::read(u8 reg) {
    if (reg != 0xE0) return peek(reg);
    u8 value;
    int n = first_pending();
    if (n < 0) {
        value = static_cast<u8>(irq_register_ | 0x41);
    } else {
        // One read acknowledges one oscillator, the lowest pending, and the line stays up while
        // others wait. With 3 and 5 pending, successive reads give 0x47, 0x4B and then 0xCB, whose
        // bit 7 says nothing is pending.
        osc_[n].irq_pending = 0;
        value = static_cast<u8>((2 * n) | 0x41);
        irq_register_ = static_cast<u8>((2 * n) | 0x80);
    }
    irq_line_ = first_pending() >= 0;
    return value;
}

void WaveChip::write(u8 reg, u8 value) {
    Oscillator& o = osc_[reg & 0x1F];
    switch (reg >> 5) {
    case 0: o.frequency = static_cast<u16>((o.frequency & 0xFF00) | value); return;
    case 1: o.frequency = static_cast<u16>((o.frequency & 0x00FF) | (value << 8)); return;
    case 2: o.volume = value; return;
    case 3: return;
    case 4: o.pointer = value; return;
    case 5:
        if ((o.control & HALT) && !(value & HALT)) {
            o.acc = 0;
        } else if (!(o.control & HALT) && (value & HALT) && (o.control & 0x02)) {
            // A one-shot or swap oscillator stopped by hand ends as if its table ran out.
            end_of_wave(reg & 0x1F, false, o.acc);
        }
        // Stored last, because end_of_wave needs the old mode, and the written halt bit must
        // override whatever it left.
        o.control = value;
        note_running(reg & 0x1F);
        return;
    case 6: o.size_resolution = value & 0x7F; return;
    default: break;
    }
    if (reg == 0xE1) enabled_ = ((value >> 1) & 0x1F) + 1u;
}

void WaveChip::end_of_wave(u32 n, bool zero_sample, u32& acc) {
    Oscillator& o = osc_[n];
    Oscillator& partner = osc_[n ^ 1];
    u8 started = o.control;
    u8 mode = mode_of(o.control);
    Table t = table_of(o);
    // The length shifted is 2^(17 + resolution), at most 2^24, so this fits 32 bits. Reducing by
    // it keeps the overshoot as phase.
    u32 span = (t.length - 1) << t.shift;
    auto reduce = [&] { acc = acc < span ? 0 : acc - span; };

    if (mode == SYNC_AM) {
        if ((n & 1) == 0 && n != 0 && running(n - 1)) osc_[n - 1].acc = 0;
        mode = FREE_RUN;
    }
    bool swapped = false;
    if (mode == FREE_RUN && !zero_sample) {
        reduce();
    } else {
        o.control |= HALT;
        if (mode == SWAP) {
            partner.control &= static_cast<u8>(~HALT);
            partner.acc = 0;
            swapped = true;
        }
    }
    // An even oscillator whose partner is in swap mode keeps running, so the halt set above is
    // taken back.
    if (!swapped && (n & 1) == 0 && mode_of(partner.control) == SWAP) {
        o.control &= static_cast<u8>(~HALT);
        reduce();
    }
    if ((o.control & IRQ_ENABLE) && ((started & IRQ_ENABLE) || zero_sample)) {
        o.irq_pending = 1;
        irq_line_ = true;
    }
    note_running(n);
}

void WaveChip::step() {
    sums_.fill(0);
    bool added = false;
    // Order matters: an even oscillator that swaps starts its odd partner within this same step,
    // while the reverse swap is heard from the next step.
    for (u32 n = 0; n < enabled_; ++n) {
        Oscillator& o = osc_[n];
        if (o.control & HALT) continue;
        Table t = table_of(o);
        u32 address = (t.base | ((o.acc >> t.shift) & (t.length - 1))) & (WAVE_RAM_SIZE - 1);
        u8 sample = ram_[address];
        o.data = sample;
        // Kept apart from o.acc, since end_of_wave may reduce it before it is stored below.
        u32 next = o.acc + o.frequency;
        if (sample == 0) {
            end_of_wave(n, true, next);
        } else {
            if ((n & 1) && mode_of(o.control) == SYNC_AM) {
                if (n <= 30 && running(n + 1)) osc_[n + 1].volume = sample;
            } else {
                sums_[o.control >> 4] += (static_cast<i32>(sample) - 128) * o.volume;
                added = true;
            }
            if ((o.acc >> t.shift) >= t.length - 1) end_of_wave(n, false, next);
        }
        o.acc = next;
    }
    summed_ = added;
}

WaveChip::Stereo WaveChip::stereo_sum() const {
    Stereo s{0, 0};
    for (u32 c = 0; c < CHANNELS; c += 2) {
        s.left += sums_[c];
        s.right += sums_[c + 1];
    }
    return s;
}

}  // namespace qze::emu
