/*
 * Models a front-panel card that watches the bus, stops the processor and drives lamps. Each bus
 * cycle is recorded as the current one, added to the lamp sums where the decoder does not do so,
 * and compared with the breakpoint; fetch breakpoints and halts are instead decided in the gates,
 * before an instruction runs. Keys examine or deposit memory, at once on the narrow card and
 * through a queue run as another bus master on the wide one. The flags that tell whether the card
 * must see cycles or gates are derived, so changes to the state behind them have to be followed by
 * update(). Reading the lamps turns the sums into brightness and clears them.
 */
#include "devices/ConsoleCard.h"

#include <bit>

namespace qze::emu {

namespace {

// Counter slots beyond the address and data lines.
constexpr u32 COUNT_A20 = 20;
constexpr u32 COUNT_D0 = 24;
// This slot and the next three stay consecutive and in this order, because take_lamps() copies
// them to lamps 28 to 31 in one loop.
constexpr u32 COUNT_SYNC = 32;
constexpr u32 COUNT_RWB = 33;
constexpr u32 COUNT_VPB = 34;
constexpr u32 COUNT_RDY = 35;
constexpr u32 COUNT_SAMPLED = 36;
constexpr u32 COUNT_TOPRAM = 37;

u8 byte_of(u32 word, u32 index) { return static_cast<u8>(word >> (index * 8)); }

float bit_lamp(u32 value, u32 bit) { return (value >> bit) & 1 ? 1.0f : 0.0f; }

}  // namespace

// The wide card decodes 24 address lines and the narrow one 20; addresses are cut to this mask
// before they are compared.
ConsoleCard::ConsoleCard(bool wide) : wide_(wide), mask_(wide ? 0xFFFFFF : 0xFFFFF) {}

ConsoleCard::~ConsoleCard() {
    // Detaches only its own sums, so that sums installed by someone else stay in place. A decoder
    // still set here must be alive.
    if (decoder_ && decoder_->lamp_sums() == &activity_) decoder_->set_lamp_sums(nullptr);
}

// Has no side effects, which lets peek() share it; the clearing of the keys belongs to read()
// alone.
u8 ConsoleCard::reg(u32 offset) const {
    switch (offset) {
        case 0: case 1: case 2: return byte_of(switch_register_, offset);
        case 3: return switches_;
        case 4: return pending_keys_;
        case 6: return control_;
        case 8: case 9: case 10: return byte_of(compare_address_, offset - 8);
        case 11: return compare_control_;
        // hit_ is kept as 0 or 2, so it drops straight into bit 1 between the halt bit and the key
        // bit.
        case 12: return static_cast<u8>((halted() ? 1 : 0) | hit_ | (pending_keys_ ? 4 : 0));
        case 16: case 17: case 18: return byte_of(latched_cycle_.address, offset - 16);
        case 19: return latched_cycle_.data;
        case 20: return latched_cycle_.status;
        case 21: case 22: case 23: return byte_of(panel_address_, offset - 21);
        case 24: return key_irq_enable_ ? 1 : 0;
        case 25: return key_irq_pending_ ? 1 : 0;
        case 127: return wide_ ? 0xE2 : 0xE1;
        default: return 0xFF;
    }
}

u8 ConsoleCard::read(u32 offset) {
    offset &= 127;
    u8 value = reg(offset);
    if (offset == 4) pending_keys_ = 0;
    return value;
}

void ConsoleCard::update() {
    // With no decoder to sum them, the card sums the lamps from every cycle itself.
    bool need = (sampling_ && !decoder_) || (compare_control_ & BREAK_ON) || halted() || step_credit_ || dma_seen_;
    // True just when gate() would have nothing to do: no skip to use up, no latch to release, no
    // halt and no fetch stop armed. A fetch breakpoint with BREAK_NMI does not count, as
    // on_cycle() handles it.
    gate_open_ = !skip_once_ && !latched_ && !halted() &&
                 (compare_control_ & (BREAK_ON | BREAK_FETCH | BREAK_NMI)) != (BREAK_ON | BREAK_FETCH);
    quiet_ = gate_open_ && !nmi_request_ && !reset_request_;
    // The watcher is told only when the need changes, not on each write.
    if (need == watching_) return;
    watching_ = need;
    if (watcher_) watcher_->watch_changed(*this);
}

u8 ConsoleCard::peek(u32 offset) { return reg(offset & 127); }

void ConsoleCard::write(u32 offset, u8 value) {
    offset &= 127;
    // Stored before the watch is told, so a processor write that starts it
    // is itself the first cycle the card sees.
    switch (offset) {
        case 4: press(value); break;
        case 5: data_display_ = value; break;
        // Bits the narrow card lacks are dropped here and so read back as 0.
        case 6: control_ = value & (wide_ ? 0x1D : 0x0D); break;
        case 8: case 9: case 10: set_byte(compare_address_, offset - 8, value); break;
        case 11: compare_control_ = value & (wide_ ? 0x3F : 0x1F); break;
        case 12:
            if (value & 2) hit_ = 0;
            break;
        case 21: case 22: case 23:
            set_byte(panel_address_, offset - 21, value);
            // Forgets the last key, so the next EXAM or DEP uses the new address itself instead of
            // the one after it.
            last_key_ = 0;
            break;
        case 24: key_irq_enable_ = value & 1; break;
        case 25:
            if (value & 1) key_irq_pending_ = false;
            break;
        default: break;
    }
    update();
}

void ConsoleCard::clear_run_state() {
    control_ = 0;
    pending_keys_ = 0;
    nmi_request_ = false;
    last_key_ = 0;
    key_irq_enable_ = false;
    key_irq_pending_ = false;
    stop_ = false;
    latched_ = false;
    // Operations not yet run are dropped, and the change is announced because the queue has become
    // empty.
    if (!queue_.empty()) {
        queue_.clear();
        queue_changed();
    }
}

void ConsoleCard::reset() {
    clear_run_state();
    step_credit_ = false;
    // No breakpoint stopped the machine that starts now.
    hit_ = 0;
    update();
}

void ConsoleCard::start() {
    if (locked_ || (control_ & CONTROL_PANEL_OFF)) return;
    clear_run_state();
    // Unlike reset(), this only requests a reset and leaves hit_ and the step credit as they are.
    reset_request_ = true;
    update();
}

ConsoleCard::Cycle ConsoleCard::current_of(const BusCycle& cycle) const {
    u32 address = cycle.address;
    bool alternative = false;
    if (decoder_) {
        // The address shown is the decoder's, not the processor's, so the decoder must have
        // handled this same cycle already.
        const Decoder::LastCycle& last = decoder_->last_cycle();
        address = last.display;
        alternative = last.alternative;
    }
    address &= mask_;
    u8 status = static_cast<u8>((cycle.sync ? STATUS_SYNC : 0) | (cycle.write ? 0 : STATUS_READ) |
                                (cycle.vector_pull ? STATUS_VPB : 0) |
                                (cycle.other_master ? STATUS_OTHER : 0) |
                                (alternative ? STATUS_TOPRAM : 0));
    return Cycle{address, cycle.data, status};
}

void ConsoleCard::on_cycle(const BusCycle& cycle) {
    // A DMA cycle while not watching: the processor cycles after it count too.
    if (!watching_ && cycle.other_master) {
        dma_seen_ = true;
        update();
    }
    current_ = current_of(cycle);
    u32 address = current_.address;
    bool alternative = current_.status & STATUS_TOPRAM;

    // With a decoder, only other masters' cycles are added here, since the processor's are summed
    // elsewhere and would count twice.
    if (sampling_ && (cycle.other_master || !decoder_)) {
        // Another master's cycle holds the processor all its length.
        const u32 index = cycle.data | (cycle.write ? 0 : BusActivity::READ) | (cycle.sync ? BusActivity::SYNC : 0);
        // A cycle lights its lines for its whole length: three wait cycles give a weight of 4.
        const u64 weight = 1 + (decoder_ ? decoder_->wait_cycles() : 0);
        activity_.add(address, index, weight, cycle.other_master ? weight : 0, alternative, cycle.vector_pull);
    }

    if (!(compare_control_ & BREAK_ON) || address != compare_address_ ||
        alternative != bool(compare_control_ & BREAK_TOPRAM))
        return;
    if (cycle.sync) {
        // Fetch stops are taken in the fetch gate, before the instruction runs.
        if ((compare_control_ & (BREAK_NMI | BREAK_FETCH)) == (BREAK_NMI | BREAK_FETCH)) hit_nmi();
        return;
    }
    if (!(compare_control_ & (cycle.write ? BREAK_WRITE : BREAK_READ))) return;
    if (compare_control_ & BREAK_NMI) {
        hit_nmi();
        return;
    }
    // Latched before hit_ is set, because latch() clears it.
    latch(current_);
    hit_ = 2;
    stop_ = true;
    update();
}

// Records the cycle without setting latched_ or stop_, so the machine runs on into the NMI. quiet_
// is cleared directly, as it is the only derived flag that depends on the request.
void ConsoleCard::hit_nmi() {
    hit_ = 2;
    latched_cycle_ = current_;
    nmi_request_ = true;
    quiet_ = false;
}

void ConsoleCard::latch(const Cycle& cycle) {
    // The first latch wins until a gate or CONT releases it. A breakpoint's cycle therefore
    // survives the later latch in gate_halted(), and display_ can go on to show examined memory.
    if (latched_) return;
    latched_cycle_ = cycle;
    display_ = cycle;
    latched_ = true;
    // The hit names the latched cycle: a breakpoint's stop sets it again.
    hit_ = 0;
}

bool ConsoleCard::gate_halted() {
    // Panel operations run before a step is granted, so a deposit is in memory when the stepped
    // instruction executes.
    if (!queue_.empty()) run_queue_halted();
    if (step_credit_) {
        // Released so that the next halt latches the cycle the step ended on.
        latched_ = false;
        step_credit_ = false;
        return true;
    }
    latch(current_);
    return false;
}

bool ConsoleCard::fetch_stop(u32 address, u8 byte) {
    latch(Cycle{address, byte, STATUS_SYNC | STATUS_READ});
    hit_ = 2;
    stop_ = true;
    return false;
}

bool ConsoleCard::gate(u16 pc) {
    bool pass = true;
    // Set by CONT, this lets the instruction at the breakpoint address run; without it the card
    // would stop there again at once.
    bool skip = take(skip_once_);
    if (halted()) {
        pass = gate_halted();
    } else {
        latched_ = false;
        if (!skip &&
            (compare_control_ & (BREAK_ON | BREAK_FETCH | BREAK_NMI)) == (BREAK_ON | BREAK_FETCH)) {
            u32 address = (decoder_ ? decoder_->physical_address(pc, false).shown : pc) & mask_;
            if (address == compare_address_) pass = fetch_stop(address, decoder_ ? decoder_->peek(pc) : u8{0xFF});
        }
    }
    update();
    return pass;
}

bool ConsoleCard::gate_long(u32 pc) {
    bool pass = true;
    bool skip = take(skip_once_);
    if (halted()) {
        pass = gate_halted();
    } else {
        latched_ = false;
        constexpr u8 WANT = BREAK_ON | BREAK_FETCH;
        // BREAK_TOPRAM must be clear for a fetch stop here, unlike in gate().
        if (!skip && (compare_control_ & (WANT | BREAK_NMI | BREAK_TOPRAM)) == WANT) {
            pc &= 0xFFFFFF;
            u32 address = (decoder_ ? static_cast<u32>(decoder_->physical_address_long(pc)) : pc) & mask_;
            if (address == compare_address_)
                pass = fetch_stop(address, decoder_ ? decoder_->peek_long(pc) : u8{0xFF});
        }
    }
    update();
    return pass;
}

// The keys act in a fixed order: LOAD ADRS, EXAM, DEP, then CONT. Pressed together, LOAD ADRS and
// EXAM show the newly loaded address, and a CONT leaves only after the memory work is done.
void ConsoleCard::press(u8 keys) {
    if (control_ & CONTROL_PANEL_OFF) return;
    u8 k = keys & 0x0F;
    if (!k) return;
    // What the keys show replaces the halted cycle, which comes first.
    hold_halted_cycle();
    pending_keys_ |= k;
    if (key_irq_enable_) key_irq_pending_ = true;
    if (k & KEY_LOAD_ADRS) {
        panel_address_ = switch_register_;
        last_key_ = 0;
    }
    if (decoder_) {
        if (k & KEY_EXAM) examine_or_deposit(KEY_EXAM);
        if (k & KEY_DEP) examine_or_deposit(KEY_DEP);
    }
    if (!queue_.empty() && halted()) run_queue_halted();
    if (k & KEY_CONT) {
        bool halt_switch = (switches_ & SWITCH_HALT) && !locked_;
        if (halt_switch || (control_ & CONTROL_STOP) || stop_) {
            stop_ = false;
            latched_ = false;
            control_ &= static_cast<u8>(~CONTROL_STOP);
            skip_once_ = true;
            // The halt switch stays on, so CONT buys one instruction instead of a free run.
            if (halt_switch) step_credit_ = true;
        }
    }
}

void ConsoleCard::examine_or_deposit(u8 key) {
    // Rev 1 reaches memory only while the processor is off the bus.
    if (!wide_ && !halted()) return;
    u32 address = panel_address_;
    // Only a repeat of the same key moves on. After loading $200, DEP, DEP, EXAM, EXAM use $200,
    // $201, $201 and $202, so the first EXAM checks the last deposit. The address wraps at the
    // mask.
    if (last_key_ == key) address = (address + 1) & mask_;
    panel_address_ = address;
    last_key_ = key;
    bool deposit = key == KEY_DEP;
    u8 data = static_cast<u8>(switch_register_);
    if (wide_) {
        queue_.push_back(PanelOp{address, data, deposit, static_cast<u8>(control_ & CONTROL_TOPRAM ? 1 : 0)});
        // Announced only when the queue stops being empty; later operations join the one already
        // waiting.
        if (queue_.size() == 1) queue_changed();
        return;
    }
    if (deposit) decoder_->write_at(address, data);
    // Shows what is read back after the write, not the switches.
    display_ = Cycle{address, decoder_->peek_at(address), static_cast<u8>(deposit ? 0 : STATUS_READ)};
}

void ConsoleCard::run_queue_halted() {
    if (decoder_) decoder_->run_external_master(false);
}

void ConsoleCard::run(Decoder& decoder) {
    // Swapped out so that an access reaching back into the card queues afresh.
    running_.swap(queue_);
    queue_changed();
    for (const PanelOp& op : running_) {
        u8 byte = decoder.external_access(op.address, op.alternative, op.write, op.data);
        // The top-RAM lamp needs both the selection and an address from $F00000 up: $F01234 lights
        // it, $001234 does not.
        bool top = op.alternative && op.address > 0xEFFFFF;
        display_ = Cycle{op.address, byte,
                         static_cast<u8>(STATUS_OTHER | (op.write ? 0 : STATUS_READ) | (top ? STATUS_TOPRAM : 0))};
        last_data_ = byte;
        ++operations_;
    }
    // Must be empty before the next swap, which hands this vector back as the queue.
    running_.clear();
}

void ConsoleCard::count_lines(std::array<u64, COUNTERS>& counters) const {
    const BusActivity& a = activity_;
    // Address bytes land on lines 0-7, 8-15 and 16-23, as far as the card decodes them.
    for (u32 b = 0; b < 3; ++b) {
        const u32 decoded = (mask_ >> (8 * b)) & 0xFF;
        for (u32 value = 1; value < 256; ++value) {
            const u64 weight = a.address[b][value];
            if (!weight) continue;
            for (u32 v = value & decoded; v; v &= v - 1) counters[8 * b + std::countr_zero(v)] += weight;
        }
    }
    for (u32 i = 0; i < BusActivity::DATA_SUMS; ++i) {
        const u64 weight = a.data[i];
        if (!weight) continue;
        for (u32 v = i & 0xFF; v; v &= v - 1) counters[COUNT_D0 + std::countr_zero(v)] += weight;
        if (i & BusActivity::READ) counters[COUNT_RWB] += weight;
        if (i & BusActivity::SYNC) counters[COUNT_SYNC] += weight;
        // Each cycle has one data entry, even for a data byte of 0, so this total is the divisor
        // for all the shares.
        counters[COUNT_SAMPLED] += weight;
    }
    counters[COUNT_VPB] = a.vector_pull;
    counters[COUNT_RDY] = a.waited;
    if (wide_) counters[COUNT_TOPRAM] = a.alternative;
}

void ConsoleCard::show(ConsoleLamps& l, const Cycle& cycle, bool ready) const {
    for (u32 i = 0; i < 20; ++i) l.lamps[i] = bit_lamp(cycle.address, i);
    for (u32 i = 0; i < 8; ++i) l.lamps[20 + i] = bit_lamp(cycle.data, i);
    // take_lamps() fills the same lamps from the counters, so the low three status bits must keep
    // the order that starts at COUNT_SYNC.
    for (u32 i = 0; i < 3; ++i) l.lamps[28 + i] = bit_lamp(cycle.status, i);
    l.lamps[31] = ready ? 1.0f : 0.0f;
    if (wide_) {
        for (u32 i = 0; i < 4; ++i) l.wide[i] = bit_lamp(cycle.address, 20 + i);
        l.wide[4] = bit_lamp(cycle.status, 5);
    }
}

ConsoleLamps ConsoleCard::take_lamps() {
    if (decoder_) decoder_->place_page_sums();
    std::array<u64, COUNTERS> counters{};
    count_lines(counters);
    // Cleared on each reading, so a second caller would find only the cycles since the first.
    activity_ = BusActivity{};
    ConsoleLamps l;
    if (halted()) {
        latch(current_);
        show(l, display_, true);
    } else if (u64 n = counters[COUNT_SAMPLED]; n == 0) {
        // No cycle since the last reading, as between the cycles of a slow
        // clock: the lines hold the last one's state.
        show(l, current_, current_.status & STATUS_OTHER);
    } else {
        // Brightness is the part of the sampled time a line was high: 3 of 12 gives 0.25.
        auto share = [n](u64 count) { return static_cast<float>(static_cast<double>(count) / static_cast<double>(n)); };
        for (u32 i = 0; i < 20; ++i) l.lamps[i] = share(counters[i]);
        for (u32 i = 0; i < 8; ++i) l.lamps[20 + i] = share(counters[COUNT_D0 + i]);
        for (u32 i = 0; i < 4; ++i) l.lamps[28 + i] = share(counters[COUNT_SYNC + i]);
        for (u32 i = 0; i < 4; ++i) l.wide[i] = share(counters[COUNT_A20 + i]);
        l.wide[4] = share(counters[COUNT_TOPRAM]);
        l.sampled = n;
    }
    // Comes last, so the data display register replaces the data lamps whether the machine is
    // halted, idle or running.
    if (control_ & CONTROL_DATA_DISPLAY)
        for (u32 i = 0; i < 8; ++i) l.lamps[20 + i] = bit_lamp(data_display_, i);
    return l;
}

}  // namespace qze::emu
