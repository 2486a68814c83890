// How the sound firmware touches the sound hardware: the SID card with its two
// SIDs and the wavetable chip. The sound engine implements it; the firmware
// calls nothing else of the hardware.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/types.h"

namespace qze::emu {

struct SidPlacement;

class SoundFwPort {
public:
    static constexpr u32 SID_REGISTERS = 25;

    virtual ~SoundFwPort() = default;

    virtual void silence() = 0;
    virtual void start_sid_tune(const SidPlacement& placement, bool ntsc, bool sid_d500) = 0;
    virtual void stop_sid_tune() = 0;
    virtual void pause_sid(bool pause) = 0;
    // Whether the SID card's processor stopped (STP or a jam), and where.
    virtual bool card_stopped(u16& address) = 0;
    virtual u32 play_calls() = 0;
    // The last play call's length in card processor cycles.
    virtual u32 play_latency() = 0;
    virtual void sid_registers(u32 chip, std::array<u8, SID_REGISTERS>& out) = 0;
    virtual void sid_write(u32 chip, u8 reg, u8 value) = 0;
    // The rate the SID card renders at; 0 = no SID output.
    virtual u32 sid_rate() = 0;
    // Appends the SID card's output so far: float bit patterns, left then right.
    virtual void render_sid(std::vector<u32>& out) = 0;
    virtual void wave_write(u8 reg, u8 value) = 0;
    virtual u8 wave_read(u8 reg) = 0;
    virtual void wave_ram_write(u32 offset, const u8* bytes, u32 length) = 0;
    // One 48 kHz frame of the wave chip: channel groups 0-3.
    virtual void wave_sample(std::array<std::int16_t, 4>& out) = 0;
    // Whether every frame from here on is silence until a write: then
    // `wave_rest` stands for that many calls of `wave_sample`.
    virtual bool wave_resting() { return false; }
    virtual void wave_rest(u64 /*frames*/) {}
};

}  // namespace qze::emu
