// A stand-in for the sound hardware that only keeps register values, for
// benchmarks and fuzzing of the sound firmware. With a SID rate set it feeds
// one constant stereo frame per render.
#pragma once

#include <array>
#include <vector>

#include "cards/SoundFwPort.h"

namespace qze::emu::test {

class QuietSoundPort final : public SoundFwPort {
public:
    void silence() override {}
    void start_sid_tune(const SidPlacement&, bool, bool) override {}
    void stop_sid_tune() override {}
    void pause_sid(bool) override {}
    bool card_stopped(u16&) override { return false; }
    u32 play_calls() override { return 0; }
    u32 play_latency() override { return 0; }
    void sid_registers(u32 chip, std::array<u8, SID_REGISTERS>& out) override { out = sid_[chip & 1]; }
    void sid_write(u32 chip, u8 reg, u8 value) override {
        if (reg < SID_REGISTERS) sid_[chip & 1][reg] = value;
    }
    u32 sid_rate() override { return rate; }
    void render_sid(std::vector<u32>& out) override {
        if (!rate) return;
        out.push_back(0x3E000000);  // 0.125f
        out.push_back(0xBE000000);  // -0.125f
    }
    void wave_write(u8 reg, u8 value) override { wave_[reg] = value; }
    u8 wave_read(u8 reg) override { return wave_[reg]; }
    void wave_ram_write(u32 offset, const u8*, u32 length) override {
        if (offset + u64{length} > 0x20000) ++ram_overruns;
    }
    void wave_sample(std::array<std::int16_t, 4>& out) override { out = groups; }

    u32 rate = 0;
    std::array<std::int16_t, 4> groups{};
    u32 ram_overruns = 0;

private:
    std::array<std::array<u8, SID_REGISTERS>, 2> sid_{};
    std::array<u8, 256> wave_{};
};

}  // namespace qze::emu::test
