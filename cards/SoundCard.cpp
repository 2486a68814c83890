/*
 * Runs a sound card with its own processor, RAM, timer, mailbox and two sound chips beside a host
 * computer. `sync` turns master time into card cycles and runs the processor for them. The chips
 * lag behind: sid_cycle_ marks how far they have got, and `catch_up` brings them to the present
 * before a register changes or samples are taken. Caught-up cycles are averaged into samples,
 * which pass a DC blocker on their way to the queue. Anything that alters the clock, model or
 * registers must therefore catch up first, or the change would reach back into cycles already
 * past.
 */
#include "cards/SoundCard.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>

#include "cards/SidTune.h"

namespace qze::emu {

namespace {

// Master ticks per card cycle: 6,300,000,000 / (22 x the card clock), reduced.
timebase::ClockDomain card_domain(bool ntsc) {
    const u64 den = 22ull * (ntsc ? SidChip::NTSC_CLOCK : SidChip::PAL_CLOCK);
    const u64 g = std::gcd(timebase::MASTER_NUM, den);
    return timebase::rational(timebase::MASTER_NUM / g, den / g);
}

}  // namespace

SoundCard::SoundCard() {
    cpu_.P = 0x20;
    // The domain must exist before `reset_card`, whose `rebuild_clock` works from it.
    domain_ = card_domain(false);
    next_cycle_tick_ = domain_.to_master(1);
    reset_card();
}

// ---- host side ----

namespace {
bool sid_register(u32 offset) {
    // Registers 0 to 28 of each block belong to a chip; the remaining offsets are left to the
    // card's own registers.
    return offset % SoundCard::REG_SID1 < 29 && offset < 2 * SoundCard::REG_SID1;
}
}  // namespace

u8 SoundCard::host_read(u32 offset, bool side_effects) {
    offset %= SIZE;
    if (sid_register(offset)) {
        const u32 chip = offset >= REG_SID1;
        const u32 reg = offset % 32;
        // The volume register is answered from the shadow copy, so polling it does not force the
        // chips forward.
        if (reg == 24) return shadow_[chip][24];
        catch_up();
        return sids_[chip].read(reg);
    }
    switch (offset) {
    case REG_CONTROL:
        return control_;
    case REG_STATUS:
        return u8((to_card_pending_ ? 0x02 : 0) | (from_card_pending_ ? 0x04 : 0) |
                  (irq() ? 0x80 : 0));
    case REG_IRQ_ENABLE:
        return irq_enable_;
    case REG_POINTER_LO:
        return static_cast<u8>(pointer_);
    case REG_POINTER_HI:
        return static_cast<u8>(pointer_ >> 8);
    case REG_DATA: {
        // Goes straight to RAM, so the host also reaches the bytes beneath the card's I/O area. A
        // read without side effects leaves the pointer where it is.
        const u8 v = ram_[pointer_];
        if (side_effects) ++pointer_;
        return v;
    }
    case REG_FROM_CARD:
        if (side_effects) from_card_pending_ = false;
        return from_card_;
    default:
        return 0xFF;
    }
}

void SoundCard::write(u32 offset, u8 value) {
    offset %= SIZE;
    if (sid_register(offset)) {
        // Host writes to the chips are dropped while the card's processor runs, so the processor
        // must be stopped before the host sets them.
        if (!(control_ & CONTROL_RUN)) sid_write(offset >= REG_SID1, offset % 32, value);
        return;
    }
    switch (offset) {
    case REG_CONTROL: {
        // The start bit is a trigger and is not stored, so reading the register back does not show
        // it.
        const u8 stored = value & u8(~CONTROL_START);
        if ((stored ^ control_) & CONTROL_NTSC) {
            // Cycles already past are rendered before control_ changes, and control_ is set before
            // `rebuild_clock` because that reads the new bit.
            catch_up();
            control_ = stored;
            rebuild_clock();
        }
        control_ = stored;
        set_sid_clocks();
        if (value & CONTROL_START) start_processor();
        break;
    }
    case REG_IRQ_ENABLE:
        // Keeps only bit 2, the bit the status register uses for a waiting byte from the card.
        irq_enable_ = value & 4;
        break;
    case REG_POINTER_LO:
        pointer_ = static_cast<u16>((pointer_ & 0xFF00) | value);
        break;
    case REG_POINTER_HI:
        pointer_ = static_cast<u16>((pointer_ & 0x00FF) | value << 8);
        break;
    case REG_DATA:
        ram_[pointer_++] = value;
        break;
    case REG_TO_CARD:
        to_card_ = value;
        to_card_pending_ = true;
        break;
    default:
        break;
    }
}

void SoundCard::rebuild_clock() {
    domain_ = card_domain(control_ & CONTROL_NTSC);
    // Cycle counts are computed from this origin rather than added up, so rounding does not build
    // up. Carrying counted_ over keeps the count continuous across a change of clock.
    rebuild_tick_ = last_tick_;
    rebuild_cycle_ = counted_;
    next_cycle_tick_ = rebuild_tick_ + domain_.to_master(1);
}

void SoundCard::set_sid_clocks() {
    for (SidChip& s : sids_) s.set_clock(card_clock());
}

void SoundCard::start_processor() {
    ++starts_;
    // With the direction at zero all port bits act as inputs and count as high, so I/O is visible
    // when the processor starts.
    port_direction_ = 0;
    port_data_ = 0;
    timer_latch_ = 0xFFFF;
    timer_counter_ = 0xFFFF;
    timer_control_ = 0;
    timer_flags_ = 0;
    timer_mask_ = 0;
    // A nonzero frame_left_ is also what sets the frame counter going in `run_timers`.
    frame_left_ = frame_cycles();
    frame_flag_ = false;
    frame_enable_ = 0;
    cpu_.reset();
    debt_ = 0;
}

void SoundCard::reset_card() {
    // Sound up to this point is rendered first. RAM and the sample queue are left as they are.
    catch_up();
    for (SidChip& s : sids_) s.reset();
    control_ = 0;
    irq_enable_ = 0;
    pointer_ = 0;
    to_card_ = from_card_ = 0;
    to_card_pending_ = from_card_pending_ = false;
    for (auto& s : shadow_) s.fill(0);
    port_direction_ = port_data_ = 0;
    frame_left_ = 0;
    frame_flag_ = false;
    frame_enable_ = 0;
    debt_ = 0;
    timer_latch_ = timer_counter_ = 0xFFFF;
    timer_control_ = timer_flags_ = timer_mask_ = 0;
    sid_cycle_ = time_;
    set_sid_clocks();
    rebuild_clock();
}

void SoundCard::reset_keeping_second(bool keep) {
    if (!keep) {
        reset_card();
        return;
    }
    // The copy must stand at the present cycle, because `reset_card` moves sid_cycle_ on for both
    // chips.
    catch_up();
    const SidChip second = sids_[1];
    const auto second_shadow = shadow_[1];
    reset_card();
    sids_[1] = second;
    shadow_[1] = second_shadow;
}

void SoundCard::silence() {
    // Clearing the control register first stops the processor, without which the writes below
    // would be ignored.
    write(REG_CONTROL, 0);
    for (u32 chip = 0; chip < 2; ++chip)
        for (u32 reg = 0; reg < SidChip::REGISTERS; ++reg) write(chip * REG_SID1 + reg, 0);
}

void SoundCard::upload_and_start(const SidPlacement& placement) {
    silence();
    set_model(placement.mos8580);
    // Segments go in by order, so a later one wins where two overlap.
    for (const SidPlacement::Segment& s : placement.segments) {
        write(REG_POINTER_LO, static_cast<u8>(s.address));
        write(REG_POINTER_HI, static_cast<u8>(s.address >> 8));
        for (u8 b : s.bytes) write(REG_DATA, b);
    }
    // Comes last because this write can start the processor, which needs its code and vectors in
    // RAM.
    write(REG_CONTROL, placement.control);
}

void SoundCard::set_model(bool mos8580) {
    catch_up();
    for (SidChip& s : sids_) s.set_model(mos8580 ? 1 : 0);
}

// ---- queries ----

u32 SoundCard::raster_line() const {
    // Zero means the frame counter has not been started. Once it runs, `run_timers` never leaves
    // it at zero.
    if (frame_left_ == 0) return 0;
    return (frame_cycles() - frame_left_) / line_cycles();
}

u8 SoundCard::take_host_byte() {
    // 0xFF stands for no byte, though a real byte may have the same value.
    if (!to_card_pending_) return 0xFF;
    to_card_pending_ = false;
    return to_card_;
}

void SoundCard::post_card_byte(u8 value) {
    from_card_ = value;
    from_card_pending_ = true;
}

bool SoundCard::in_second_window(u16 address) const {
    const u16 base = (control_ & CONTROL_SID_D500) ? 0xD500 : 0xD420;
    return address >= base && address < base + 32;
}

u64 SoundCard::present_time() const {
    // time_ moves only when an instruction is done, so the cycles it has used so far are added.
    // This places a chip write at its own cycle within the instruction.
    return time_ + (in_instruction_ ? cpu_.cycles - instruction_start_ : 0);
}

std::string_view SoundCard::c64_io_name(u16 address, bool write, u8 value) {
    if (address < 0xD000 || address > 0xDFFF) return {};
    // Clearing the raster registers is common setup and is not reported.
    if (write && value == 0 && (address == 0xD011 || address == 0xD012)) return {};
    if (address < 0xD400) return "VIC-II";
    if (address >= 0xD800 && address < 0xDC00) return "colour RAM";
    if (address >= 0xDD00 && address < 0xDE00) return "CIA 2";
    if (address >= 0xDC00 && address < 0xDD00) {
        // The chip repeats every 16 bytes. Registers 4, 5, 13 and 14 give no name, as the card
        // implements them itself.
        const u32 reg = address & 15;
        if (reg <= 3 || (reg >= 8 && reg <= 12)) return "CIA 1 ports/TOD";
        if (reg == 6 || reg == 7 || reg == 15) return "CIA 1 timer B";
        return {};
    }
    if (address >= 0xDE02 && address != 0xDE03 && address != 0xDE04) return "expansion I/O";
    return {};
}

// ---- card bus ----

bool SoundCard::io_visible() const {
    // Port bits set as inputs count as high. I/O shows when bit 2 and at least one of bits 0 and 1
    // are set: 0x35 shows it, 0x34 does not.
    const u8 p = port_data_ | u8(~port_direction_);
    return (p & 4) && (p & 3);
}

u8 SoundCard::bus_read(u16 address, bool side_effects) {
    if (address == 0) return port_direction_;
    // Output bits read back as written. Input bits read 1 in the low six, while the top two return
    // what was last stored.
    if (address == 1)
        return u8((port_data_ & port_direction_) | ((port_data_ | 0x3F) & ~port_direction_));
    if (address >= 0xD000 && address <= 0xDFFF && io_visible()) return io_read(address, side_effects);
    return ram_[address];
}

void SoundCard::bus_write(u16 address, u8 value) {
    if (address == 0) {
        port_direction_ = value;
    } else if (address == 1) {
        port_data_ = value;
    } else if (address >= 0xD000 && address <= 0xDFFF && io_visible()) {
        io_write(address, value);
    } else {
        ram_[address] = value;
    }
}

u8 SoundCard::io_read(u16 address, bool side_effects) {
    if (address == 0xD011 || address == 0xD012) {
        if (!(frame_enable_ & 2)) return 0xFF;
        const u32 line = raster_line();
        return address == 0xD012 ? static_cast<u8>(line) : u8(((line >> 1) & 0x80) | 0x7F);
    }
    // Matches $D400-$D7FF. Outside the second window the first chip repeats every 32 bytes, so
    // $D618 is its register 24.
    if ((address & 0xDC00) == 0xD400) {
        const bool second = in_second_window(address);
        return sid_read(second && !single_sid_, address % 32);
    }
    if ((address & 0xFF00) == 0xDC00) {
        switch (address & 15) {
        case 4:
            return static_cast<u8>(timer_counter_);
        case 5:
            return static_cast<u8>(timer_counter_ >> 8);
        case 13: {
            const u8 v = u8(timer_flags_ | ((timer_flags_ & timer_mask_ & 1) ? 0x80 : 0));
            // Reading acknowledges the interrupt; a handler that never reads this would be entered
            // again and again.
            if (side_effects) timer_flags_ = 0;
            return v;
        }
        case 14:
            return timer_control_;
        default:
            return 0xFF;
        }
    }
    switch (address) {
    case 0xDE00:
        if (side_effects) to_card_pending_ = false;
        return to_card_;
    case 0xDE01:
        return mailbox_status();
    case 0xDE03:
        return u8((frame_flag_ ? 1 : 0) | ((frame_flag_ && (frame_enable_ & 1)) ? 0x80 : 0));
    case 0xDE04:
        return frame_enable_;
    default:
        return 0xFF;
    }
}

void SoundCard::io_write(u16 address, u8 value) {
    if ((address & 0xDC00) == 0xD400) {
        sid_write(in_second_window(address), address % 32, value);
        return;
    }
    if ((address & 0xFF00) == 0xDC00) {
        switch (address & 15) {
        case 4:
            timer_latch_ = static_cast<u16>((timer_latch_ & 0xFF00) | value);
            break;
        case 5:
            timer_latch_ = static_cast<u16>((timer_latch_ & 0x00FF) | value << 8);
            // Only a stopped timer loads at once. A running one takes the new latch at its next
            // underflow.
            if (!(timer_control_ & 1)) timer_counter_ = timer_latch_;
            break;
        case 13:
            // Bit 7 selects set or clear for the other bits given as 1: 0x81 enables the timer,
            // 0x7F disables everything.
            if (value & 0x80)
                timer_mask_ |= value & 0x1F;
            else
                timer_mask_ &= u8(~value);
            break;
        case 14:
            if (value & 0x10) timer_counter_ = timer_latch_;
            timer_control_ = value & u8(~0x10);
            break;
        default:
            break;
        }
        return;
    }
    switch (address) {
    case 0xDE00:
        post_card_byte(value);
        break;
    case 0xDE02:
        // The processor stops itself this way, and `sync` notices once the current instruction is
        // over.
        control_ &= u8(~CONTROL_RUN);
        break;
    case 0xDE03:
        if (value & 1) frame_flag_ = false;
        break;
    case 0xDE04:
        frame_enable_ = value & 3;
        break;
    default:
        break;
    }
}

void SoundCard::sid_write(u32 chip, u32 reg, u8 value) {
    // Renders up to this cycle with the old value, so the write takes effect at its proper place
    // in the sound.
    catch_up();
    if (reg < SidChip::REGISTERS) shadow_[chip][reg] = value;
    sids_[chip].write(reg, value);
    // Mirroring goes one way: a write to the first chip also reaches the second, but not the
    // reverse.
    if (chip == 0 && (control_ & CONTROL_MIRROR)) {
        if (reg < SidChip::REGISTERS) shadow_[1][reg] = value;
        sids_[1].write(reg, value);
    }
}

u8 SoundCard::sid_read(u32 chip, u32 reg) {
    if (reg == 24) return shadow_[chip][24];
    catch_up();
    return sids_[chip].read(reg);
}

// ---- time ----

void SoundCard::sync(u64 master_tick) {
    if (master_tick <= last_tick_) return;
    last_tick_ = master_tick;
    // Most calls can end here when they fall inside one card cycle, without any conversion.
    if (master_tick < next_cycle_tick_) return;
    const u64 cycles = domain_.to_local(master_tick - rebuild_tick_) + rebuild_cycle_;
    next_cycle_tick_ = rebuild_tick_ + domain_.to_master(cycles + 1 - rebuild_cycle_);
    const u64 fresh = cycles - counted_;
    counted_ = cycles;
    // A stopped card still lets time pass, so the chips go on sounding.
    if (!(control_ & CONTROL_RUN)) {
        time_ += fresh;
        return;
    }
    // An instruction may use more cycles than are owed. With 3 owed, one of 7 leaves -4, and the
    // next four cycles run nothing.
    debt_ += static_cast<i64>(fresh);
    while (debt_ > 0) {
        in_instruction_ = true;
        instruction_start_ = cpu_.cycles;
        u64 used = cpu_.step();
        // Timers move after the instruction, so a timer register it reads shows the value from
        // before it began.
        run_timers(used);
        if ((timer_flags_ & timer_mask_ & 1) || (frame_flag_ && (frame_enable_ & 1))) {
            const u64 before = cpu_.cycles;
            cpu_.irq();
            // The interrupt's cost is read off the processor's own count, so a request that uses
            // no cycles charges none.
            run_timers(cpu_.cycles - before);
            used += cpu_.cycles - before;
        }
        in_instruction_ = false;
        time_ += used;
        debt_ -= static_cast<i64>(used);
        if (!(control_ & CONTROL_RUN)) {
            // The rest of the batch passes as idle time, because the processor is no longer there
            // to use it.
            if (debt_ > 0) time_ += static_cast<u64>(debt_);
            debt_ = 0;
        }
    }
}

void SoundCard::run_timers(u64 cycles) {
    if (timer_control_ & 1) {
        u64 left = cycles;
        // An underflow takes counter + 1 cycles. With counter and latch at 2, seven cycles set the
        // flag twice and leave the counter at 1.
        while (left > timer_counter_) {
            left -= u64{timer_counter_} + 1;
            timer_flags_ |= 1;
            timer_counter_ = timer_latch_;
            // In one-shot mode the timer stops on the reloaded latch and the leftover cycles are
            // discarded.
            if (timer_control_ & 8) {
                timer_control_ &= u8(~1);
                left = 0;
                break;
            }
        }
        timer_counter_ = static_cast<u16>(timer_counter_ - left);
    }
    if (frame_left_ != 0) {
        u64 left = cycles;
        while (left >= frame_left_) {
            left -= frame_left_;
            frame_flag_ = true;
            frame_left_ = frame_cycles();
        }
        frame_left_ -= static_cast<u32>(left);
    }
}

// ---- sound ----

void SoundCard::catch_up() {
    const u64 present = present_time();
    if (present <= sid_cycle_) return;
    const u64 pending = present - sid_cycle_;
    sid_cycle_ = present;
    // With no output rate nobody hears the chips, so only their oscillators and envelopes move.
    if (rate_ == 0) {
        skip(pending);
        return;
    }
    render(pending);
}

void SoundCard::skip(u64 cycles) {
    while (cycles) {
        // The chips take a 32-bit count, so long stretches are cut into pieces.
        const u32 n = static_cast<u32>(std::min<u64>(cycles, 0x40000000));
        sids_[0].clock_fast(n);
        sids_[1].clock_fast(n);
        cycles -= n;
    }
}

void SoundCard::render(u64 pending) {
    const u64 clock = card_clock();
    // After more than two seconds without a catch-up only the last second is rendered. The queue
    // and the unfinished sample are dropped, as they would no longer join up with it.
    if (pending > 2 * clock) {
        skip(pending - clock);
        pending = clock;
        queue_.clear();
        sum_[0] = sum_[1] = 0;
        summed_ = 0;
        sample_cycles_ = 0;
    }
    // Silent chips move nothing but their counters, so they are clocked once
    // after the samples, and each sample sums the level every cycle gives.
    const bool silent = !full_path_ && sids_[0].is_silent() && sids_[1].is_silent();
    const float level[2] = {sids_[0].silent_level(), sids_[1].silent_level()};
    const bool settled = silent && settled_at_zero(level);
    u64 rested = 0;
    u64 repeats = 0;
    // (remainder_ + clock) / rate_ and its remainder, without dividing per sample.
    const u64 whole = clock / rate_;
    const u64 part = clock % rate_;
    if (settled && whole != 0) {
        repeats = count_settled(pending, clock);
        rested = pending;
        pending = 0;
    }
    while (pending) {
        if (sample_cycles_ == 0) {
            // Spreads the fraction over the samples: 985,248 cycles at 48,000 Hz give lengths of
            // 20, 21, 20, 21 and so on. remainder_ stays below rate_, so one subtraction is
            // enough.
            remainder_ += part;
            sample_cycles_ = whole + (remainder_ >= rate_ ? 1 : 0);
            if (remainder_ >= rate_) remainder_ -= rate_;
            // A rate above the card clock leaves some samples without a cycle:
            // they repeat the last value.
            if (sample_cycles_ == 0) {
                if (settled)
                    ++repeats;
                else
                    emit_sample(dc_x_[0], dc_x_[1]);
                continue;
            }
        }
        // Stops at the end of the sample or of the pending cycles. An unfinished sample stays in
        // sum_ and summed_ for the next call.
        const u32 n = static_cast<u32>(std::min(sample_cycles_ - summed_, pending));
        if (silent) {
            sum_[0] += level[0] * static_cast<float>(n);
            sum_[1] += level[1] * static_cast<float>(n);
            rested += n;
        } else {
            sum_[0] += sids_[0].clock(n).sum;
            sum_[1] += sids_[1].clock(n).sum;
        }
        summed_ += n;
        pending -= n;
        if (summed_ == sample_cycles_) {
            const double c = static_cast<double>(sample_cycles_);
            if (settled)
                ++repeats;
            else
                emit_sample(static_cast<float>(sum_[0] / c), static_cast<float>(sum_[1] / c));
            sum_[0] = sum_[1] = 0;
            summed_ = 0;
            sample_cycles_ = 0;
        }
    }
    if (rested) {
        // At most two seconds of cycles reach this loop.
        sids_[0].rest(static_cast<u32>(rested));
        sids_[1].rest(static_cast<u32>(rested));
    }
    if (repeats) {
        // Each is emit_sample(0, 0), which leaves the blocker where it was.
        if (record_) recorded_.insert(recorded_.end(), 2 * repeats, 0.0f);
        const float out[2] = {out_level(dc_y_[0]), out_level(dc_y_[1])};
        if (queue_on_)
            for (u64 i = 0; i < repeats; ++i) queue_.insert(queue_.end(), out, out + 2);
    }
    // Keeps the newest half second, counted in whole left and right pairs so the channels cannot
    // swap.
    const size_t keep = size_t{rate_ / 2} * 2;
    if (queue_.size() > keep)
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<long>(queue_.size() - keep));
}

// Silent chips at level zero make every sample zero; once the DC blocker
// has settled on that (or there is no queue), each sample it hands on is
// the one before.
bool SoundCard::settled_at_zero(const float level[2]) const {
    for (u32 ch = 0; ch < 2; ++ch) {
        // A level of minus zero passes, since adding it to a sum of plus zero leaves plus zero.
        // The sums and last inputs must be plus zero bit for bit, as that is what the skipped
        // samples would store.
        if (level[ch] != 0 || std::bit_cast<u64>(sum_[ch]) != 0 || std::bit_cast<u32>(dc_x_[ch]) != 0) return false;
        if (!queue_on_) continue;
        // Tries one blocker step on a zero input. If the result has the same bits, every later
        // step would also return it.
        const float y = dc_coefficient_ * dc_y_[ch] + (0.0f - dc_x_[ch]);
        if (std::bit_cast<u32>(y) != std::bit_cast<u32>(dc_y_[ch])) return false;
    }
    return true;
}

// The samples a settled stretch of `pending` cycles completes, leaving the
// sample under way as the loop over samples would (a clock of at least the rate).
u64 SoundCard::count_settled(u64 pending, u64 clock) {
    u64 done = 0;
    if (sample_cycles_ != 0) {
        const u64 need = sample_cycles_ - summed_;
        // The sample already under way is finished first; too few cycles for that only lengthen
        // it.
        if (pending < need) {
            summed_ += pending;
            return 0;
        }
        pending -= need;
        done = 1;
        summed_ = 0;
        sample_cycles_ = 0;
    }
    if (pending == 0) return done;
    // The first k samples started from here take floor((remainder + k x clock) / rate) cycles.
    const u64 k = ((pending + 1) * rate_ - 1 - remainder_) / clock;
    const u64 reach = remainder_ + k * clock;
    const u64 left = pending - reach / rate_;
    remainder_ = reach % rate_;
    // Starts the next sample just as `render` does. In the example above, 18 cycles are left and
    // go into a sample of 20.
    if (left) {
        remainder_ += clock % rate_;
        sample_cycles_ = clock / rate_ + (remainder_ >= rate_ ? 1 : 0);
        if (remainder_ >= rate_) remainder_ -= rate_;
        summed_ = left;
    }
    return done + k;
}

void SoundCard::emit_sample(float left, float right) {
    // Recording takes the samples before the DC blocker, so it keeps the chips' constant offset.
    if (record_) {
        recorded_.push_back(left);
        recorded_.push_back(right);
    }
    const float in[2] = {left, right};
    if (!queue_on_) {
        // The last value still stands for a sample a fast rate leaves without a cycle.
        dc_x_[0] = left;
        dc_x_[1] = right;
        return;
    }
    for (u32 ch = 0; ch < 2; ++ch) {
        // Passes on changes and lets a constant level fade: a step appears in full, then shrinks
        // by the coefficient with each sample.
        const float y = dc_coefficient_ * dc_y_[ch] + (in[ch] - dc_x_[ch]);
        dc_x_[ch] = in[ch];
        dc_y_[ch] = y;
        queue_.push_back(out_level(y));
    }
}

void SoundCard::set_output_rate(u32 hz) {
    // Pending cycles are rendered at the old rate before the sample state is cleared.
    catch_up();
    rate_ = hz;
    queue_.clear();
    // Room for the half second kept, hz floats, plus the two seconds one `render` may add, 4 x hz
    // floats.
    if (hz) queue_.reserve(size_t{hz} * 5 + 8);
    sum_[0] = sum_[1] = 0;
    summed_ = sample_cycles_ = remainder_ = 0;
    dc_x_[0] = dc_x_[1] = dc_y_[0] = dc_y_[1] = 0;
    // At 48,000 Hz this is about 0.9979. Rate 0 turns output off and must not reach the division.
    dc_coefficient_ = hz ? static_cast<float>(std::exp(-100.53097 / hz)) : 0.0f;
}

u32 SoundCard::take_samples(float* destination, u32 frames) {
    catch_up();
    // May return fewer frames than asked for and leaves the rest of destination untouched. Each
    // frame is two floats, so destination needs room for 2 x frames.
    const u32 n = std::min<u32>(queued_frames(), frames);
    std::copy_n(queue_.begin(), size_t{n} * 2, destination);
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<long>(n) * 2);
    return n;
}

}  // namespace qze::emu
