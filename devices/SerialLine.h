// A byte-serial port as the machine console sees it, whichever chip carries it.
#pragma once

#include <functional>

#include "core/types.h"

namespace qze::emu {

class SerialLine {
public:
    using Transmit = std::function<void(u8)>;

    virtual ~SerialLine() = default;
    // False when the port refused the byte; the caller keeps it and offers it again.
    virtual bool receive(u8 byte) = 0;
    // Replaces any earlier callback.
    virtual void on_transmit(Transmit callback) = 0;
    virtual bool ready() = 0;
    // Reads of the receive status, as a program polls it for a byte. A
    // count that only grows.
    virtual u64 status_reads() const = 0;
    // A received byte the program has not read.
    virtual bool holds_received() const = 0;
    // Whether a byte received raises an interrupt: the program takes its
    // input in a handler, and waits for it in a loop of its own.
    virtual bool interrupts_on_receive() const = 0;
};

}  // namespace qze::emu
