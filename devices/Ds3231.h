// The DS3231 real-time clock as the north bridge sees it over I2C: a register
// file, a calendar run in master ticks, two alarms and the INT/SQW output.
// It is no bus device; its owner reads and writes registers and advances it.
#pragma once

#include <memory>
#include <optional>

#include "core/civil_time.h"
#include "core/types.h"

namespace qze::emu {

// Seconds since 1970-01-01 00:00:00 (either sign) to a proleptic Gregorian date.
CivilTime civil_from_seconds(i64 seconds);

// Days since 1970-01-01 of a proleptic Gregorian date.
i64 days_from_civil(i64 year, i64 month, i64 day);

// The host's wall clock in its local time zone, and the milliseconds into the second.
struct HostTime {
    CivilTime time;
    u32 ms = 0;
};
HostTime host_local_time();

class Ds3231 {
public:
    static constexpr u8 CONTROL_A1IE = 0x01;
    static constexpr u8 CONTROL_A2IE = 0x02;
    static constexpr u8 CONTROL_INTCN = 0x04;
    static constexpr u8 CONTROL_RS = 0x18;
    static constexpr u8 CONTROL_CONV = 0x20;
    static constexpr u8 CONTROL_EOSC = 0x80;
    static constexpr u8 STATUS_A1F = 0x01;
    static constexpr u8 STATUS_A2F = 0x02;
    static constexpr u8 STATUS_BSY = 0x04;
    static constexpr u8 STATUS_EN32KHZ = 0x08;
    static constexpr u8 STATUS_OSF = 0x80;
    // One second in 1/11 master ticks, so the second is a whole number.
    static constexpr u64 NOMINAL_SECOND = 3'150'000'000;
    // A temperature conversion takes 0.125 s.
    static constexpr u64 CONVERSION_TICKS = 35'795'455;

    Ds3231(const CivilTime& time, bool oscillator_stopped, u32 ms);

    static i32 from_bcd(u8 v) { return (v >> 4) * 10 + (v & 0x0F); }
    // Register 0x02's hour and the alarms' in either form, as 0-23.
    static i32 decode_hours(u8 v) {
        if (v & 0x40) return from_bcd(v & 0x1F) % 12 + ((v & 0x20) ? 12 : 0);
        return from_bcd(v & 0x3F);
    }

    u8 read(u8 reg) const;
    void write(u8 reg, u8 value);
    void set(const CivilTime& time, u32 ms);

    // Callers never advance past the next output edge.
    void advance(u64 ticks);
    u64 ticks_to_edge() const;
    bool take_edge();

    i64 epoch_seconds() const;
    void shift_seconds(i64 delta);
    // Off and on again on the battery: a stopped oscillator is remembered.
    void power_cycle();

    // Runs the crystal fast (positive) or slow by ppm; false for a rate it cannot take.
    bool set_rate_offset(double ppm);
    double rate_offset() const { return rate_offset_; }

    u64 second_length() const { return second_length_; }
    u64 phase() const { return phase_; }
    u64 elapsed() const { return elapsed_; }
    u32 set_count() const { return set_count_; }

private:
    void tick_second();
    void check_alarms();
    bool output_active() const;
    u64 next_boundary() const;
    u64 square_divisor() const;
    void start_conversion();

    i32 seconds_ = 0;
    i32 minutes_ = 0;
    i32 hours_ = 0;
    i32 day_ = 7;
    i32 date_ = 1;
    i32 month_ = 1;
    i32 year_ = 0;
    bool century_ = false;
    bool twelve_hour_ = false;
    u8 alarms_[7] = {};
    u8 control_ = 0;
    u8 status_ = 0;
    u8 aging_ = 0;
    bool conversion_requested_ = false;
    u64 second_length_ = NOMINAL_SECOND;
    double rate_offset_ = 0.0;
    u64 phase_ = 0;
    u64 elapsed_ = 0;
    u64 conversion_end_ = 0;
    u32 second_count_ = 0;
    bool output_edge_ = false;
    u32 set_count_ = 0;
};

// A new clock with its oscillator running: at the start time when one is
// given (millisecond 0), else at the host's local time now.
std::shared_ptr<Ds3231> new_clock(const std::optional<CivilTime>& start);

}  // namespace qze::emu
