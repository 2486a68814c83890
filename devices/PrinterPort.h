// The serial card's parallel printer port and the printer on its cable.
#pragma once

#include <functional>

#include "core/types.h"

namespace qze::emu {

class PrinterPort {
public:
    using Printer = std::function<void(u8)>;
    enum State : u8 { READY = 0, NO_CABLE = 1, PAPER_OUT = 2 };

    static constexpr u64 BUSY_TICKS = 2'520;
    static constexpr u64 ACK_TICKS = 1'260;

    PrinterPort(u8 state = READY, bool select_in = false) : state_(state), select_in_(select_in) {}

    u8 read_data() const { return (control_ & 0x20) ? input_ : data_; }
    void write_data(u8 value) { data_ = value; }
    u8 status() const;
    // The status read acknowledges the latch.
    u8 read_status() {
        u8 v = status();
        ack_latch_ = 0;
        return v;
    }
    u8 control() const { return control_; }
    u8 state() const { return state_; }
    bool select_in() const { return select_in_; }
    void write_control(u8 value);
    // A byte handed over by the strobe line (or by DMA).
    void strobe();

    // Times in master ticks; zero becomes one.
    void attach_printer(Printer printer, u64 busy_ticks = BUSY_TICKS, u64 ack_ticks = ACK_TICKS);
    void run(u64 ticks);
    u64 next_event() const;
    void reset();

    bool interrupt() const { return ack_latch_ && (control_ & 0x10); }
    // Installed, ready and idle: a byte would be printed now.
    bool accepting() const { return listening() && !busy_left_ && !ack_left_; }
    u64 lost() const { return lost_; }
    bool ack_latch() const { return ack_latch_; }

private:
    bool listening() const { return printer_ && state_ == READY && (!select_in_ || (control_ & 0x08)); }

    u8 data_ = 0;
    u8 input_ = 0xFF;
    u8 control_ = 0;
    u8 ack_latch_ = 0;
    u8 state_;
    bool select_in_;
    Printer printer_;
    u64 busy_ticks_ = BUSY_TICKS, ack_ticks_ = ACK_TICKS;
    u64 busy_left_ = 0, ack_left_ = 0;
    u64 lost_ = 0;
};

}  // namespace qze::emu
