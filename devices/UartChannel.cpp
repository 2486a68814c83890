/*
 * Models one serial channel from two sides: register accesses by the program, and characters that
 * take time on the line. A written byte passes through the transmit FIFO into the shift register,
 * while received bytes come from receive(), queued text or loopback and end in store_received().
 * run() spends elapsed units on the shift, arrival and idle timers, and next_event() tells how far
 * it can go before one falls due. A change to anything the interrupt depends on must be followed
 * by refresh(), because interrupt_pending() returns the flag stored there.
 */
#include "devices/UartChannel.h"

#include <algorithm>

namespace qze::emu {

namespace {

constexpr u8 IER_RX = 0x01, IER_THRE = 0x02, IER_LINE = 0x04, IER_MODEM = 0x08;
constexpr u8 MCR_DTR = 0x01, MCR_RTS = 0x02, MCR_OUT1 = 0x04, MCR_OUT2 = 0x08;
constexpr u8 LSR_ERRORS = 0x1E;
// Units per half-bit at divisor 1: 1/230,400 s of master ticks, times 704.
constexpr u64 HALF_BIT_UNITS = 875'000;

}  // namespace

void UartChannel::catch_up() {
    if (owner_ && owner_->scheduler()) owner_->scheduler()->catch_up(*owner_);
}

void UartChannel::reschedule() {
    if (owner_ && owner_->scheduler()) owner_->scheduler()->reschedule(*owner_);
}

// Counts in half-bits because five data bits with the long stop setting take 1.5 stop bits. With
// lcr_ 0x03 a character is 2 * (1 + 8 + 0) + 2 = 20 half-bits, and at divisor 12 it lasts 12 *
// 875,000 * 20 = 210,000,000 units. A divisor of 0 counts as 65,536, so a character always has a
// length and run() cannot spin on it.
u64 UartChannel::character_units() const {
    u64 data_bits = (lcr_ & 0x03) + 5u;
    u64 parity = (lcr_ & 0x08) ? 1 : 0;
    u64 stop = 2;
    if (lcr_ & 0x04) stop = (lcr_ & 0x03) == 0 ? 3 : 4;
    u64 half_bits = 2 * (1 + data_bits + parity) + stop;
    u64 divisor = divisor_ ? divisor_ : 65'536;
    return divisor * HALF_BIT_UNITS * half_bits;
}

u32 UartChannel::trigger() const {
    if (!fifo_mode()) return 1;
    static constexpr u32 LEVELS[4] = {1, 4, 8, 14};
    return LEVELS[fcr_ >> 6];
}

// The tests stand in priority order and the first hit is reported, so a lower cause shows once the
// higher one is cleared. Bit 0 set means nothing is pending, which is what refresh() tests.
u8 UartChannel::iir() const {
    u8 v = 0x01;
    if ((ier_ & IER_LINE) && (errors_ & LSR_ERRORS))
        v = 0x06;
    else if ((ier_ & IER_RX) && rx_count_ >= trigger())
        v = 0x04;
    else if ((ier_ & IER_RX) && timeout_)
        v = 0x0C;
    else if ((ier_ & IER_THRE) && thre_)
        v = 0x02;
    else if ((ier_ & IER_MODEM) && (deltas_ & 0x0F))
        v = 0x00;
    return fifo_mode() ? static_cast<u8>(v | 0xC0) : v;
}

u8 UartChannel::lsr() const {
    u8 v = errors_ & LSR_ERRORS;
    if (rx_count_) v |= 0x01;
    // Bit 5 needs an empty transmit queue, and bit 6 also an idle shifter. Just after one byte is
    // written to an idle channel, bit 5 is set and bit 6 is not.
    if (tx_count_ == 0) {
        v |= 0x20;
        if (!shifting_) v |= 0x40;
    }
    if (fifo_mode())
        for (u32 i = 0; i < rx_count_; ++i)
            if (rx_at(i).errors) {
                v |= 0x80;
                break;
            }
    return v;
}

u8 UartChannel::modem_lines() const {
    if (loopback())
        return static_cast<u8>(((mcr_ & MCR_RTS) ? 0x10 : 0) | ((mcr_ & MCR_DTR) ? 0x20 : 0) |
                               ((mcr_ & MCR_OUT1) ? 0x40 : 0) | ((mcr_ & MCR_OUT2) ? 0x80 : 0));
    return static_cast<u8>((cts_ << 4) | (dsr_ << 5) | (ri_ << 6) | (dcd_ << 7));
}

// Compares the lines before and after the change, so switching loopback also yields deltas when
// modem_lines() changes its source. Deltas add up until register 6 is read or the channel is
// reset.
template <class Change>
void UartChannel::change_lines(Change change) {
    u8 before = modem_lines();
    change();
    u8 after = modem_lines();
    u8 changed = before ^ after;
    if (changed & 0x10) deltas_ |= 0x01;
    if (changed & 0x20) deltas_ |= 0x02;
    if ((before & 0x40) && !(after & 0x40)) deltas_ |= 0x04;  // trailing edge of RI only
    if (changed & 0x80) deltas_ |= 0x08;
}

u8 UartChannel::peek(u32 reg) const {
    switch (reg & 7) {
        case 0:
            if (dlab()) return static_cast<u8>(divisor_);
            return rx_count_ ? rx_at(0).byte : last_read_;
        case 1: return dlab() ? static_cast<u8>(divisor_ >> 8) : ier_;
        case 2: return iir();
        case 3: return lcr_;
        case 4: return mcr_;
        case 5: return lsr();
        case 6: return static_cast<u8>(modem_lines() | deltas_);
        default: return scr_;
    }
}

u8 UartChannel::read(u32 reg) {
    u8 v = peek(reg);
    switch (reg & 7) {
        case 0:
            if (!dlab()) v = take_head();
            break;
        case 2:
            // The transmitter cause is dropped only if it was the one reported. Hidden behind a
            // higher cause, it stays for a later read.
            if ((v & 0x0F) == 0x02) thre_ = false;
            break;
        case 5:
            ++status_reads_;
            // Only its error bits clear: with none, the read changes nothing
            // the interrupt follows (every change refreshes it).
            if (!(errors_ & LSR_ERRORS)) return v;
            errors_ &= static_cast<u8>(~LSR_ERRORS);
            break;
        case 6: deltas_ = 0; break;
        default: return v;  // IER, LCR, MCR and SCR read change nothing
    }
    refresh();
    return v;
}

u8 UartChannel::read_rbr() {
    u8 v = take_head();
    refresh();
    return v;
}

// An empty FIFO gives the last byte again. Otherwise the errors of the byte that becomes the new
// head are merged into errors_, so the line status shows an error when its byte reaches the front.
// rx_dma_ready_ stays set while bytes remain, so a transfer begun at the trigger level can run
// until the FIFO is empty.
u8 UartChannel::take_head() {
    timeout_ = false;
    idle_ = 0;
    if (rx_count_ == 0) {
        rx_dma_ready_ = false;
        return last_read_;
    }
    last_read_ = rx_at(0).byte;
    rx_head_ = (rx_head_ + 1) % FIFO_SIZE;
    --rx_count_;
    if (rx_count_ == 0)
        rx_dma_ready_ = false;
    else {
        errors_ |= rx_at(0).errors;
        if (rx_count_ >= trigger()) rx_dma_ready_ = true;
    }
    return last_read_;
}

void UartChannel::write(u32 reg, u8 value) {
    switch (reg & 7) {
        case 0:
            if (dlab())
                divisor_ = static_cast<u16>((divisor_ & 0xFF00) | value);
            else
                write_thr(value);
            break;
        case 1:
            if (dlab()) {
                divisor_ = static_cast<u16>((divisor_ & 0x00FF) | (value << 8));
            } else {
                u8 old = ier_;
                ier_ = value & 0x0F;
                // Enabling this interrupt while the transmit queue is empty raises it at once, so
                // a program can start sending from its handler. Writing the bit again while it is
                // set raises nothing.
                if (!(old & IER_THRE) && (ier_ & IER_THRE) && tx_count_ == 0) thre_ = true;
            }
            break;
        case 2: write_fcr(value); break;
        case 3: lcr_ = value; break;
        case 4: change_lines([&] { mcr_ = value & 0x1F; }); break;
        case 7: scr_ = value; break;
        default: break;
    }
    refresh();
}

// A byte that finds no room is dropped. The callback gets the byte at the write, cut to the word
// length (7 data bits keep value & 0x7F); the shift time affects only status and interrupts. thre_
// is cleared before start_transmit(), which sets it again if the byte goes straight into the
// shifter.
void UartChannel::write_thr(u8 value) {
    if (tx_count_ >= fifo_room()) return;
    u8 byte = static_cast<u8>(value & ((1u << ((lcr_ & 0x03) + 5)) - 1));
    if (!loopback() && transmit_) transmit_(byte);
    tx_[(tx_head_ + tx_count_) % FIFO_SIZE] = byte;
    ++tx_count_;
    thre_ = false;
    if (!shifting_) start_transmit();
    refresh();
}

void UartChannel::start_transmit() {
    if (tx_count_ == 0) return;
    shift_byte_ = tx_[tx_head_];
    tx_head_ = (tx_head_ + 1) % FIFO_SIZE;
    --tx_count_;
    shifting_ = true;
    shift_left_ = character_units();
    if (tx_count_ == 0) thre_ = true;
}

void UartChannel::clear_rx() {
    rx_head_ = rx_count_ = 0;
    timeout_ = false;
    idle_ = 0;
}

// With bit 0 clear nothing is stored, so trigger level and DMA mode fall back to zero. Changing
// bit 0 empties both FIFOs, as the room changes between 16 and 1. Bits 1 and 2 act once and are
// not kept.
void UartChannel::write_fcr(u8 value) {
    u8 stored = (value & 0x01) ? static_cast<u8>(value & 0xC9) : u8{0};
    if ((stored ^ fcr_) & 0x01) {
        clear_rx();
        tx_head_ = tx_count_ = 0;
    }
    fcr_ = stored;
    if (value & 0x02) clear_rx();
    if (value & 0x04) tx_head_ = tx_count_ = 0;
    if (rx_count_ == 0)
        rx_dma_ready_ = false;
    else if (rx_count_ >= trigger() || timeout_)
        rx_dma_ready_ = true;
}

void UartChannel::put_received(u8 byte, u8 errors) {
    store_received(byte, errors);
    refresh();
}

void UartChannel::store_received(u8 byte, u8 errors) {
    idle_ = 0;
    if (rx_count_ < fifo_room()) {
        rx_at(rx_count_) = Entry{byte, static_cast<u8>(errors & LSR_ERRORS)};
        ++rx_count_;
        if (rx_count_ == 1) errors_ |= errors & LSR_ERRORS;
        if (rx_count_ >= trigger()) rx_dma_ready_ = true;
        return;
    }
    ++overruns_;
    errors_ |= LSR_OE;
    // Without the FIFO the holding register is simply overwritten.
    if (!fifo_mode()) rx_at(0) = Entry{byte, static_cast<u8>(errors & LSR_ERRORS)};
}

bool UartChannel::receive(u8 byte) {
    catch_up();
    if (loopback() || !(mcr_ & MCR_RTS) || rx_count_ >= fifo_room()) return false;
    put_received(byte, 0);
    reschedule();
    return true;
}

void UartChannel::set_modem_inputs(bool attached) {
    catch_up();
    u8 level = attached ? 1 : 0;
    change_lines([&] {
        cts_ = dsr_ = dcd_ = level;
        ri_ = 0;
    });
    cable_ = attached;
    refresh();
}

void UartChannel::set_cable(bool attached) {
    cts_ = dsr_ = dcd_ = attached ? 1 : 0;
    ri_ = 0;
    cable_ = attached;
}

void UartChannel::set_modem_line(ModemLine line, bool level) {
    catch_up();
    u8 l = level ? 1 : 0;
    change_lines([&] {
        switch (line) {
            case ModemLine::CTS: cts_ = l; break;
            case ModemLine::DSR: dsr_ = l; break;
            case ModemLine::RI: ri_ = l; break;
            case ModemLine::DCD: dcd_ = l; break;
        }
    });
    refresh();
}

void UartChannel::queue_input(std::string_view text, u64 gap_ticks, bool wait_for_rts) {
    catch_up();
    input_.insert(input_.end(), text.begin(), text.end());
    // A gap too large to multiply by 704 without overflow becomes NEVER.
    gap_ = gap_ticks > NEVER / UNITS_PER_TICK ? NEVER : gap_ticks * UNITS_PER_TICK;
    wait_for_rts_ = wait_for_rts;
    start_arrival();
    reschedule();
}

// The length of an arrival is fixed when it starts, so a later change of divisor or RTS does not
// alter the byte under way.
void UartChannel::start_arrival() {
    if (arriving_ || input_.empty()) return;
    if (wait_for_rts_ && (!(mcr_ & MCR_RTS) || loopback())) return;
    arriving_byte_ = input_.front();
    input_.pop_front();
    arriving_ = true;
    arrival_left_ = gap_ ? gap_ : character_units();
}

u64 UartChannel::next_event() const {
    u64 next = NEVER;
    if (shifting_) next = shift_left_;
    if (arriving_) next = std::min(next, arrival_left_);
    if (fifo_mode() && rx_count_ && !timeout_) {
        u64 limit = 4 * character_units();
        next = std::min(next, idle_ >= limit ? 0 : limit - idle_);
    }
    // A queue held back by the flow rule waits for an MCR write, which reschedules.
    if (!arriving_ && !input_.empty() && !(wait_for_rts_ && (!(mcr_ & MCR_RTS) || loopback()))) next = 0;
    return next;
}

// Moves from event to event, taking the same step off each running timer; the step is at most the
// nearest deadline, so none drops below zero. Events due together are handled in one pass.
// start_arrival() has to come first, because next_event() gives 0 for a queue that could start but
// has not.
void UartChannel::run(u64 units) {
    start_arrival();
    for (;;) {
        u64 next = next_event();
        u64 step = std::min(next, units);
        units -= step;
        if (shifting_) shift_left_ -= step;
        if (arriving_) arrival_left_ -= step;
        if (rx_count_) idle_ += step;
        if (step != next) break;  // the time ran out before anything fell due

        if (shifting_ && shift_left_ == 0) {
            shifting_ = false;
            if (loopback()) store_received(shift_byte_, 0);
            start_transmit();
        }
        if (arriving_ && arrival_left_ == 0) {
            arriving_ = false;
            if (!loopback()) store_received(arriving_byte_, 0);
        }
        start_arrival();
        if (fifo_mode() && rx_count_ && !timeout_ && idle_ >= 4 * character_units()) {
            timeout_ = true;
            rx_dma_ready_ = true;
        }
    }
    refresh();
}

// The divisor, scratch register, modem inputs and queued input survive. mcr_ is cleared directly,
// not through change_lines(), so leaving loopback this way reports no deltas.
void UartChannel::reset() {
    ier_ = lcr_ = mcr_ = fcr_ = 0;
    errors_ = deltas_ = 0;
    thre_ = timeout_ = rx_dma_ready_ = false;
    clear_rx();
    tx_head_ = tx_count_ = 0;
    shifting_ = false;
    shift_left_ = 0;
    refresh();
}

}  // namespace qze::emu
