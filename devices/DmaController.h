// The eight-channel DMA controller card: fly-by transfers between memory and
// a module's device, memory-to-memory copies, terminal-count interrupts.
// Revision 4 routes its accesses through the north bridge's DMA routes.
#pragma once

#include <array>

#include "core/decoder.h"
#include "core/device.h"
#include "devices/MirrorSource.h"

namespace qze::emu {

class DmaController final : public Device, public BusMaster {
public:
    static constexpr u8 CHANNELS = 8;
    static constexpr u8 NO_MODULE = 8;
    static constexpr u8 MIRROR_MODULE = 13;
    static constexpr u32 POLL_WAIT = 64;

    explicit DmaController(bool revision4);

    u64 size() const override { return 128; }
    u8 read(u32 offset) override { return peek(offset); }
    u8 peek(u32 offset) override;
    void write(u32 offset, u8 value) override;
    void reset() override;
    bool irq() override { return (status_ & enable_) != 0; }

    u32 take_bus(Decoder& decoder) override;
    // Master enable and at least one channel enabled.
    bool may_take_bus() const override;
    // One bus grab of one channel; each returns the cycles it used.
    u32 transfer(Decoder& decoder, u8 channel);
    u32 transfer_routed(Decoder& decoder, u8 channel);

private:
    struct Channel {
        u32 source = 0;
        u32 source_reload = 0;
        u32 destination = 0;
        u32 destination_reload = 0;
        u32 count = 0x10000;
        u32 count_reload = 0x10000;
        u8 mode = 0;
        u8 control = 0;
        u8 request = NO_MODULE;
        u8 source_space = 0;
        u8 destination_space = 0;
        u8 active = 0;
    };

    void write_register(u32 offset, u8 value);
    template <bool ROUTED>
    u32 run(Decoder& decoder, u8 channel);
    template <bool ROUTED>
    u32 move_one(Decoder& decoder, Channel& ch, const DeviceRange* range, Device* device, bool word,
                 bool last);
    void terminal_count(u8 channel);
    void find_mirror(Decoder& decoder);
    u32 step_source(const Channel& ch, u32 size) const;

    bool revision4_;
    std::array<Channel, CHANNELS> channels_{};
    u8 status_ = 0;
    u8 enable_ = 0;
    u8 snapshot_ = 0;
    u8 global_ = 0x70;
    bool waiting_ = false;
    u64 wait_until_ = 0;
    // The throttle ends early only on a request after a quiet poll.
    bool seen_quiet_ = false;
    bool mirror_looked_ = false;
    MirrorSource* mirror_ = nullptr;
    Device* mirror_device_ = nullptr;
};

}  // namespace qze::emu
