/*
 * Runs a calendar clock from emulated master ticks and presents it as BCD registers. A phase gains
 * eleven units per tick; each time it reaches the length of a second, the calendar steps once and
 * the alarms are compared with the new time. Register writes and advance() both watch the output
 * turn active and latch an edge that take_edge() hands over once. The owner asks ticks_to_edge()
 * how far to run before calling advance(). The day-number conversions serve start times, epoch
 * seconds and calendar shifts.
 */
#include "devices/Ds3231.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <utility>

namespace qze::emu {

namespace {

constexpr i64 SECONDS_PER_DAY = 86'400;

// C++ division truncates toward zero, so an inexact quotient of mixed signs is lowered by one: -1
// / 86,400 gives 0 and becomes -1, the day before the epoch.
i64 floor_div(i64 a, i64 b) {
    i64 q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

i64 floor_mod(i64 a, i64 b) { return a - floor_div(a, b) * b; }

// Out-of-range fields come from guest writes; they keep their units digit.
u8 to_bcd(i32 v) {
    // The tens digit wraps at 16 to stay in its nibble: a guest's 0xFF is held as 165 and reads
    // back as 0x05.
    auto u = static_cast<u32>(v);
    return static_cast<u8>(((u / 10) % 16) << 4 | u % 10);
}

i32 month_length(i32 month, i32 two_digit_year) {
    switch (month) {
        case 4:
        case 6:
        case 9:
        case 11: return 30;
        // Year 00 counts as leap in either century here, while the day-number conversions follow
        // the full Gregorian rule.
        case 2: return two_digit_year % 4 == 0 ? 29 : 28;
        default: return 31;
    }
}

struct Civil64 {
    i64 year;
    i32 month;
    i32 day;
};

// Counts in 400-year eras of 146,097 days from 1 March of year 0, so that a leap day falls last in
// its year. Day 0 gives era 4, year 369 of the era and day 306 of that year, which is 1 January
// 1970.
Civil64 civil_from_days(i64 days) {
    i64 z = days + 719'468;
    i64 era = floor_div(z, 146'097);
    i64 doe = z - era * 146'097;
    // Taking out the leap days first keeps the last day of a leap year from spilling into the next
    // one.
    i64 yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;
    i64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    i64 mp = (5 * doy + 2) / 153;
    auto d = static_cast<i32>(doy - (153 * mp + 2) / 5 + 1);
    auto m = static_cast<i32>(mp < 10 ? mp + 3 : mp - 9);
    // January and February end a March-based year, so they belong to the following calendar year.
    return {yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

}  // namespace

// The inverse of civil_from_days(). A day past the month's end runs on: 31 April gives the same
// number as 1 May.
i64 days_from_civil(i64 year, i64 month, i64 day) {
    year -= month <= 2 ? 1 : 0;
    i64 era = floor_div(year, 400);
    i64 yoe = year - era * 400;
    i64 doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    i64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146'097 + doe - 719'468;
}

CivilTime civil_from_seconds(i64 seconds) {
    i64 days = floor_div(seconds, SECONDS_PER_DAY);
    i64 rest = seconds - days * SECONDS_PER_DAY;
    Civil64 c = civil_from_days(days);
    // Weekdays count from Sunday as 1; day 0 was a Thursday, so (0 + 4) % 7 + 1 gives 5.
    return CivilTime{static_cast<i32>(c.year),
                     c.month,
                     c.day,
                     static_cast<i32>(rest / 3'600),
                     static_cast<i32>(rest / 60 % 60),
                     static_cast<i32>(rest % 60),
                     static_cast<i32>(floor_mod(days + 4, 7) + 1)};
}

HostTime host_local_time() {
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    std::time_t t = static_cast<std::time_t>(floor_div(ms, 1'000));
    std::tm tm{};
    // Without a usable local time the host's time is given in UTC.
    if (!localtime_r(&t, &tm)) return {civil_from_seconds(t), static_cast<u32>(floor_mod(ms, 1'000))};
    // A leap second can arrive as 60 and is held at 59; tm_wday starts at 0 for Sunday, the
    // clock's weekday at 1.
    return {CivilTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                      std::min(tm.tm_sec, 59), tm.tm_wday + 1},
            static_cast<u32>(floor_mod(ms, 1'000))};
}

std::shared_ptr<Ds3231> new_clock(const std::optional<CivilTime>& start) {
    if (start) return std::make_shared<Ds3231>(*start, false, 0);
    HostTime host = host_local_time();
    return std::make_shared<Ds3231>(host.time, false, host.ms);
}

Ds3231::Ds3231(const CivilTime& time, bool oscillator_stopped, u32 ms)
    : control_(CONTROL_INTCN | CONTROL_RS),
      status_(static_cast<u8>(STATUS_EN32KHZ | (oscillator_stopped ? STATUS_OSF : 0))) {
    set(time, ms);
}

void Ds3231::set(const CivilTime& time, u32 ms) {
    seconds_ = time.second;
    minutes_ = time.minute;
    hours_ = time.hour;
    day_ = time.weekday;
    date_ = time.day;
    month_ = time.month;
    year_ = static_cast<i32>(floor_mod(time.year, 100));
    century_ = time.year >= 2100;
    // The cap at 999 keeps the phase below a full second: 500 ms becomes 1,575,000,000 at the
    // nominal rate.
    phase_ = std::min<u64>(ms, 999) * second_length_ / 1'000;
    ++set_count_;
}

u8 Ds3231::read(u8 reg) const {
    switch (reg) {
        case 0x00: return to_bcd(seconds_);
        case 0x01: return to_bcd(minutes_);
        case 0x02:
            if (!twelve_hour_) return to_bcd(hours_);
            {
                // Hours are held as 0-23, so midnight and noon both show 12; 15 reads as 0x63.
                i32 h = hours_ % 12;
                return static_cast<u8>(0x40 | (hours_ >= 12 ? 0x20 : 0) | to_bcd(h == 0 ? 12 : h));
            }
        case 0x03: return static_cast<u8>(day_ & 7);
        case 0x04: return to_bcd(date_);
        case 0x05: return static_cast<u8>((century_ ? 0x80 : 0) | to_bcd(month_));
        case 0x06: return to_bcd(year_);
        case 0x0E:
            // CONV shows only for a conversion the guest asked for; the periodic ones raise BSY
            // alone.
            return static_cast<u8>(control_ |
                                   (conversion_requested_ && elapsed_ < conversion_end_ ? CONTROL_CONV : 0));
        case 0x0F: return static_cast<u8>(status_ | (elapsed_ < conversion_end_ ? STATUS_BSY : 0));
        case 0x10: return aging_;
        case 0x11: return 25;
        case 0x12: return 0;
        default: return reg >= 0x07 && reg <= 0x0D ? alarms_[reg - 0x07] : 0xFF;
    }
}

void Ds3231::write(u8 reg, u8 value) {
    bool was_active = output_active();
    switch (reg) {
        case 0x00:
            seconds_ = from_bcd(value & 0x7F);
            // Writing the seconds restarts the current second, so the next step is a whole second
            // away.
            phase_ = 0;
            break;
        case 0x01: minutes_ = from_bcd(value & 0x7F); break;
        case 0x02:
            twelve_hour_ = value & 0x40;
            hours_ = decode_hours(value);
            break;
        case 0x03: day_ = value & 7; break;
        // A month or date of 0 would count as the end of the one before, taking
        // the calendar (and every shift of it) back a year: it counts as 1.
        case 0x04: date_ = std::max(1, from_bcd(value & 0x3F)); break;
        case 0x05:
            month_ = std::max(1, from_bcd(value & 0x1F));
            century_ = value & 0x80;
            break;
        case 0x06: year_ = from_bcd(value); break;
        case 0x0E:
            // CONV is never stored, because read() derives it from the running conversion.
            control_ = value & 0xDF;
            if (value & CONTROL_CONV) {
                start_conversion();
                conversion_requested_ = true;
            }
            break;
        case 0x0F:
            // A1F, A2F and OSF can be cleared but not set from here: with 0x8B held, writing 0x0A
            // leaves 0x0A, so A1F and OSF drop and A2F stays.
            status_ = static_cast<u8>((((value & 0x83) | 0x74) & status_) | (value & STATUS_EN32KHZ));
            break;
        case 0x10: aging_ = value; break;
        default:
            if (reg >= 0x07 && reg <= 0x0D) alarms_[reg - 0x07] = value;
            break;
    }
    if (reg <= 0x06) ++set_count_;
    // A write can itself turn the output on, for instance by enabling an alarm whose flag is
    // already set.
    if (!was_active && output_active()) output_edge_ = true;
}

void Ds3231::start_conversion() { conversion_end_ = std::max(conversion_end_, elapsed_ + CONVERSION_TICKS); }

u64 Ds3231::square_divisor() const {
    static constexpr u64 DIVISORS[4] = {32'768, 32, 8, 4};
    return DIVISORS[(control_ & CONTROL_RS) >> 3];
}

bool Ds3231::output_active() const {
    if (control_ & CONTROL_INTCN)
        return ((control_ & CONTROL_A1IE) && (status_ & STATUS_A1F)) ||
               ((control_ & CONTROL_A2IE) && (status_ & STATUS_A2F));
    u64 divisor = square_divisor();
    // The square wave is active in the first half of each period. A long second times 32,768 can
    // exceed 64 bits, hence the wide product.
    u64 count = static_cast<u64>(static_cast<u128>(phase_) * 32'768 / second_length_);
    return count % divisor < divisor / 2;
}

u64 Ds3231::next_boundary() const {
    if ((control_ & CONTROL_INTCN) || !(control_ & CONTROL_RS)) return second_length_;
    // Rounded up so that the output has really turned active at the boundary: 1,024 Hz gives
    // 3,076,172, not 3,076,171.
    u64 period = static_cast<u64>((static_cast<u128>(second_length_) * square_divisor() + 32'767) / 32'768);
    return std::min(second_length_, (phase_ / period + 1) * period);
}

u64 Ds3231::ticks_to_edge() const {
    u64 boundary = next_boundary();
    // Rounded up to whole ticks; a nominal second from phase 0 takes 286,363,637.
    return boundary > phase_ ? (boundary - phase_ + 10) / 11 : 0;
}

bool Ds3231::take_edge() { return std::exchange(output_edge_, false); }

void Ds3231::advance(u64 ticks) {
    // Boundary and output state must be taken before the phase moves, or the crossing can't be
    // seen.
    u64 boundary = next_boundary();
    bool was_active = output_active();
    u64 before = phase_;
    elapsed_ += ticks;
    phase_ += 11 * ticks;
    bool square = !(control_ & CONTROL_INTCN);
    if (square && before < boundary && phase_ >= boundary) output_edge_ = true;
    // One second at a time even when a caller runs further than it should.
    while (phase_ >= second_length_) {
        // The excess carries over, so rounding up to whole ticks adds no drift.
        phase_ -= second_length_;
        tick_second();
        if (!square && !was_active && output_active()) output_edge_ = true;
        was_active = output_active();
    }
    if (elapsed_ >= conversion_end_) conversion_requested_ = false;
}

void Ds3231::tick_second() {
    // Guest writes may leave a field past its end; it rolls over all the same.
    if (++seconds_ >= 60) {
        seconds_ = 0;
        if (++minutes_ >= 60) {
            minutes_ = 0;
            if (++hours_ >= 24) {
                hours_ = 0;
                // The weekday runs apart from the date; 7 and a guest's 0 both go to 1.
                day_ = day_ < 7 ? day_ + 1 : 1;
                if (++date_ > month_length(month_, year_)) {
                    date_ = 1;
                    if (++month_ > 12) {
                        month_ = 1;
                        if (++year_ >= 100) {
                            year_ = 0;
                            century_ = !century_;
                        }
                    }
                }
            }
        }
    }
    if (++second_count_ % 64 == 0) start_conversion();
    check_alarms();
}

// Bit 7 of an alarm register makes its field match anything. Flags are only raised here and stay
// until the guest clears them.
void Ds3231::check_alarms() {
    auto matches = [](u8 reg, i32 value) { return (reg & 0x80) || from_bcd(reg & 0x7F) == value; };
    auto hour_matches = [](u8 reg, i32 value) { return (reg & 0x80) || decode_hours(reg) == value; };
    auto day_matches = [this](u8 reg) {
        if (reg & 0x80) return true;
        return (reg & 0x40) ? (reg & 0x0F) == day_ : from_bcd(reg & 0x3F) == date_;
    };
    const u8* a = alarms_;
    if (matches(a[0], seconds_) && matches(a[1], minutes_) && hour_matches(a[2], hours_) && day_matches(a[3]))
        status_ |= STATUS_A1F;
    // Alarm 2 has no seconds register, so it can match only at second 0.
    if (seconds_ == 0 && matches(a[4], minutes_) && hour_matches(a[5], hours_) && day_matches(a[6]))
        status_ |= STATUS_A2F;
}

i64 Ds3231::epoch_seconds() const {
    i64 year = year_ + 2000 + (century_ ? 100 : 0);
    return days_from_civil(year, month_, date_) * SECONDS_PER_DAY + i64{hours_} * 3'600 + i64{minutes_} * 60 +
           seconds_;
}

void Ds3231::shift_seconds(i64 delta) {
    i64 before = epoch_seconds();
    i64 after;
    // A shift that would overflow leaves the clock untouched.
    if (__builtin_add_overflow(before, delta, &after)) return;
    i64 days = floor_div(after, SECONDS_PER_DAY);
    i64 rest = after - days * SECONDS_PER_DAY;
    Civil64 c = civil_from_days(days);
    seconds_ = static_cast<i32>(rest % 60);
    minutes_ = static_cast<i32>(rest / 60 % 60);
    hours_ = static_cast<i32>(rest / 3'600);
    date_ = c.day;
    month_ = c.month;
    // Two digits and the century flag span 200 years, so 2250 becomes 2050 and 1999 becomes 2199.
    i64 in_cycle = floor_mod(c.year, 200);
    year_ = static_cast<i32>(in_cycle % 100);
    century_ = in_cycle >= 100;
    if (day_ >= 1 && day_ <= 7) {
        // The weekday moves by the days crossed instead of being worked out from the date, which
        // keeps the guest's own numbering.
        i64 crossed = days - floor_div(before, SECONDS_PER_DAY);
        day_ = static_cast<i32>(floor_mod(day_ - 1 + floor_mod(crossed, 7), 7) + 1);
    }
}

void Ds3231::power_cycle() {
    if (control_ & CONTROL_EOSC) status_ |= STATUS_OSF;
}

bool Ds3231::set_rate_offset(double ppm) {
    if (!std::isfinite(ppm)) return false;
    // The constant is the nominal second times a million: +100 ppm shortens it to 3,149,685,031.
    // An offset of -1,000,000 or below gives an infinite or negative length and is refused.
    double length = std::round(3.15e15 / (1'000'000.0 + ppm));
    // Beyond this the second no longer fits the clock's arithmetic.
    if (!(length >= 1.0 && length <= 1e15)) return false;
    auto new_length = static_cast<u64>(std::llround(length));
    // Keeps the same fraction of the second elapsed, so it must run before the old length is
    // replaced.
    phase_ = static_cast<u64>(static_cast<u128>(phase_) * new_length / second_length_);
    second_length_ = new_length;
    rate_offset_ = ppm;
    return true;
}

}  // namespace qze::emu
