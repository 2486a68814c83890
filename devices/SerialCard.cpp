/*
 * Joins two UART channels and a printer port, with a summary view of a VIA, behind one 128-byte
 * register window, an interrupt line and a DMA port. sync() turns elapsed master ticks into
 * channel units and runs the channels and the printer; next_event() converts the other way to tell
 * when the card must next run. The DMA methods serve whichever endpoint selection() names at that
 * moment.
 */
#include "devices/SerialCard.h"

#include <algorithm>

#include "devices/Via6522.h"

namespace qze::emu {

SerialCard::SerialCard(const Options& options) : printer_(options.printer_state, options.select_in) {
    com_[0].set_cable(options.com1_cable);
    com_[1].set_cable(options.com2_cable);
    com_[0].bind(this);
    com_[1].bind(this);
}

u8 SerialCard::summary() {
    u8 v = 0;
    if (com_[0].interrupt_pending()) v |= 0x01;
    if (com_[1].interrupt_pending()) v |= 0x02;
    if (printer_.interrupt()) v |= 0x04;
    if (via_ && via_->irq()) v |= 0x08;
    return v;
}

u8 SerialCard::peek(u32 offset) {
    offset &= 127;
    // Bit 3 picks the channel and the low three bits its register: offset 13 is register 5 of
    // com_[1].
    if (offset < 16) return com_[offset >> 3].peek(offset & 7);
    switch (offset) {
        case LPT_DATA: return printer_.read_data();
        case LPT_STATUS: return printer_.status();
        case LPT_CONTROL: return printer_.control();
        case DMA_A: return sel_a_;
        case DMA_B: return sel_b_;
        case IRQ_SUMMARY: return summary();
        case LPT_DMA: return printer_dma_;
        case DMA_CHOICE: return choice_;
        case ID: return IDENTIFIER;
        default: return 0xFF;
    }
}

u8 SerialCard::read(u32 offset) {
    offset &= 127;
    if (offset < 16) return com_[offset >> 3].read(offset & 7);
    if (offset == LPT_STATUS) return printer_.read_status();
    return peek(offset);
}

void SerialCard::write(u32 offset, u8 value) {
    offset &= 127;
    if (offset < 16) {
        com_[offset >> 3].write(offset & 7, value);
        return;
    }
    switch (offset) {
        case LPT_DATA: printer_.write_data(value); break;
        case LPT_CONTROL: printer_.write_control(value); break;
        case DMA_A: sel_a_ = value & 7; break;
        case DMA_B: sel_b_ = value & 7; break;
        case LPT_DMA: printer_dma_ = value & 1; break;
        case DMA_CHOICE: choice_ = value & 1; break;
        default: break;
    }
}

void SerialCard::reset() {
    // Settles the time up to now under the old settings first. The time base itself isn't reset.
    if (scheduler_) scheduler_->catch_up(*this);
    com_[0].reset();
    com_[1].reset();
    printer_.reset();
    sel_a_ = sel_b_ = printer_dma_ = choice_ = 0;
    if (scheduler_) scheduler_->reschedule(*this);
}

// A channel reaches the line only with its OUT2 on, while summary() shows its interrupt either
// way. The VIA appears in the summary alone.
bool SerialCard::irq() {
    return (com_[0].interrupt_pending() && com_[0].out2()) || (com_[1].interrupt_pending() && com_[1].out2()) ||
           printer_.interrupt();
}

void SerialCard::sync(u64 master_tick) {
    if (!started_) {
        // Time starts when the decoder first brings the card up.
        started_ = true;
        last_tick_ = master_tick;
    }
    // A zero step still runs: a byte may be due to start now.
    if (master_tick < last_tick_) return;
    u64 ticks = master_tick - last_tick_;
    last_tick_ = master_tick;
    // Saturates, as the product could overflow 64 bits after a long gap.
    u64 units = ticks > NEVER / UartChannel::UNITS_PER_TICK ? NEVER : ticks * UartChannel::UNITS_PER_TICK;
    com_[0].run(units);
    com_[1].run(units);
    printer_.run(ticks);
}

u64 SerialCard::next_event() {
    u64 units = std::min(com_[0].next_event(), com_[1].next_event());
    u64 ticks = printer_.next_event();
    constexpr u64 PER_TICK = UartChannel::UNITS_PER_TICK;
    // Rounds up so that the card isn't woken before the event: at 10 units a tick, 21 units would
    // need 3 ticks.
    if (units != NEVER) ticks = std::min(ticks, (units + PER_TICK - 1) / PER_TICK);
    if (ticks == NEVER || ticks > NEVER - last_tick_) return NEVER;
    return last_tick_ + ticks;
}

bool SerialCard::dma_request() {
    switch (selection()) {
        case COM1_RX:
        case COM2_RX: {
            UartChannel& u = com_[selection() == COM1_RX ? 0 : 1];
            // Outside mode 1, one received byte is enough to ask; in mode 1 the channel decides.
            return u.dma_mode1() ? u.dma_ready() : u.rx_count() != 0;
        }
        case COM1_TX:
        case COM2_TX: {
            UartChannel& u = com_[selection() == COM1_TX ? 0 : 1];
            // Outside mode 1 the request waits until the transmit side is empty; mode 1 asks while
            // there is any room.
            return u.dma_mode1() ? u.tx_room() != 0 : u.tx_count() == 0;
        }
        case PRINTER: return printer_dma_ && printer_.accepting();
        default: return false;
    }
}

u8 SerialCard::dma_read8(bool) {
    if (selection() == COM1_RX) return com_[0].read_rbr();
    if (selection() == COM2_RX) return com_[1].read_rbr();
    return 0xFF;
}

void SerialCard::dma_write8(u8 value, bool) {
    switch (selection()) {
        case COM1_TX: com_[0].write_thr(value); break;
        case COM2_TX: com_[1].write_thr(value); break;
        case PRINTER:
            // The data must be in place before the strobe offers it to the printer.
            printer_.write_data(value);
            if (printer_dma_) printer_.strobe();
            break;
        default: break;
    }
}

}  // namespace qze::emu
