#include "cards/SoundEngine.h"

#include <algorithm>
#include <cstring>

#include "cards/SidTune.h"

namespace qze::emu {

namespace {

constexpr u16 IRQ_VECTOR = 0xFFFE;
constexpr u16 REPORT = 0xDE00;  // the player stub reports each play call here
constexpr u8 CONTROL_SINGLE_SID = 0x10;
constexpr u8 VOLUME_BITS = 0x0F;
constexpr u64 COMPACT_FRAMES = 4096;
constexpr i64 WAVE_FULL_SCALE = 261'120;  // a channel group's sum at full level

std::int16_t wave_level(i64 sum, u32 steps) {
    // sum x 32,768 / (steps x 261,120), halves away from zero.
    const i64 n = sum * 32'768;
    const i64 d = i64{steps} * WAVE_FULL_SCALE;
    const i64 q = (2 * (n < 0 ? -n : n) + d) / (2 * d);
    return static_cast<std::int16_t>(std::clamp<i64>(n < 0 ? -q : q, -32'768, 32'767));
}

}  // namespace

void SoundEngine::PlayWatch::on_cycle(const BusCycle& c) {
    if (!c.write && c.vector_pull && c.address == IRQ_VECTOR) {
        irq_cycle_ = c.cycle;
    } else if (c.write && c.address == REPORT && card_.io_visible()) {
        ++count_;
        length_ = static_cast<u32>(c.cycle - irq_cycle_);
    }
}

SoundEngine::SoundEngine(u32 units) : firmware_(*this, units) { bind(); }

SoundEngine::SoundEngine(u8* memory, u64 size, SoundFwHost& host) : firmware_(*this, memory, size, host) { bind(); }

void SoundEngine::bind() {
    card_.cpu().observer = &watch_;
    card_.set_output_rate(SID_RATE);
    card_.catch_up();
    card_.set_record(true);
    // The firmware mixes what the card records; its queue would only be dropped.
    card_.set_queue(false);
    card_.recorded().clear();
}

// ---- The port ----

void SoundEngine::silence() {
    card_.silence();
    for (u8 o = 0; o < WaveChip::OSCILLATORS; ++o) {
        const u8 reg = static_cast<u8>(WaveChip::REG_CONTROL + o);
        wave_.write(reg, static_cast<u8>(wave_.read(reg) | WaveChip::HALT));
    }
}

void SoundEngine::start_sid_tune(const SidPlacement& placement, bool ntsc, bool sid_d500) {
    // What the card made before the change reaches the firmware first.
    render_sid(firmware_.sid_input());
    two_sids_ = !(placement.control & CONTROL_SINGLE_SID);
    // A one-SID tune leaves SID 1 to the firmware's notes.
    card_.reset_keeping_second(!two_sids_);
    stop_sid_tune();
    card_.set_model(placement.mos8580);
    for (const SidPlacement::Segment& s : placement.segments) {
        card_.write(SoundCard::REG_POINTER_LO, static_cast<u8>(s.address));
        card_.write(SoundCard::REG_POINTER_HI, static_cast<u8>(s.address >> 8));
        for (u8 b : s.bytes) card_.write(SoundCard::REG_DATA, b);
    }
    card_.set_output_rate(SID_RATE);
    card_.set_single_sid(!two_sids_);
    const u8 clock = static_cast<u8>((ntsc ? SoundCard::CONTROL_NTSC : 0) | (sid_d500 ? SoundCard::CONTROL_SID_D500 : 0));
    control_ = clock | SoundCard::CONTROL_RUN;
    watch_.clear();
    // The start strobe resets the card processor, which begins at the stub.
    card_.write(SoundCard::REG_CONTROL, clock | SoundCard::CONTROL_RUN | SoundCard::CONTROL_START);
    ++tunes_started_;
}

void SoundEngine::stop_sid_tune() {
    card_.write(SoundCard::REG_CONTROL, 0);
    for (u32 chip = 0; chip < (two_sids_ ? 2u : 1u); ++chip)
        for (u32 reg = 0; reg < SID_REGISTERS; ++reg) card_.sid_write(chip, reg, 0);
}

void SoundEngine::pause_sid(bool pause) {
    const u32 chips = two_sids_ ? 2 : 1;
    if (pause) {
        card_.write(SoundCard::REG_CONTROL, control_ & u8(~SoundCard::CONTROL_RUN));
        // Muted by the volume bits alone, so the filter's mode stays as the tune left it.
        for (u32 chip = 0; chip < chips; ++chip) {
            saved_volume_[chip] = card_.shadow(chip)[24];
            card_.sid_write(chip, 24, saved_volume_[chip] & u8(~VOLUME_BITS));
        }
    } else {
        for (u32 chip = 0; chip < chips; ++chip) card_.sid_write(chip, 24, saved_volume_[chip]);
        card_.write(SoundCard::REG_CONTROL, control_);
    }
}

bool SoundEngine::card_stopped(u16& address) {
    address = card_.cpu().PC;
    return card_.cpu().run_state == Cpu6502::STOPPED;
}

void SoundEngine::sid_registers(u32 chip, std::array<u8, SID_REGISTERS>& out) {
    const auto& shadow = card_.shadow(chip & 1);
    std::copy_n(shadow.begin(), SID_REGISTERS, out.begin());
}

void SoundEngine::render_sid(std::vector<u32>& out) {
    card_.catch_up();
    std::vector<float>& recorded = card_.recorded();
    static_assert(sizeof(float) == sizeof(u32));
    // The values' bit patterns, as they stand.
    const size_t at = out.size();
    out.resize(at + recorded.size());
    if (!recorded.empty()) std::memcpy(out.data() + at, recorded.data(), recorded.size() * sizeof(float));
    recorded.clear();
}

void SoundEngine::wave_ram_write(u32 offset, const u8* bytes, u32 length) {
    if (offset >= WaveChip::WAVE_RAM_SIZE || length == 0) return;
    std::memcpy(wave_.wave_ram() + offset, bytes, std::min(length, WaveChip::WAVE_RAM_SIZE - offset));
}

u64 SoundEngine::wave_step() const { return (8 * u64{wave_.enabled()} + 16) * SoundFw::RATE; }

bool SoundEngine::wave_resting() { return !full_path_ && wave_.idle() && wave_out_ == std::array<std::int16_t, 4>{}; }

void SoundEngine::wave_rest(u64 frames) { wave_phase_ = (wave_phase_ + frames * WaveChip::CLOCK_HZ) % wave_step(); }

void SoundEngine::set_full_path(bool on) {
    full_path_ = on;
    card_.set_full_path(on);
    firmware_.set_full_path(on);
}

void SoundEngine::wave_sample(std::array<std::int16_t, 4>& out) {
    // The chip steps at its own rate, about 26 kHz with every oscillator on.
    wave_phase_ += WaveChip::CLOCK_HZ;
    const u64 step = wave_step();
    if (!full_path_ && wave_.idle()) {
        // Its steps would change nothing and sum to silence.
        if (wave_phase_ >= step) {
            wave_phase_ %= step;
            wave_out_.fill(0);
        }
        out = wave_out_;
        return;
    }
    while (wave_phase_ >= step) {
        wave_phase_ -= step;
        wave_.step();
        for (u32 c = 0; c < WaveChip::CHANNELS; ++c) wave_sums_[c == 2 || c == 3 ? c : (c & 1)] += wave_.channel(c);
        ++wave_steps_;
    }
    if (wave_steps_) {
        for (u32 g = 0; g < wave_out_.size(); ++g) {
            wave_out_[g] = wave_level(wave_sums_[g], wave_steps_);
            wave_sums_[g] = 0;
        }
        wave_steps_ = 0;
    }
    out = wave_out_;
}

// ---- Time ----

void SoundEngine::sync_card(u64 tick) {
    card_.sync(tick);
    // The stub's play reports must never hold the card's interrupt line.
    if (card_.mailbox_status() & 2) card_.read(SoundCard::REG_FROM_CARD);
}

bool SoundEngine::run_to(u64 tick) {
    if (tick <= last_tick_) return false;
    last_tick_ = tick;
    if (tick < next_sample_tick_) {
        sync_card(tick);
        return false;
    }
    // In chunks up to the firmware's next event, the card caught up before each.
    const u64 target = CODEC.to_local(tick);
    while (samples_ < target) {
        const u64 end = std::min(target, samples_ + firmware_.samples_to_next_event());
        sync_card(CODEC.to_master(end));
        firmware_.run(end - samples_);
        samples_ = end;
    }
    next_sample_tick_ = CODEC.to_master(samples_ + 1);
    sync_card(tick);
    return true;
}

u32 SoundEngine::sample_phase() const {
    const u64 since = last_tick_ * CODEC.den - samples_ * CODEC.num;
    return static_cast<u32>(since * 1'000'000 / CODEC.num);
}

// ---- Output ----

void SoundEngine::set_output_rate(u32 hz) {
    host_rate_ = hz;
    std::vector<std::int16_t> dropped;
    firmware_.take_output(dropped);
    buffer_.clear();
    position_ = 0;
    fraction_ = 0;
}

u32 SoundEngine::read_samples(float* out, u32 frames) {
    firmware_.take_output(buffer_);
    if (host_rate_ == 0) {
        buffer_.clear();
        position_ = 0;
        fraction_ = 0;
        return 0;
    }
    const u64 rate = host_rate_;
    u64 have = buffer_.size() / 2;
    // A host that reads less than the firmware makes hears the newest second, not an ever later one.
    if (have > position_ + SoundFw::RATE) position_ = have - SoundFw::RATE;

    // The source frame and the weight's numerator, stepped without a division.
    u64 at = position_ + fraction_ / rate;
    u64 part = fraction_ % rate;
    if (!full_path_ && frames != 0 && at + 1 < have) {
        // Frame n reads source frames at + (part + n * RATE) / rate and the
        // one after, and is made while the second is held. Over a stretch
        // that holds one value (silence), every frame comes out as that value.
        const u64 room = (have - 1 - at) * rate - part;
        const u32 n = static_cast<u32>(std::min<u64>(frames, (room + SoundFw::RATE - 1) / SoundFw::RATE));
        const u64 last = at + (part + u64{n - 1} * SoundFw::RATE) / rate + 1;
        const std::int16_t* source = buffer_.data() + 2 * at;
        // A frame's two values as one word, so that the frames compare a few at a time.
        u32 first, differ = 0;
        std::memcpy(&first, source, sizeof first);
        for (u64 i = 1; i <= last - at; ++i) {
            u32 pair;
            std::memcpy(&pair, source + 2 * i, sizeof pair);
            differ |= pair ^ first;
        }
        if (differ == 0) {
            const float left = static_cast<float>(source[0]) / 32'768.0f;
            const float right = static_cast<float>(source[1]) / 32'768.0f;
            if (source[0] == source[1])
                std::fill_n(out, 2 * n, left);
            else
                for (u32 i = 0; i < n; ++i) {
                    out[2 * i] = left;
                    out[2 * i + 1] = right;
                }
            const u64 steps = part + u64{n} * SoundFw::RATE;
            position_ = at + steps / rate;
            fraction_ = steps % rate;
            compact(have);
            return n;
        }
    }
    u32 n = 0;
    for (; n < frames; ++n) {
        if (at + 1 >= have) break;
        const float w = static_cast<float>(part) / static_cast<float>(rate);
        for (u32 c = 0; c < 2; ++c) {
            const float a = buffer_[2 * at + c];
            const float b = buffer_[2 * at + 2 + c];
            out[2 * n + c] = (w * (b - a) + a) / 32'768.0f;
        }
        part += SoundFw::RATE;
        while (part >= rate) {
            part -= rate;
            ++at;
        }
    }
    position_ = at;
    fraction_ = part;
    compact(have);
    return n;
}

void SoundEngine::compact(u64 have) {
    if (position_ > COMPACT_FRAMES) {
        const u64 drop = std::min(position_, have);
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(2 * drop));
        position_ -= drop;
    }
}

}  // namespace qze::emu
