/*
 * Brings a 6522's timers up to date on demand instead of stepping them every cycle. The sync
 * method turns the master clock into processor cycles and runs both timers over the elapsed span,
 * while next_event predicts from the same counters when an armed or free-running timer next
 * expires. Register reads return the counters as the last sync left them, so the device must be
 * caught up before an access. Timers, port accesses and handshake edges all meet in the shared
 * flag byte ifr_. Changes to a port's output or direction go to the listeners at once.
 */
#include "devices/Via6522.h"

#include <algorithm>

namespace qze::emu {

namespace {

constexpr u8 ACR_PULSE_COUNT = 0x20;
constexpr u8 ACR_FREE_RUN = 0x40;
constexpr u8 ACR_PB7 = 0x80;

}  // namespace

const CpuTimeBase& Via6522::clock() const {
    // An unmapped VIA still counts, at the core's default processor clock.
    static const CpuTimeBase fallback{};
    return time_ ? *time_ : fallback;
}

u8 Via6522::direction(Port port) const {
    if (port == Port::A) return ddra_;
    return (acr_ & ACR_PB7) ? static_cast<u8>(ddrb_ | 0x80) : ddrb_;
}

// While ACR bit 7 is set, timer 1's level replaces bit 7 of the output; orb_ keeps the written
// bit, which shows again once the mode is switched off.
u8 Via6522::port_output(Port port) const {
    if (port == Port::A) return ora_;
    if (acr_ & ACR_PB7) return static_cast<u8>((orb_ & 0x7F) | (pb7_ << 7));
    return orb_;
}

u8 Via6522::port_pins(Port port) const {
    if (port == Port::A) {
        // An attachment driving an output pin pulls it low against ORA (wired-AND).
        u8 out = ora_ & ddra_ & static_cast<u8>(pins_a_ | ~driven_a_);
        return static_cast<u8>(out | (pins_a_ & ~ddra_));
    }
    // Output bits of port B read back what is driven, whatever the attachment puts on the pins;
    // only input bits come from pins_b_.
    u8 dir = direction(Port::B);
    return static_cast<u8>((port_output(Port::B) & dir) | (pins_b_ & ~dir));
}

void Via6522::notify(Port port) {
    u8 out = port_output(port);
    u8 dir = direction(port);
    // Listeners run inside this loop, so one that appended to the vector here would invalidate the
    // iteration.
    for (auto& listener : listeners) listener(port, out, dir);
}

void Via6522::clear_port_flags(Port port) {
    if (port == Port::A) {
        ifr_ &= static_cast<u8>(~IRQ_CA1);
        // CA2 in an independent input mode (PCR bit 3 clear, bit 1 set) keeps its flag through
        // port accesses; it is then cleared only by writing IFR or by a reset.
        if ((pcr_ & 0x0A) != 0x02) ifr_ &= static_cast<u8>(~IRQ_CA2);
    } else {
        ifr_ &= static_cast<u8>(~IRQ_CB1);
        if ((pcr_ & 0xA0) != 0x20) ifr_ &= static_cast<u8>(~IRQ_CB2);
    }
}

u8 Via6522::register_value(u32 offset) const {
    switch (offset) {
        case ORB: return port_pins(Port::B);
        case ORA:
        case ORA_NH: return port_pins(Port::A);
        case DDRB: return ddrb_;
        case DDRA: return ddra_;
        case T1CL: return static_cast<u8>(t1_counter_);
        case T1CH: return static_cast<u8>(t1_counter_ >> 8);
        case T1LL: return static_cast<u8>(t1_latch_);
        case T1LH: return static_cast<u8>(t1_latch_ >> 8);
        case T2CL: return static_cast<u8>(t2_counter_);
        case T2CH: return static_cast<u8>(t2_counter_ >> 8);
        case SR: return sr_;
        case ACR: return acr_;
        case PCR: return pcr_;
        // Bit 7 is worked out on each read and never stored in ifr_: it is set while an enabled
        // flag is pending.
        case IFR: return static_cast<u8>(ifr_ | ((ifr_ & ier_ & 0x7F) ? 0x80 : 0));
        default: return static_cast<u8>(ier_ | 0x80);
    }
}

u8 Via6522::peek(u32 offset) { return register_value(offset & 15); }

u8 Via6522::read(u32 offset) {
    offset &= 15;
    u8 v = register_value(offset);
    switch (offset) {
        case ORB: clear_port_flags(Port::B); break;
        case ORA: clear_port_flags(Port::A); break;
        case T1CL: ifr_ &= static_cast<u8>(~IRQ_T1); break;
        case T2CL: ifr_ &= static_cast<u8>(~IRQ_T2); break;
        case SR: ifr_ &= static_cast<u8>(~IRQ_SR); break;
        default: break;
    }
    return v;
}

void Via6522::write(u32 offset, u8 value) {
    switch (offset & 15) {
        case ORB:
            orb_ = value;
            clear_port_flags(Port::B);
            notify(Port::B);
            break;
        case ORA:
            ora_ = value;
            clear_port_flags(Port::A);
            notify(Port::A);
            break;
        case DDRB:
            ddrb_ = value;
            notify(Port::B);
            break;
        case DDRA:
            ddra_ = value;
            notify(Port::A);
            break;
        case T1CL:
        case T1LL: t1_latch_ = static_cast<u16>((t1_latch_ & 0xFF00) | value); break;
        case T1CH:
            t1_latch_ = static_cast<u16>((t1_latch_ & 0x00FF) | (value << 8));
            // The low byte written earlier waits in the latch until this write copies both bytes
            // into the counter and starts the timer. The loaded flag makes the next cycle pass
            // without a decrement.
            t1_counter_ = t1_latch_;
            t1_loaded_ = true;
            t1_armed_ = true;
            t1_reload_ = false;
            ifr_ &= static_cast<u8>(~IRQ_T1);
            if (acr_ & ACR_PB7) {
                pb7_ = 0;
                notify(Port::B);
            }
            break;
        case T1LH:
            t1_latch_ = static_cast<u16>((t1_latch_ & 0x00FF) | (value << 8));
            ifr_ &= static_cast<u8>(~IRQ_T1);
            break;
        case T2CL: t2_latch_low_ = value; break;
        case T2CH:
            t2_counter_ = static_cast<u16>((value << 8) | t2_latch_low_);
            t2_loaded_ = true;
            t2_armed_ = true;
            ifr_ &= static_cast<u8>(~IRQ_T2);
            break;
        case SR:
            sr_ = value;
            ifr_ &= static_cast<u8>(~IRQ_SR);
            break;
        case ACR: {
            u8 old = acr_;
            acr_ = value;
            if ((old ^ value) & ACR_PB7) notify(Port::B);
            break;
        }
        case PCR: pcr_ = value; break;
        case IFR: ifr_ &= static_cast<u8>(~(value & 0x7F)); break;
        case IER:
            // Bit 7 selects set or clear for the other bits: 0xC0 enables the timer 1 interrupt,
            // 0x40 disables it, and the remaining enables stay as they are.
            if (value & 0x80)
                ier_ |= value & 0x7F;
            else
                ier_ &= static_cast<u8>(~(value & 0x7F));
            break;
        default:
            // Offset 15 drives port A like ORA but leaves the CA1 and CA2 flags alone.
            ora_ = value;
            notify(Port::A);
            break;
    }
}

void Via6522::reset() {
    // The timers keep counting through a reset: bring them to the present first
    // so the cleared modes apply from now on, not from the last access.
    if (scheduler_) scheduler_->catch_up(*this);
    ora_ = orb_ = ddra_ = ddrb_ = 0;
    acr_ = pcr_ = ifr_ = ier_ = 0;
    t1_reload_ = false;
    t1_armed_ = false;
    t2_armed_ = false;
    pb7_ = 1;
    // Listeners are told only after all the registers are cleared, so they see both ports as
    // inputs.
    notify(Port::A);
    notify(Port::B);
    if (scheduler_) scheduler_->reschedule(*this);
}

void Via6522::expire_timer1() {
    if (acr_ & ACR_FREE_RUN) {
        ifr_ |= IRQ_T1;
        // The armed flag is left set in free-running mode, so after a switch to one-shot the next
        // expiry still raises the flag once.
        t1_reload_ = true;
        if (acr_ & ACR_PB7) {
            pb7_ ^= 1;
            notify(Port::B);
        }
    } else if (t1_armed_) {
        ifr_ |= IRQ_T1;
        t1_armed_ = false;
        if (acr_ & ACR_PB7) {
            pb7_ = 1;
            notify(Port::B);
        }
    }
}

void Via6522::run_timer1(u64 n) {
    while (n != 0) {
        if (t1_loaded_ || t1_reload_) {
            if (t1_reload_) t1_counter_ = t1_latch_;
            t1_loaded_ = false;
            t1_reload_ = false;
            --n;
            continue;
        }
        bool free_run = acr_ & ACR_FREE_RUN;
        if (!free_run && !t1_armed_) {
            t1_counter_ = static_cast<u16>(t1_counter_ - n);  // silent wrap-around
            return;
        }
        // The flag comes as the counter passes zero, not on reaching it: from 2 it goes to 1, 0
        // and 0xFFFF, three cycles.
        u64 to_expiry = u64{t1_counter_} + 1;
        if (n < to_expiry) {
            t1_counter_ = static_cast<u16>(t1_counter_ - n);
            return;
        }
        n -= to_expiry;
        t1_counter_ = 0xFFFF;
        expire_timer1();
        // Without a PB7 wave, whole free-running periods change nothing more.
        if (free_run && !(acr_ & ACR_PB7)) n %= u64{t1_latch_} + 2;
    }
}

void Via6522::run_timer2(u64 n) {
    // In pulse-counting mode the clock leaves timer 2 alone; set_inputs counts it down instead.
    // The zero check also keeps the decrement below from wrapping n.
    if ((acr_ & ACR_PULSE_COUNT) || n == 0) return;
    if (t2_loaded_) {
        t2_loaded_ = false;
        --n;
    }
    if (t2_armed_ && n > t2_counter_) {
        ifr_ |= IRQ_T2;
        t2_armed_ = false;
    }
    t2_counter_ = static_cast<u16>(t2_counter_ - n);
}

void Via6522::sync(u64 master_tick) {
    if (master_tick <= last_tick_) return;
    last_tick_ = master_tick;
    const CpuTimeBase& tb = clock();
    if (master_tick < tb.origin_tick) return;
    u64 local = tb.domain.to_local(master_tick - tb.origin_tick);
    if (local == NEVER) return;
    u64 reached = tb.origin_cycle + local;
    // If a changed time base puts the present at or before a cycle already counted, nothing runs
    // and the subtraction cannot wrap.
    if (reached <= count_) return;
    u64 d = reached - count_;
    run_timer1(d);
    run_timer2(d);
    count_ = reached;
}

u64 Via6522::next_event() {
    u64 ahead = NEVER;
    if ((acr_ & ACR_FREE_RUN) || t1_armed_) {
        // These distances must match run_timer1. A latch of 10 expires 12 cycles after a load or
        // from a pending reload; a counter already running at 10 needs 11.
        if (t1_loaded_)
            ahead = u64{t1_counter_} + 2;
        else if (t1_reload_)
            ahead = u64{t1_latch_} + 2;
        else
            ahead = u64{t1_counter_} + 1;
    }
    if (!(acr_ & ACR_PULSE_COUNT) && t2_armed_)
        ahead = std::min(ahead, u64{t2_counter_} + 1 + (t2_loaded_ ? 1 : 0));
    if (ahead == NEVER) return NEVER;
    const CpuTimeBase& tb = clock();
    return tb.tick_of(count_ + ahead);
}

void Via6522::set_inputs(Port port, u8 mask, u8 value) {
    if (port == Port::A) {
        pins_a_ = static_cast<u8>((pins_a_ & ~mask) | (value & mask));
        driven_a_ |= mask;
        return;
    }
    u8 old = pins_b_;
    pins_b_ = static_cast<u8>((pins_b_ & ~mask) | (value & mask));
    bool pb6_fell = (old & 0x40) && !(pins_b_ & 0x40);
    if ((acr_ & ACR_PULSE_COUNT) && pb6_fell) {
        --t2_counter_;
        // Pulses expire on reaching zero, unlike clocked cycles: a count of 3 sets the flag on the
        // third falling edge of PB6.
        if (t2_counter_ == 0 && t2_armed_) {
            ifr_ |= IRQ_T2;
            t2_armed_ = false;
        }
    }
}

void Via6522::release_inputs(Port port, u8 mask) {
    // The last levels stay in pins_a_, so released input bits still read them, while output bits
    // are no longer pulled low. Port B tracks no drive, so there is nothing to release.
    if (port == Port::A) driven_a_ &= static_cast<u8>(~mask);
}

void Via6522::handshake(u8& line, bool level, bool rising, bool counts, u8 flag) {
    u8 l = level ? 1 : 0;
    if (l == line) return;
    // The level is recorded even when the edge does not count, so a later change of mode compares
    // against the line's real state.
    line = l;
    if (counts && level == rising) ifr_ |= flag;
}

void Via6522::set_ca1(bool level) { handshake(ca1_, level, pcr_ & 0x01, true, IRQ_CA1); }
// PCR bit 2 picks the active edge; with bit 3 set CA2 is an output and its edges raise no flag.
void Via6522::set_ca2(bool level) { handshake(ca2_, level, pcr_ & 0x04, !(pcr_ & 0x08), IRQ_CA2); }
void Via6522::set_cb1(bool level) { handshake(cb1_, level, pcr_ & 0x10, true, IRQ_CB1); }
void Via6522::set_cb2(bool level) { handshake(cb2_, level, pcr_ & 0x40, !(pcr_ & 0x80), IRQ_CB2); }

}  // namespace qze::emu
