// How the sound firmware inside the backplane sound module reaches its
// module: events, module objects, DMA and free memory. The sound module
// implements it; on the sound card the firmware has no host.
#pragma once

#include <span>

#include "core/types.h"

namespace qze::emu {

class SoundFwHost {
public:
    virtual ~SoundFwHost() = default;

    virtual void post_event(u8 type, u8 tag, u8 status, std::span<const u8> payload) = 0;
    // The status (0 = made) and the new object's offset in module memory.
    virtual u8 create_object(u16 id, u32 size, u32& offset) = 0;
    virtual void delete_object(u16 id) = 0;
    virtual bool has_object(u16 id) = 0;
    // Each value is a segment of module memory: offset in the low 32 bits, length in the high.
    virtual void send_values(u16 id, std::span<const u64> values) = 0;
    virtual u64 free_memory() = 0;
};

}  // namespace qze::emu
