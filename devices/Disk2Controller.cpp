/*
 * Simulates the controller lazily: the sequencer and the disk stand still until sync brings them
 * up to a given master tick. Sync converts that time into controller ticks, from the controller's
 * own clock when free running and from the processor's cycle count otherwise, and run plays the
 * difference one tick at a time on the selected drive. Access, insert, reset and the clock changes
 * sync before they alter anything, so time already passed is played with the old settings. The
 * tick count never runs backwards.
 */
#include "devices/Disk2Controller.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/decoder.h"
#include "core/files.h"
#include "core/text_scan.h"

namespace qze::emu {

namespace {

// Phase grows by 4 per tick, so 32 makes a bit cell of 8 ticks, or 4 processor cycles at 2 ticks
// each.
constexpr u32 DEFAULT_BIT_TIMING = 32;
// Ticks a long read stretch still runs one by one after the arithmetic skip.
constexpr u64 SKIP_ABOVE = 4096;
constexpr u64 SKIP_TAIL = 64;

// A PROM file larger than this is measured, not read.
constexpr u64 PROM_READ_LIMIT = 4096;

bool load_prom(const std::string& path, std::array<u8, Disk2Controller::PROM_BYTES>& out, std::string& error) {
    std::string bytes;
    FileRead r = read_bounded(path, PROM_READ_LIMIT, bytes);
    u64 size = bytes.size();
    // The oversized file's bytes are not used; its true size is fetched only so that the size
    // check below can report it.
    if (r == FileRead::TOO_LARGE) {
        std::error_code ec;
        size = std::filesystem::file_size(path, ec);
        if (ec) r = FileRead::CANNOT_OPEN;
    }
    if (r == FileRead::PATH_TOO_LONG) {
        error = file_read_error(r, path, "a Disk II PROM", 0);
        return false;
    }
    if (r == FileRead::NOT_A_FILE) {
        error = printable_path(path) + ": " + not_a_file_reason(path);
        return false;
    }
    if (r == FileRead::CANNOT_OPEN) {
        error = printable_path(path) + ": cannot read it";
        return false;
    }
    if (size != Disk2Controller::PROM_BYTES) {
        error = printable_path(path) + ": want a 256-byte Disk II PROM, got " + std::to_string(size) + " bytes";
        return false;
    }
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return true;
}

}  // namespace

u8 Disk2Card::peek(u32 offset) {
    if (offset < 16) return (offset & 1) ? 0xFF : controller_.data_register();
    return offset == 0x7F ? 0xC1 : 0xFF;
}

bool Disk2Controller::load_proms(const std::string& boot_path, const std::string& sequencer_path,
                                 std::string& error) {
    // Both files load into locals first, so a failure in either leaves the PROMs in use untouched.
    // An empty path skips its file and marks that PROM absent.
    std::array<u8, PROM_BYTES> boot{}, sequencer{};
    if (!boot_path.empty() && !load_prom(boot_path, boot, error)) return false;
    if (!sequencer_path.empty() && !load_prom(sequencer_path, sequencer, error)) return false;
    boot_prom_ = boot;
    sequencer_prom_ = sequencer;
    boot_present_ = !boot_path.empty();
    sequencer_present_ = !sequencer_path.empty();
    return true;
}

// Without a decoder this is the time already reached, which turns sync(now()) into a no-op.
u64 Disk2Controller::now() const { return decoder_ ? decoder_->tick_of(decoder_->counter()) : synced_to_; }

u64 Disk2Controller::cpu_cycle_at(u64 master_tick) const {
    if (!decoder_) return 0;
    const CpuTimeBase& time = decoder_->time_base();
    if (master_tick <= time.origin_tick) return time.origin_cycle;
    return time.origin_cycle + time.domain.to_local(master_tick - time.origin_tick);
}

// Both time bases count from the base values set at the last change of clock. On the processor's
// clock, a base of cycle 100 and tick 500 puts cycle 110 at tick 520.
u64 Disk2Controller::tick_at(u64 master_tick) const {
    if (free_running_) {
        if (master_tick <= base_master_) return base_tick_;
        return base_tick_ + clock_.to_local(master_tick - base_master_);
    }
    if (!decoder_) return base_tick_;
    u64 cycle = cpu_cycle_at(master_tick);
    return cycle <= base_cycle_ ? base_tick_ : base_tick_ + 2 * (cycle - base_cycle_);
}

void Disk2Controller::sync(u64 master_tick) {
    if (synced_to_ >= master_tick) return;
    const u64 target = std::max(tick_at(master_tick), tick_);
    if (spinning_) {
        if (motor_on_ || target < motor_off_tick_) {
            run(target - tick_);
        } else {
            // The motor's run-on ended inside this stretch: the disk turns only up to that tick,
            // and the rest passes with the sequencer at rest.
            if (motor_off_tick_ > tick_) run(motor_off_tick_ - tick_);
            spinning_ = false;
        }
    }
    tick_ = target;
    synced_to_ = master_tick;
}

void Disk2Controller::run(u64 ticks) {
    if (ticks == 0) return;
    Drive& drive = drives_[selected_];
    DiskImage* disk = drive.disk.get();
    const DiskTrack* track = disk ? disk->track_at(drive.quarter_track) : nullptr;
    if (track && track->bit_count == 0) track = nullptr;
    const u32 timing = disk && disk->bit_timing ? disk->bit_timing : DEFAULT_BIT_TIMING;
    u32 length = track ? track->bit_count : DiskImage::BLANK_TRACK_BITS;
    u32 position = drive.bit_position % length;
    u32 phase = phase_;

    // Only reading may be skipped, since a write must lay down every bit. Data register and
    // sequencer state are not computed for the skipped part; the 64 ticks left rebuild them from
    // the bits under the head. With 5000 ticks, phase 0 and timing 32, u is 19744: 617 bits are
    // jumped, and the tail adds the last 8 of 625.
    if (ticks > SKIP_ABOVE && !q7_) {
        const u64 u = 4 * ticks + phase - 4 * SKIP_TAIL;
        phase = static_cast<u32>(u % timing);
        position = static_cast<u32>((position + u / timing) % length);
        ticks = SKIP_TAIL;
    }

    const u8 protect_sense = (!disk || disk->write_protected) ? 0x80 : 0;
    u8 data = data_, state = state_;
    for (; ticks; --ticks) {
        bool pulse = false;
        // Phase moves in steps of 4, so it is at most 3 on just one tick of each cell, and a bit
        // gives at most one pulse.
        if (phase <= 3 && !q7_) {
            if (track && track->bit(position)) {
                pulse = true;
                zero_run_ = 0;
            } else {
                // The count saturates instead of wrapping to 0. From the fourth zero in a row,
                // about three cells in ten give a random pulse, which does not end the run; a
                // missing track reads as nothing but zeros.
                zero_run_ += zero_run_ != ~u32{0};
                if (zero_run_ >= 4) {
                    noise_ ^= noise_ << 13;
                    noise_ ^= noise_ >> 17;
                    noise_ ^= noise_ << 5;
                    pulse = noise_ % 10 < 3;
                }
            }
        }
        u8 g = 0;
        if (sequencer_present_) {
            // The PROM's address lines are not in state order: state bit 4 goes to address bit 5
            // and state bit 5 to address bit 0. State 0x30 with no pulse, both switches off and
            // data bit 7 clear gives 0x31.
            const u32 address = (state & 0xC0) | ((state >> 4) & 1) << 5 | (pulse ? 0 : 0x10) | q7_ << 3 |
                                q6_ << 2 | (data >> 7) << 1 | ((state >> 5) & 1);
            g = sequencer_prom_[address];
            if (!(g & 0x08)) {
                data = 0;
            } else {
                // The low four bits are the operation on the data register, where 8 and 12 leave
                // it alone; the high four become the next state.
                switch (g & 0x0F) {
                    case 9: data = static_cast<u8>(data << 1); break;
                    case 13: data = static_cast<u8>(data << 1 | 1); break;
                    case 10:
                    case 14: data = static_cast<u8>(data >> 1 | protect_sense); break;
                    case 11:
                    case 15: data = latch_; break;
                    default: break;
                }
            }
            state = g & 0xF0;
        }
        phase += 4;
        if (phase >= timing) {
            if (q7_) {
                // A one is stored where the sequencer's top output bit differs from the previous
                // cell's, so the disk holds transitions and not levels.
                const u8 level = g >> 7;
                // Without its PROM the sequencer drives nothing, so the disk keeps its bits.
                DiskTrack* written = sequencer_present_ && disk && !disk->write_protected
                                         ? &disk->track_for_write(drive.quarter_track)
                                         : nullptr;
                if (written && written->bit_count) {
                    // The write may just have created this track, with another length than the one
                    // the loop began with.
                    track = written;
                    length = written->bit_count;
                    position %= length;
                    const u8 mask = static_cast<u8>(0x80 >> (position & 7));
                    u8& byte = written->bits[position >> 3];
                    byte = level != last_level_ ? byte | mask : byte & ~mask;
                    disk->changed = true;
                    ++disk->write_count;
                }
                last_level_ = level;
            }
            // The remainder is carried over, so timings that are no multiple of 4 stay exact on
            // average; the modulo also tames a phase left by a slower disk.
            phase = (phase - timing) % timing;
            if (++position >= length) position = 0;
        }
    }
    data_ = data;
    state_ = state;
    phase_ = phase;
    drive.bit_position = position;
}

void Disk2Controller::step_head() {
    Drive& drive = drives_[selected_];
    const i32 p = static_cast<i32>(drive.quarter_track);
    i32 sum = 0, count = 0;
    for (i32 n = 0; n < 4; ++n) {
        if (!(phases_ >> n & 1)) continue;
        // Magnet n sits at quarter track 2n, repeating every 8, and the pull is the signed
        // distance to the nearest such place. Magnets more than 2 away have no effect. At quarter
        // track 2, magnets 1 and 2 pull by 0 and 2, and the average moves the head to 3.
        i32 pull = ((2 * n - p) % 8 + 8) % 8;
        if (pull >= 4) pull -= 8;
        if (std::abs(pull) <= 2) {
            sum += pull;
            ++count;
        }
    }
    if (count == 0) return;
    const i32 q = std::clamp(p + sum / count, 0, static_cast<i32>(DiskImage::QUARTER_TRACKS) - 1);
    if (q == p) return;
    auto bits_at = [&](i32 quarter) -> u64 {
        const DiskTrack* t = drive.disk ? drive.disk->track_at(static_cast<u32>(quarter)) : nullptr;
        return t && t->bit_count ? t->bit_count : DiskImage::BLANK_TRACK_BITS;
    };
    // Tracks may differ in length, so the position is scaled to keep the same angle on the disk.
    drive.bit_position = static_cast<u32>(drive.bit_position * bits_at(q) / bits_at(p));
    drive.quarter_track = static_cast<u32>(q);
}

u8 Disk2Controller::access(u32 offset, bool write, u8 value, bool side_effects) {
    offset &= 15;
    const bool odd = offset & 1;
    if (side_effects) {
        // Time up to the cycle before this one runs with the old switches, and the sync after the
        // switch runs this cycle with the new ones. The test for 0 keeps the counter from
        // wrapping.
        if (decoder_ && decoder_->counter() != 0) sync(decoder_->tick_of(decoder_->counter() - 1));
        if (write) latch_ = value;
        switch (offset >> 1) {
            case 0:
            case 1:
            case 2:
            case 3: {
                const u8 magnet = static_cast<u8>(1 << (offset >> 1));
                phases_ = odd ? phases_ | magnet : phases_ & ~magnet;
                if (spinning_) step_head();
                break;
            }
            case 4:
                if (odd) {
                    motor_on_ = true;
                    spinning_ = true;
                } else if (motor_on_) {
                    // A second "off" during the run-on does not get here, so it cannot prolong the
                    // spin.
                    motor_on_ = false;
                    motor_off_tick_ = tick_ + RUN_ON_TICKS;
                }
                break;
            case 5: selected_ = odd; break;
            case 6: q6_ = odd; break;
            default: q7_ = odd; break;
        }
        sync(now());
    }
    return odd ? 0xFF : data_;
}

void Disk2Controller::insert(u32 drive, std::shared_ptr<DiskImage> disk) {
    sync(now());
    Drive& d = drives_[drive & 1];
    d.disk = std::move(disk);
    d.bit_position = 0;
}

void Disk2Controller::set_free_running(bool on) {
    const u64 t = now();
    sync(t);
    if (free_running_ == on) return;
    free_running_ = on;
    // Rebasing at the current tick keeps the count continuous when the time source changes.
    base_master_ = t;
    base_cycle_ = cpu_cycle_at(t);
    base_tick_ = tick_;
}

void Disk2Controller::set_clock(const timebase::ClockDomain& clock) {
    const u64 t = now();
    sync(t);
    clock_ = clock;
    base_master_ = t;
    base_cycle_ = cpu_cycle_at(t);
    base_tick_ = tick_;
}

void Disk2Controller::reset() {
    sync(now());
    phases_ = 0;
    q6_ = false;
    q7_ = false;
    selected_ = 0;
    if (motor_on_) {
        motor_on_ = false;
        motor_off_tick_ = tick_ + RUN_ON_TICKS;
    }
}

Disk2Status Disk2Controller::state() {
    sync(now());
    Disk2Status s;
    s.motor_on = motor_on_;
    s.spinning = spinning_;
    s.selected_drive = static_cast<u8>(selected_);
    s.q6 = q6_;
    s.q7 = q7_;
    s.data_register = data_;
    s.phases = phases_;
    s.quarter_track1 = static_cast<u8>(drives_[0].quarter_track);
    s.quarter_track2 = static_cast<u8>(drives_[1].quarter_track);
    s.tick = tick_;
    return s;
}

}  // namespace qze::emu
