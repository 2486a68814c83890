// The 6522 versatile interface adapter: two ports, two timers, the shift
// register as a plain latch, four handshake inputs and the interrupt flags.
#pragma once

#include <functional>
#include <vector>

#include "core/device.h"

namespace qze::emu {

class Via6522 final : public Device {
public:
    enum class Port : u8 { A = 0, B = 1 };
    // (port, output byte, direction byte), called whenever the port's drive may have changed.
    using Listener = std::function<void(Port, u8, u8)>;

    // Register offsets.
    static constexpr u32 ORB = 0, ORA = 1, DDRB = 2, DDRA = 3, T1CL = 4, T1CH = 5, T1LL = 6, T1LH = 7,
                         T2CL = 8, T2CH = 9, SR = 10, ACR = 11, PCR = 12, IFR = 13, IER = 14, ORA_NH = 15;
    // Interrupt flag bits.
    static constexpr u8 IRQ_CA2 = 0x01, IRQ_CA1 = 0x02, IRQ_SR = 0x04, IRQ_CB2 = 0x08, IRQ_CB1 = 0x10,
                        IRQ_T2 = 0x20, IRQ_T1 = 0x40;

    // Attachments append once, at their construction.
    std::vector<Listener> listeners;

    u64 size() const override { return 16; }
    u8 read(u32 offset) override;
    u8 peek(u32 offset) override;
    void write(u32 offset, u8 value) override;
    void reset() override;
    bool irq() override { return (ifr_ & ier_ & 0x7F) != 0; }
    bool clocked() const override { return true; }
    void sync(u64 master_tick) override;
    bool scheduled() const override { return true; }
    u64 next_event() override;

    u8 port_output(Port port) const;
    u8 port_pins(Port port) const;
    // The port's output bits: DDR, with PB7 an output while timer 1 drives it.
    u8 direction(Port port) const;
    void set_inputs(Port port, u8 mask, u8 value);
    void release_inputs(Port port, u8 mask);
    void set_ca1(bool level);
    void set_ca2(bool level);
    void set_cb1(bool level);
    void set_cb2(bool level);

private:
    const CpuTimeBase& clock() const;
    u8 register_value(u32 offset) const;
    void clear_port_flags(Port port);
    void notify(Port port);
    void run_timer1(u64 n);
    void run_timer2(u64 n);
    void expire_timer1();
    void handshake(u8& line, bool level, bool rising, bool counts, u8 flag);

    u64 count_ = 0;
    u64 last_tick_ = 0;
    u8 ora_ = 0, orb_ = 0, ddra_ = 0, ddrb_ = 0;
    u8 pins_a_ = 0, pins_b_ = 0, driven_a_ = 0;
    u16 t1_counter_ = 0xFFFF, t1_latch_ = 0xFFFF;
    bool t1_reload_ = false, t1_loaded_ = false, t1_armed_ = false;
    u8 pb7_ = 1;
    u16 t2_counter_ = 0xFFFF;
    u8 t2_latch_low_ = 0xFF;
    bool t2_loaded_ = false, t2_armed_ = false;
    u8 sr_ = 0, acr_ = 0, pcr_ = 0, ifr_ = 0, ier_ = 0;
    u8 ca1_ = 0, ca2_ = 0, cb1_ = 0, cb2_ = 0;
};

}  // namespace qze::emu
