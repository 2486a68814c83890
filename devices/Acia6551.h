// The 6551 asynchronous communications interface adapter. Bytes move at once:
// a received byte waits in the data register, a transmitted one leaves during the write.
#pragma once

#include <utility>

#include "core/device.h"
#include "devices/RtsLine.h"
#include "devices/SerialLine.h"

namespace qze::emu {

class Acia6551 final : public Device, public SerialLine {
public:
    static constexpr u8 STATUS_RX_FULL = 0x08;
    static constexpr u8 STATUS_TX_EMPTY = 0x10;
    static constexpr u8 STATUS_IRQ = 0x80;

    u64 size() const override { return 4; }
    u8 read(u32 offset) override;
    u8 peek(u32 offset) override;
    void write(u32 offset, u8 value) override;
    bool irq() override { return status_ & STATUS_IRQ; }

    bool receive(u8 byte) override;
    void on_transmit(Transmit callback) override { transmit_ = std::move(callback); }
    bool ready() override { return command_ & 0x01; }
    // Transmitter control 00 drives the RTS output high.
    bool rts_high() const { return (command_ & 0x0C) == 0; }

    // The line the board holds the terminal back with, when its description names one.
    RtsLine rts;
    u64 status_reads() const override { return status_reads_; }
    bool holds_received() const override { return status_ & STATUS_RX_FULL; }
    // DTR on, the receiver's interrupt not disabled.
    bool interrupts_on_receive() const override { return (command_ & 0x03) == 0x01; }

private:
    u8 data_ = 0;
    u8 status_ = STATUS_TX_EMPTY;
    u8 command_ = 0x02;
    u8 control_ = 0;
    u64 status_reads_ = 0;
    Transmit transmit_;
};

}  // namespace qze::emu
