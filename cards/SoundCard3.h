// The sound card of a machine description ("sound"): a sound engine in card
// form behind 128 bytes of registers, through which the machine's program
// sends command bytes and upload bytes and reads back events.
#pragma once

#include "cards/SoundEngine.h"
#include "core/device.h"

namespace qze::emu {

class SoundCard3 final : public Device {
public:
    static constexpr u32 SIZE = 128;

    enum : u32 {
        REG_CONTROL = 0,
        REG_STATUS = 1,
        REG_FRAMING = 2,
        REG_COMMAND = 3,
        REG_ROOM = 4,
        REG_EVENT = 5,
        REG_EVENTS = 6,
        REG_UPLOAD = 7,
        REG_EXPECT = 8,  // and 9, 10
        REG_TAG = 11,
        REG_IRQ_MASK = 12,
        REG_IRQ = 13,
        REG_STORE = 14,
        REG_FW_STATUS = 15,
        REG_VERSION = 16,  // and 17
        REG_ID = 127,
    };

    // Store size in units of 64 KB: 32, 64 or 128.
    explicit SoundCard3(u32 units) : engine_(units) {}

    u64 size() const override { return SIZE; }
    u8 read(u32 offset) override;
    u8 peek(u32 offset) override { return value(offset % SIZE); }
    void write(u32 offset, u8 value) override;
    void reset() override;
    bool irq() override;
    bool clocked() const override { return true; }
    void sync(u64 master_tick) override;
    bool scheduled() const override { return true; }
    u64 next_event() override { return engine_.next_post_tick(); }
    bool dma_request() override;
    void dma_write8(u8 value, bool last) override;
    void dma_write16(u16 value, bool last) override;

    SoundEngine& engine() { return engine_; }
    const SoundFw& firmware() const { return engine_.firmware(); }
    u8 sticky_flags() const { return sticky_; }
    u32 rejected_bytes() const { return rejected_; }

private:
    u8 value(u32 reg);
    void collect();
    void upload_byte(u8 byte);

    SoundEngine engine_;
    bool dma_ = false;
    u8 mask_ = 0;
    u8 sticky_ = 0;  // bit 1 upload done, bit 2 queue room, bit 3 ready
    u32 latched_ = 0;
    u32 rejected_ = 0;
};

}  // namespace qze::emu
