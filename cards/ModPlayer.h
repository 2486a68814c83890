// Four-channel MOD modules (31 and the older 15 instruments): the parser that
// checks a module and sums it up once, and the player that runs its rows,
// ticks and effects and resamples its four channels at the 3.5 MHz period
// clocks into 48 kHz stereo. The sound firmware owns one player and calls
// render once per output sample; it runs on the emulation thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/types.h"

namespace qze::emu {

struct ModInstrument {
    u32 offset = 0;  // of its data in the module's bytes
    u32 length = 0;
    u32 loop_start = 0;
    u32 loop_length = 0;  // 0 = no loop
    std::int8_t finetune = 0;
    u8 volume = 0;

    bool looping() const { return loop_length > 2; }
    // Past the loop end nothing is ever played.
    u32 end() const { return looping() ? loop_start + loop_length : length; }
};

// What the firmware keeps of a verified module.
struct ModSummary {
    static constexpr u32 MAX_INSTRUMENTS = 31;
    static constexpr u32 ORDERS = 128;

    u8 instruments = 0;  // 31 or 15
    u8 song_length = 0;
    u8 restart = 0;
    u8 patterns = 0;
    std::array<u8, ORDERS> orders{};
    std::array<u8, 4> tag{};  // zero for 15-instrument files
    std::array<u8, 20> title{};
    u32 pattern_offset = 0;
    std::array<ModInstrument, MAX_INSTRUMENTS> instrument{};
};

// Nothing, with a reason, when the bytes are no four-channel module.
std::optional<ModSummary> mod_parse(std::span<const u8> bytes, std::string& error);

class ModPlayer {
public:
    static constexpr u32 RATE = 48'000;
    static constexpr u32 CHANNELS = 4;
    static constexpr u32 ROWS = 64;
    static constexpr u32 NOTES = 36;
    static constexpr u32 FINETUNES = 16;
    static constexpr u32 PAL_CLOCK = 3'546'895;
    static constexpr u32 NTSC_CLOCK = 3'579'545;
    static constexpr u16 MIN_PERIOD = 113;
    static constexpr u16 MAX_PERIOD = 856;

    enum State : u8 { STOPPED = 0, PLAYING = 1, PAUSED = 2, ENDED = 3 };

    // Option bits.
    static constexpr u8 LOOP = 0x01;
    static constexpr u8 NTSC = 0x02;
    static constexpr u8 INTERPOLATE = 0x04;

    // Event flags render returns.
    static constexpr u32 POSITION_CHANGED = 0x001;
    static constexpr u32 SONG_ENDED = 0x100;

    struct Channel {
        u8 instrument = 0;  // chosen by the rows, 0 = none
        u8 sample = 0;      // the instrument whose note sounds
        bool active = false;
        u64 position = 0;  // 32.32 fixed point, in bytes
        u64 step = 0;
        u16 period = 0;
        u16 applied = 0;
        u16 target = 0;  // tone portamento; 0 = none yet
        u8 porta_speed = 0;
        u8 volume = 0;
        u8 out_volume = 0;
        std::int8_t finetune = 0;
        u8 effect = 0;
        u8 param = 0;
        u8 vibrato_position = 0;
        u8 vibrato_speed = 0;
        u8 vibrato_depth = 0;
        u8 vibrato_wave = 0;
        u8 tremolo_position = 0;
        u8 tremolo_speed = 0;
        u8 tremolo_depth = 0;
        u8 tremolo_wave = 0;
        bool glissando = false;
        u8 offset_param = 0;
        u8 loop_row = 0;
        u8 loop_count = 0;
        u8 delay_tick = 0;  // 0 = no delayed note
        u16 delayed_period = 0;
    };

    ModPlayer();

    // The summary is copied; the bytes must outlive playback.
    void start(const ModSummary& summary, const u8* bytes, u8 position, u8 options, u8 separation);
    void stop(bool ended);
    void pause() { state_ = PAUSED; }
    void resume() { state_ = PLAYING; }
    // Adds one output sample to the pair; returns the event flags and clears them.
    u32 render(std::array<float, 2>& out);

    State state() const { return state_; }
    const ModSummary& summary() const { return summary_; }
    u8 position() const { return position_; }
    u8 pattern() const { return summary_.orders[position_]; }
    u8 row() const { return row_; }
    u8 speed() const { return speed_; }
    u8 tempo() const { return tempo_; }
    const Channel& channel(u32 n) const { return channels_[n]; }

    // Byte 0-3 of the current row's note on a channel.
    u8 note_byte(u32 channel, u32 byte) const;
    // finetune -8..7; notes past 35 give note 35.
    static u16 period(u32 note, i32 finetune);
    u64 step(u16 period) const;

private:
    void tick();
    bool next_row();
    void end_song();
    void read_row();
    void row_effects(Channel& ch);
    void extended_effect(Channel& ch, u8 x, u8 y);
    void tick_effects();
    void start_note(Channel& ch, u32 offset);
    void apply_period(Channel& ch, u16 period);
    void portamento(Channel& ch);
    int waveform(u8 wave, u8 position);
    u16 nearest_period(const Channel& ch) const;
    bool visited(u32 position, u32 row) const { return (visited_[position] >> row) & 1; }

    ModSummary summary_{};
    const u8* bytes_ = nullptr;
    State state_ = STOPPED;
    u8 options_ = 0;
    float separation_ = 0;
    u8 position_ = 0;
    u8 row_ = 0;
    u8 tick_ = 0;
    u8 speed_ = 6;
    u8 tempo_ = 125;
    u32 accumulator_ = 0;
    u8 pattern_delay_ = 0;
    bool in_delay_ = false;
    bool jump_ = false;
    bool break_ = false;
    bool loop_ = false;
    u8 jump_position_ = 0;
    u8 break_row_ = 0;
    u8 loop_row_ = 0;
    bool next_row_ = false;
    bool position_changed_ = false;
    u32 events_ = 0;
    u32 seed_ = 0x1234567;
    std::array<u64, ModSummary::ORDERS> visited_{};  // a bit per row
    std::array<Channel, CHANNELS> channels_{};
};

}  // namespace qze::emu
