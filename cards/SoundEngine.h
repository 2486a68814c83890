// The sound hardware the sound firmware plays through: the SID card (a 6502
// and two SIDs), the wavetable chip and the firmware itself, driven from the
// machine's master time. The firmware's 48 kHz 16-bit stereo becomes
// floating-point stereo at the host's rate. Owned by the sound card or the
// sound module, on the emulation thread; it stays where it was built (the
// card processor's observer points into it).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "cards/SoundCard.h"
#include "cards/SoundFw.h"
#include "cards/SoundFwPort.h"
#include "cards/WaveChip.h"
#include "core/device.h"
#include "core/timebase.h"

namespace qze::emu {

class SoundFwHost;

class SoundEngine final : public SoundFwPort {
public:
    static constexpr timebase::ClockDomain CODEC = timebase::CODEC;  // one 48 kHz sample
    static constexpr u32 SID_RATE = SoundFw::RATE;

    // Counts the play calls of a SID tune on the card processor's bus: from
    // the interrupt's vector fetch to the player stub's report at $DE00.
    class PlayWatch final : public CycleObserver {
    public:
        explicit PlayWatch(SoundCard& card) : card_(card) {}
        void on_cycle(const BusCycle& cycle) override;
        void clear() { count_ = length_ = 0; }
        u32 count() const { return count_; }
        u32 length() const { return length_; }

    private:
        SoundCard& card_;
        u64 irq_cycle_ = 0;
        u32 count_ = 0;
        u32 length_ = 0;  // cycles
    };

    // Card form: a store of units x 64 KB.
    explicit SoundEngine(u32 units);
    // Module form: the store is the module's memory.
    SoundEngine(u8* memory, u64 size, SoundFwHost& host);
    SoundEngine(const SoundEngine&) = delete;
    SoundEngine& operator=(const SoundEngine&) = delete;

    void silence() override;
    void start_sid_tune(const SidPlacement& placement, bool ntsc, bool sid_d500) override;
    void stop_sid_tune() override;
    void pause_sid(bool pause) override;
    bool card_stopped(u16& address) override;
    u32 play_calls() override { return watch_.count(); }
    u32 play_latency() override { return watch_.length(); }
    void sid_registers(u32 chip, std::array<u8, SID_REGISTERS>& out) override;
    void sid_write(u32 chip, u8 reg, u8 value) override { card_.sid_write(chip & 1, reg & 31, value); }
    u32 sid_rate() override { return SID_RATE; }
    void render_sid(std::vector<u32>& out) override;
    void wave_write(u8 reg, u8 value) override { wave_.write(reg, value); }
    u8 wave_read(u8 reg) override { return wave_.read(reg); }
    void wave_ram_write(u32 offset, const u8* bytes, u32 length) override;
    void wave_sample(std::array<std::int16_t, 4>& out) override;
    bool wave_resting() override;
    void wave_rest(u64 frames) override;

    // Advances the card and the firmware to the master tick; whether the firmware ran.
    bool run_to(u64 tick);
    // The master tick of the first sample in which the firmware may post an
    // event, for the machine's scheduler.
    u64 next_post_tick() const { return CODEC.to_master(samples_ + firmware_.samples_to_next_post()); }
    // 0 = none; what the firmware made so far is dropped.
    void set_output_rate(u32 hz);
    // Interleaved stereo frames at the host rate; the frames written.
    u32 read_samples(float* out, u32 frames);
    // Millionths of a sample since the firmware's last one.
    u32 sample_phase() const;

    SoundCard& card() { return card_; }
    SoundFw& firmware() { return firmware_; }
    const SoundFw& firmware() const { return firmware_; }
    WaveChip& wave() { return wave_; }
    u32 tunes_started() const { return tunes_started_; }
    // Tests: the card, the wave chip and the firmware through their full paths, even at rest.
    void set_full_path(bool on);
    u64 samples() const { return samples_; }

private:
    void bind();
    // Chip-clock units per step, in 1/48,000 s.
    u64 wave_step() const;
    void sync_card(u64 tick);
    // Drops the source frames read long ago.
    void compact(u64 have);

    SoundCard card_;
    PlayWatch watch_{card_};
    WaveChip wave_;
    u64 wave_phase_ = 0;
    std::array<i64, 4> wave_sums_{};
    u32 wave_steps_ = 0;
    std::array<std::int16_t, 4> wave_out_{};
    bool full_path_ = false;
    u32 host_rate_ = 0;
    std::vector<std::int16_t> buffer_;  // firmware output, left and right interleaved
    u64 position_ = 0;                  // frames
    u64 fraction_ = 0;                  // in 1/host rate
    u8 control_ = 0;
    bool two_sids_ = false;
    std::array<u8, 2> saved_volume_{};
    u32 tunes_started_ = 0;
    SoundFw firmware_;
    u64 last_tick_ = 0;
    u64 samples_ = 0;
    u64 next_sample_tick_ = 0;
};

}  // namespace qze::emu
