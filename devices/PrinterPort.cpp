/*
 * Passes strobed bytes to a printer callback and times its answer. strobe() starts the busy phase,
 * run() counts it down into the acknowledge phase, and the end of that sets the latch that
 * status() and the interrupt report.
 */
#include "devices/PrinterPort.h"

#include <algorithm>
#include <utility>

namespace qze::emu {

u8 PrinterPort::status() const {
    // The latch shows inverted: bit 2 is low while an acknowledge is latched.
    u8 v = ack_latch_ ? 0 : 0x04;
    if (state_ == NO_CABLE) return static_cast<u8>(v | 0x78);
    if (state_ == PAPER_OUT) return static_cast<u8>(v | 0x70);
    if (!busy_left_ && !ack_left_) v |= 0x80;
    if (!ack_left_) v |= 0x40;
    if (printer_ && (!select_in_ || (control_ & 0x08))) v |= 0x18;
    return v;
}

void PrinterPort::write_control(u8 value) {
    bool rising = !(control_ & 0x01) && (value & 0x01);
    control_ = value & 0x3F;
    if (rising) strobe();
}

void PrinterPort::strobe() {
    if (!listening()) return;
    // A byte strobed during either phase is counted as lost and never reaches the printer.
    if (busy_left_ || ack_left_) {
        ++lost_;
        return;
    }
    printer_(data_);
    busy_left_ = busy_ticks_;
}

void PrinterPort::attach_printer(Printer printer, u64 busy_ticks, u64 ack_ticks) {
    printer_ = std::move(printer);
    busy_ticks_ = std::max<u64>(busy_ticks, 1);
    ack_ticks_ = std::max<u64>(ack_ticks, 1);
}

u64 PrinterPort::next_event() const {
    if (busy_left_) return busy_left_;
    if (ack_left_) return ack_left_;
    return NEVER;
}

void PrinterPort::run(u64 ticks) {
    if (busy_left_) {
        // Ticks left over from busy carry into the acknowledge: with the default times, 3000 ticks
        // use 2520 here and leave 1260 - 480 = 780 to go.
        u64 step = std::min(ticks, busy_left_);
        busy_left_ -= step;
        ticks -= step;
        if (busy_left_) return;
        ack_left_ = ack_ticks_;
    }
    if (ack_left_) {
        u64 step = std::min(ticks, ack_left_);
        ack_left_ -= step;
        if (!ack_left_) ack_latch_ = 1;
    }
}

void PrinterPort::reset() {
    data_ = 0;
    ack_latch_ = 0;
}

}  // namespace qze::emu
