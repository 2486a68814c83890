// The Apple-1 keyboard and display as seen through a 6821, and the built-in
// Apple-1 machine description.
#pragma once

#include <string>

#include "devices/Pia6821.h"

namespace qze::emu::apple1 {

class Io {
public:
    explicit Io(Pia6821& pia);
    ~Io();
    Io(const Io&) = delete;
    Io& operator=(const Io&) = delete;

    // Refused while the last key is unread; the caller offers it again later.
    bool type_key(u8 c);
    static u8 key_code(u8 c);
    bool take_output(u8& out);
    // A display byte the program wrote and the terminal has not taken: the
    // display reads as busy to the program until it is.
    bool output_pending() const { return pending_; }
    // Reads of the keyboard's control register, and an unread key.
    u64 status_reads() const { return pia_.port_a().control_reads; }
    bool holds_key() const;
    // CA1, the key strobe, raises an interrupt.
    bool interrupts_on_key() const { return pia_.port_a().control & 0x01; }

private:
    Pia6821& pia_;
    u8 display_ = 0;
    bool pending_ = false;
};

const std::string& builtin_description();

}  // namespace qze::emu::apple1
