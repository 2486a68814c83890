// The QZ-AP arithmetic coprocessor module: the arithmetic unit behind its
// module registers, with each operation taking its cycles on the unit's own
// clock. The result is worked out at the start into a shadow copy and shown
// only when the operation completes; the host can pause and single-step.
#pragma once

#include <array>

#include "cards/DpCard.h"
#include "cards/QzapUnit.h"

namespace qze::emu {

class Qzap final : public DpCard {
public:
    // 25 MHz.
    static constexpr timebase::ClockDomain DEFAULT_CLOCK = timebase::rational(126, 11);

    enum ModuleRegister : u32 {
        REG_VERSION = 1,
        REG_STATUS = 2,
        REG_CONTROL = 3,
        REG_START = 4,
        REG_SELECT = 5,
        REG_FORMAT = 6,
        REG_FLAGS = 7,
        REG_IO = 8,  // 8-15
        REG_SCRATCH_A = 28,
        REG_SCRATCH_B = 29,
        REG_SCRATCH = 64,  // 64-95
        REG_ID = 127,
    };

    // Control bits; 1, 3, 4 and 7 are kept, the others act on the write.
    static constexpr u8 CONTROL_CLEAR = 0x01;
    static constexpr u8 CONTROL_RUN = 0x02;
    static constexpr u8 CONTROL_STEP = 0x04;
    static constexpr u8 CONTROL_IRQ = 0x08;
    static constexpr u8 CONTROL_EXACT = 0x10;
    static constexpr u8 CONTROL_CLEAR_DONE = 0x40;
    static constexpr u8 CONTROL_SHORT = 0x80;
    static constexpr u8 CONTROL_KEPT = 0x9A;

    // Status bits.
    static constexpr u8 STATUS_READY = 0x01;
    static constexpr u8 STATUS_HALTED = 0x02;
    static constexpr u8 STATUS_ONE = 0x04;
    static constexpr u8 STATUS_DONE = 0x10;
    static constexpr u8 STATUS_FLAGGED = 0x20;
    static constexpr u8 STATUS_COMPLETED = 0x40;
    static constexpr u8 STATUS_BUSY = 0x80;

    static constexpr u8 MODULE_ID = 0x51;

    // The module's description record for the base.
    static Identity description();

    explicit Qzap(const timebase::ClockDomain& clock = DEFAULT_CLOCK);

    u8 module_peek(u32 offset) override;
    void module_write(u32 offset, u8 value) override;
    bool module_irq() override { return done_ && (control_ & CONTROL_IRQ); }
    u32 status_bits(u32 mask) override { return mask & 0x0F; }
    void module_reset() override;
    void module_soft_reset() override;
    void run_module(u64 tick) override;
    u64 module_next_event() override;

    const timebase::ClockDomain& clock() const { return clock_; }
    // The registers as the host sees them (not the shadow set of a busy operation).
    const QzapUnit& unit() const { return unit_; }
    bool busy() const { return busy_; }

private:
    u8 status() const;
    void write_control(u8 value);
    void start(u8 op);
    void complete();
    // The present in ticks of the unit's clock: the tick under way, and the
    // next tick boundary at or after it.
    u64 unit_tick() const { return clock_.to_local(present()); }
    u64 unit_tick_up() const;

    timebase::ClockDomain clock_;
    QzapUnit unit_;
    QzapUnit shadow_;
    u8 flags_ = 0;
    u8 pending_flags_ = 0;
    u8 control_ = CONTROL_RUN;
    u8 select_ = 0;
    u8 format_ = 0;
    bool busy_ = false;
    bool completed_ = false;
    bool done_ = false;
    u64 remaining_ = 0;   // cycles left, while paused
    u64 completion_ = 0;  // unit tick of completion, while running
    u8 scratch_a_ = 0;
    u8 scratch_b_ = 0;
    std::array<u8, 32> scratch_{};
};

}  // namespace qze::emu
