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
};

}  // namespace qze::emu
