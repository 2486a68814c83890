// The serial card: two 16550-style UARTs (COM1, COM2), a printer port, DMA
// routing, and an interrupt summary that also shows a VIA in its module.
#pragma once

#include "core/device.h"
#include "devices/PrinterPort.h"
#include "devices/UartChannel.h"

namespace qze::emu {

class Via6522;

class SerialCard final : public Device {
public:
    static constexpr u8 IDENTIFIER = 0x61;
    // Register offsets past the two UARTs.
    static constexpr u32 LPT_DATA = 16, LPT_STATUS = 17, LPT_CONTROL = 18, DMA_A = 32, DMA_B = 33,
                         IRQ_SUMMARY = 34, LPT_DMA = 35, DMA_CHOICE = 36, ID = 127;
    // DMA selector values.
    enum Selection : u8 { NONE = 0, COM1_RX = 1, COM1_TX = 2, COM2_RX = 3, COM2_TX = 4, PRINTER = 5 };

    struct Options {
        bool com1_cable = true;
        bool com2_cable = true;
        u8 printer_state = PrinterPort::READY;
        bool select_in = false;
    };

    // A constructor of its own instead of a default argument: some compilers reject a default
    // argument that needs the member initialisers of a nested struct while the outer class is
    // still incomplete.
    SerialCard() : SerialCard(Options{}) {}
    explicit SerialCard(const Options& options);
    SerialCard(const SerialCard&) = delete;
    SerialCard& operator=(const SerialCard&) = delete;

    // Offsets run from 0 to 127: eight registers for each UART fill 0 to 15, and ID is the last.
    u64 size() const override { return 128; }
    u8 read(u32 offset) override;
    u8 peek(u32 offset) override;
    void write(u32 offset, u8 value) override;
    void reset() override;
    bool irq() override;
    bool clocked() const override { return true; }
    bool scheduled() const override { return true; }
    void sync(u64 master_tick) override;
    u64 next_event() override;
    bool dma_request() override;
    u8 dma_read8(bool last) override;
    void dma_write8(u8 value, bool last) override;

    UartChannel& com1() { return com_[0]; }
    UartChannel& com2() { return com_[1]; }
    PrinterPort& printer() { return printer_; }
    // Keeps a plain pointer, null until this is called, so users of via_ must allow for a null.
    void set_via(Via6522* via) { via_ = via; }
    Via6522* via() const { return via_; }

private:
    // Bit 0 of choice_ decides which of the two selectors is in force, so one Selection value at a
    // time applies. With choice_ 1 and sel_b_ 3 the result is COM2_RX, whatever sel_a_ holds.
    u8 selection() const { return (choice_ & 1) ? sel_b_ : sel_a_; }
    u8 summary();

    UartChannel com_[2];
    PrinterPort printer_;
    u8 sel_a_ = 0, sel_b_ = 0;
    u8 printer_dma_ = 0;
    u8 choice_ = 0;
    Via6522* via_ = nullptr;
    u64 last_tick_ = 0;
    bool started_ = false;
};

}  // namespace qze::emu
