// One 16550-style UART: its register file, 16-byte FIFOs with trigger levels,
// the receive timeout, modem lines with deltas, loopback, and character
// timing from the divisor latch as if clocked at 1.8432 MHz.
#pragma once

#include <array>
#include <deque>
#include <string_view>

#include "core/device.h"
#include "devices/SerialLine.h"

namespace qze::emu {

class UartChannel final : public SerialLine {
public:
    // Times are kept in 1/704 master tick, so that every character time is whole.
    static constexpr u64 UNITS_PER_TICK = 704;
    static constexpr u32 FIFO_SIZE = 16;

    // Line status error bits.
    static constexpr u8 LSR_OE = 0x02, LSR_PE = 0x04, LSR_FE = 0x08, LSR_BI = 0x10;
    enum class ModemLine : u8 { CTS, DSR, RI, DCD };

    bool receive(u8 byte) override;
    void on_transmit(Transmit callback) override { transmit_ = std::move(callback); }
    bool ready() override { return cable_ && !loopback(); }
    u64 status_reads() const override { return status_reads_; }
    bool interrupts_on_receive() const override { return ier_ & 0x01; }
    bool holds_received() const override { return rx_count_ != 0; }

    // Registers 0-7 as the processor sees them.
    u8 read(u32 reg);
    u8 peek(u32 reg) const;
    void write(u32 reg, u8 value);
    void reset();

    // The far end's lines: CTS, DSR and DCD follow the cable, RI drops.
    void set_modem_inputs(bool attached);
    // The same as built, with no change to report.
    void set_cable(bool attached);
    bool cable() const { return cable_; }
    void set_modem_line(ModemLine line, bool level);
    // Text arriving on the line, one byte every gap master ticks (0: back to
    // back, one character time each), optionally only while RTS is set.
    void queue_input(std::string_view text, u64 gap_ticks = 0, bool wait_for_rts = false);
    // A byte as the line delivers it, with its error bits (a break is byte 0 with BI).
    void put_received(u8 byte, u8 errors);

    // The data registers whatever DLAB says, as DMA reaches them.
    u8 read_rbr();
    void write_thr(u8 value);

    // Runs the timers for the given 1/704-tick units.
    void run(u64 units);
    // Units until the next timed change, NEVER when nothing is timed.
    u64 next_event() const;

    // The device whose scheduler must see this channel's outside changes.
    void bind(Device* owner) { owner_ = owner; }

    bool interrupt_pending() const { return pending_; }
    bool out2() const { return mcr_ & 0x08; }
    bool fifo_mode() const { return fcr_ & 0x01; }
    bool dma_mode1() const { return (fcr_ & 0x09) == 0x09; }
    bool dma_ready() const { return rx_dma_ready_; }
    u32 rx_count() const { return rx_count_; }
    u32 tx_count() const { return tx_count_; }
    u32 tx_room() const { return fifo_room() - tx_count(); }
    u64 overruns() const { return overruns_; }
    // One character's length at the present line settings.
    u64 character_units() const;

private:
    struct Entry {
        u8 byte;
        u8 errors;
    };

    bool loopback() const { return mcr_ & 0x10; }
    bool dlab() const { return lcr_ & 0x80; }
    u32 fifo_room() const { return fifo_mode() ? FIFO_SIZE : 1; }
    u32 trigger() const;
    u8 iir() const;
    u8 lsr() const;
    u8 modem_lines() const;
    template <class Change>
    void change_lines(Change change);
    void write_fcr(u8 value);
    void clear_rx();
    void start_transmit();
    void start_arrival();
    Entry& rx_at(u32 i) { return rx_[(rx_head_ + i) % FIFO_SIZE]; }
    const Entry& rx_at(u32 i) const { return rx_[(rx_head_ + i) % FIFO_SIZE]; }
    // Outside changes first bring the card to the present and then let the
    // scheduler know the next event may have moved.
    void catch_up();
    void reschedule();
    // The card's line is polled after every instruction, so its state is kept
    // at hand, recomputed at the end of every change.
    void refresh() { pending_ = (iir() & 0x01) == 0; }
    u8 take_head();
    void store_received(u8 byte, u8 errors);

    u8 ier_ = 0, lcr_ = 0, mcr_ = 0, fcr_ = 0, scr_ = 0;
    u16 divisor_ = 0;
    u8 errors_ = 0, deltas_ = 0;
    u8 last_read_ = 0;
    bool thre_ = false, timeout_ = false, rx_dma_ready_ = false;

    std::array<Entry, FIFO_SIZE> rx_{};
    u32 rx_head_ = 0, rx_count_ = 0;
    u64 status_reads_ = 0;
    u64 overruns_ = 0;
    std::array<u8, FIFO_SIZE> tx_{};
    u32 tx_head_ = 0, tx_count_ = 0;
    bool shifting_ = false;
    u8 shift_byte_ = 0;
    u64 shift_left_ = 0;
    u64 idle_ = 0;

    u8 cts_ = 0, dsr_ = 0, dcd_ = 0, ri_ = 0;
    bool cable_ = false;
    Transmit transmit_;

    std::deque<u8> input_;
    u64 gap_ = 0;
    bool wait_for_rts_ = false;
    bool arriving_ = false;
    u8 arriving_byte_ = 0;
    u64 arrival_left_ = 0;

    bool pending_ = false;
    Device* owner_ = nullptr;
};

}  // namespace qze::emu
