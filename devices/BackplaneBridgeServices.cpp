// The timed side of the QZ-1 bridge: the I2C bus to the real-time clock and
// the RNG chip as a queue of timed transactions, the random pool's fetch
// sequence, the millisecond time base with its divider, and the DMA mirror.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <initializer_list>
#include <span>
#include <utility>

#include "devices/BackplaneBridge.h"

namespace qze::emu {

namespace {

// 1 ms is 157,500/11 OSC cycles.
constexpr u64 MS_OSC_NUM = 157'500;
constexpr u64 MS_OSC_DEN = 11;
// The spans are in master ticks, about 286.36 to the microsecond: 80 us is 22,909.09, rounded up
// so that a wait is not cut short. Only the give-up limit is rounded down.
constexpr u64 WAKE_PULSE_TICKS = 22'910;        // 80 us
constexpr u64 WAKE_TRANSACTION_TICKS = 31'500;  // 110 us
constexpr u64 WAKE_DELAY_TICKS = 429'546;       // 1.5 ms
constexpr u64 POLL_TICKS = 286'364;             // 1 ms
constexpr u64 POLL_GIVE_UP_TICKS = 28'636'363;  // 100 ms
constexpr u8 CLOCK_STATUS = 0x0F;
constexpr u8 CLOCK_CONTROL = 0x0E;

constexpr u8 WAKE_REPLY[] = {0x04, 0x11, 0x33, 0x43};
constexpr u8 READ_LOCKS[] = {0x07, 0x02, 0x00, 0x15, 0x00, 0x17, 0x5D};
constexpr u8 RANDOM_COMMAND[] = {0x07, 0x1B, 0x00, 0x00, 0x00, 0x24, 0xCD};
// Carries an attempt's result across the sleep transaction, whose completion picks between retry,
// fault and plain end.
constexpr u8 OUTCOME_DONE = 0, OUTCOME_RETRY = 1, OUTCOME_GIVE_UP = 2;

u32 from_bcd(u8 v) { return static_cast<u32>(Ds3231::from_bcd(v)); }

void append(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void append(std::string& out, const char* format, ...) {
    char line[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    out += line;
}

// The words for the set bits of a status byte, high bit first.
std::string words(u8 value, std::initializer_list<std::pair<u8, const char*>> names) {
    std::string out;
    for (auto [bit, name] : names)
        if (value & bit) out += name;
    return out;
}

}  // namespace

// ---- time base ----

u64 BackplaneBridge::ms_edge_tick(u64 k) const {
    // Dividing last keeps the fraction of 14,318.18 cycles from building up: k = 1 gives 14,318
    // and k = 11 exactly 157,500. The added 1 puts the edge on the following OSC cycle.
    return osc_base_ + osc_ticks_ * (power_osc_ + k * MS_OSC_NUM / MS_OSC_DEN + 1);
}

// The first processor cycle boundary at or after a tick.
u64 BackplaneBridge::aligned_tick(u64 tick) const {
    // Without a time base the cycles have one fixed length from tick 0: at 80 ticks a cycle, tick
    // 161 moves to 240.
    if (!time_) return (tick + cpu_ticks_ - 1) / cpu_ticks_ * cpu_ticks_;
    const CpuTimeBase& base = *time_;
    if (tick <= base.origin_tick) return base.origin_tick;
    // The converted cycle is a first guess that may start before the tick; the loop below walks on
    // from it, and NEVER ends the walk.
    u64 cycle = base.origin_cycle + base.domain.to_local(tick - base.origin_tick);
    u64 at = base.tick_of(cycle);
    while (at < tick && at != NEVER) at = base.tick_of(++cycle);
    return at;
}

// The edge number must be cleared together with power_osc_, since ms_edge_tick() adds the two; an
// old number on the new origin would put the next edge far too late.
void BackplaneBridge::restart_time_base() {
    power_osc_ = osc_count_;
    ms_edges_ = 0;
    edge_tick_ = now_;
    ms_counter_ = 0;
    ms_latched_ = 0;
    fraction_latched_ = 0;
}

void BackplaneBridge::millisecond_edge() {
    // Moves first, because sync() loops on the edge after this one.
    ++ms_edges_;
    edge_tick_ = aligned_tick(ms_edge_tick(ms_edges_));
    ++ms_counter_;
    // With a divider of 5, each reload gives five edges to the next MSF; 0 raises none. An MSF
    // still set from the period before becomes an overrun.
    if (tbdiv_ != 0 && --countdown_ == 0) {
        countdown_ = tbdiv_;
        if (msf_) ovr_ = true;
        msf_ = true;
    }
    // A request still up with no byte read has gone a whole millisecond unserved, which is what
    // MLATE records.
    if (mire_ && !(mode_ & MODE_APPLE)) {
        if (mirror_up_) {
            // An edge in the middle of a transfer asks again at its end.
            if (mirror_index_ != 0)
                mirror_pending_ = true;
            else
                mlate_ = true;
        }
        mirror_up_ = true;
    }
}

u8 BackplaneBridge::dma_read8(bool last) {
    // Copied at the first byte, so an edge between bytes cannot mix two values: $00012345 goes out
    // as 45, 23, 01, 00. A longer transfer repeats the four.
    if (mirror_index_ == 0) mirror_copy_ = ms_counter_;
    u8 v = static_cast<u8>(mirror_copy_ >> (8 * (mirror_index_ & 3)));
    ++mirror_index_;
    if (last) {
        mirror_index_ = 0;
        mirror_up_ = mirror_pending_;
        mirror_pending_ = false;
    }
    return v;
}

u16 BackplaneBridge::mss() const {
    // A stamp set back from an early OSC count lies below zero; the difference still holds.
    auto since = static_cast<i64>(osc_count_ - second_stamp_);
    if (since <= 0) return 0;
    // The 10 undoes the rounding down in set_rtc(): 500 ms is 7,159,090 cycles, and (78,749,990 +
    // 10) / 157,500 is 500 again, not 499. The cap holds 999 while the next stamp is late.
    return static_cast<u16>(std::min<u64>(999, (11 * static_cast<u64>(since) + 10) / MS_OSC_NUM));
}

// ---- running ----

u64 BackplaneBridge::next_event() {
    // These are the sources sync() stops at. One added there but not here would be missing from
    // the predicted time.
    u64 t = std::min(now_ + clock_->ticks_to_edge(), ms_edge_tick(ms_edges_ + 1));
    if (!queue_.empty()) t = std::min(t, now_ + head_left_);
    if (wait_) t = std::min(t, now_ + wait_);
    return t;
}

// Advances in steps that end at the nearest event, so each is handled at its own tick however far
// off the target is.
void BackplaneBridge::sync(u64 target) {
    while (now_ < target) {
        u64 step = std::min(clock_->ticks_to_edge(), target - now_);
        if (!queue_.empty()) step = std::min(step, head_left_);
        u64 edge = ms_edge_tick(ms_edges_ + 1);
        step = std::min(step, edge > now_ ? edge - now_ : 0);
        if (wait_) step = std::min(step, wait_);
        // An edge already due gives a step of 0; the floor of one tick keeps the loop moving.
        step = std::max<u64>(step, 1);
        clock_->advance(step);
        now_ += step;
        osc_count_ = (now_ - osc_base_) / osc_ticks_;
        while (ms_edge_tick(ms_edges_ + 1) <= now_) millisecond_edge();
        // Runs before the second edge is taken, so that a read queued by that edge is not charged
        // for the step just finished.
        run_bus(step);
        if (clock_->take_edge()) {
            last_edge_ = osc_count_;
            I2cEvent e{I2C_READ_TIME};
            // Stamped at the edge, because the read completes later and MSS has to count from the
            // second itself.
            e.stamp = osc_count_;
            queue(e);
        }
    }
}

// The chip's time, the RNG's elapsed time, the wait timer and the queue head.
void BackplaneBridge::run_bus(u64 step) {
    if (rng_) rng_->advance(step);
    rng_elapsed_ += step;
    bool expired = false;
    if (wait_) {
        wait_ -= std::min(wait_, step);
        expired = wait_ == 0;
    }
    if (!queue_.empty()) {
        head_left_ -= std::min(head_left_, step);
        if (head_left_ == 0) {
            // The head is removed and the next one's time loaded before complete() runs, since
            // complete() may queue more and queue() loads head_left_ only into an empty queue.
            I2cEvent done = queue_.front();
            queue_.pop_front();
            if (!queue_.empty()) head_left_ = duration(queue_.front());
            complete(done);
        }
    }
    // Queued after the head has been charged, so the new transaction keeps its full length.
    if (expired) queue(wait_type_);
}

void BackplaneBridge::start_wait(u64 ticks, u8 type) {
    wait_ = ticks;
    wait_type_ = type;
}

u64 BackplaneBridge::duration(const I2cEvent& e) {
    // Indexed by event type, so its order must follow the type numbers; wake and reply get their
    // lengths separately.
    static constexpr u16 BITS[] = {132, 112, 39, 68, 0, 47, 83, 11, 0, 20, 12};
    if (e.type == I2C_WAKE) return WAKE_TRANSACTION_TICKS;
    // The poll has already read the count byte, so a count of 7 leaves six bytes of nine bits and
    // one bit more, 55. A count of 0 is kept from going negative.
    u64 bits = e.type == I2C_READ_REPLY ? (e.a1 ? 9u * e.a1 - 8 : 1) : BITS[e.type];
    // 400 kHz: 2.5 us a bit.
    return (bits * 6'300'000'000ull + 8'799'999) / 8'800'000;
}

// A waiting time read absorbs a second one and keeps its older stamp. Program requests are dropped
// at the limit, but the bridge's own events always enter: losing one would break the fetch chain
// and leave busy_ set.
void BackplaneBridge::queue(const I2cEvent& event) {
    if (event.type == I2C_READ_TIME &&
        std::any_of(queue_.begin(), queue_.end(), [](const I2cEvent& e) { return e.type == I2C_READ_TIME; }))
        return;
    bool from_program = event.type >= I2C_SET_TIME && event.type <= I2C_WRITE_REG;
    if (from_program && queue_.size() >= I2C_QUEUE_LIMIT) return;
    if (queue_.empty()) head_left_ = duration(event);
    queue_.push_back(event);
}

bool BackplaneBridge::rtc_busy() const {
    return std::any_of(queue_.begin(), queue_.end(), [](const I2cEvent& e) { return e.type <= I2C_WRITE_REG; });
}

bool BackplaneBridge::rtc_set_pending() const {
    return std::any_of(queue_.begin(), queue_.end(), [](const I2cEvent& e) { return e.type == I2C_SET_TIME; });
}

void BackplaneBridge::read_live_time() {
    for (u8 r = 0; r < 7; ++r) live_[r] = clock_->read(r);
}

// Each completion queues or times its successor, so a fetch is a chain: wake, wait, check,
// command, polls, reply, sleep. A new branch must lead to I2C_SLEEP or clear busy_ itself, or the
// fetch never ends.
void BackplaneBridge::complete(const I2cEvent& e) {
    switch (e.type) {
        case I2C_READ_TIME:
            read_live_time();
            status_shadow_ = clock_->read(CLOCK_STATUS);
            tick_ = true;
            second_stamp_ = e.stamp;
            sync_valid_ = true;
            break;
        case I2C_SET_TIME:
            for (u8 r = 0; r < 7; ++r) clock_->write(r, e.data[r]);
            // Clears the oscillator-stop flag and keeps the alarm flags.
            clock_->write(CLOCK_STATUS, static_cast<u8>((status_shadow_ & 0x08) | 0x03));
            // The copies are updated by hand, so the new time shows without waiting for the next
            // read.
            std::copy(std::begin(e.data), std::end(e.data), live_);
            status_shadow_ &= 0x7F;
            second_stamp_ = osc_count_;
            break;
        case I2C_WRITE_REG:
            clock_->write(e.a1, e.a2);
            // Reading back gives the program what the register holds after the write, and
            // refreshes the status shadow.
            [[fallthrough]];
        case I2C_READ_REG:
            rtc_data_ = clock_->read(e.a1);
            if (e.a1 == CLOCK_STATUS) status_shadow_ = rtc_data_;
            break;
        case I2C_WAKE:
            if (rng_) rng_->wake(WAKE_PULSE_TICKS);
            start_wait(WAKE_DELAY_TICKS, I2C_CHECK_WAKE);
            break;
        case I2C_CHECK_WAKE: {
            bool answered = chip_ack(true);
            bool match = answered;
            for (u8 expected : WAKE_REPLY)
                if (answered && rng_->read_byte() != expected) match = false;
            if (match) {
                if (probing_) chip_ = true;
                // The argument asks for the lock state first, only during the probe and while
                // locked_ is not set.
                queue(I2C_SEND_COMMAND, probing_ && !locked_);
            } else if (probing_ && try_ == 1 && !answered) {
                // Nothing on the bus: the machine has no RNG chip.
                chip_ = false;
                // No sleep transaction follows here to call end_fetch(), so the flags fall at
                // once. Silence on a later try counts as a failed attempt instead.
                busy_ = false;
                probing_ = false;
                rng_.reset();
            } else {
                attempt_failed();
            }
            break;
        }
        case I2C_SEND_COMMAND:
            if (!chip_ack(false)) {
                attempt_failed();
                break;
            }
            lock_check_ = e.a1;
            if (lock_check_)
                rng_->word_address(Atecc608::WORD_COMMAND, READ_LOCKS);
            else
                rng_->word_address(Atecc608::WORD_COMMAND, RANDOM_COMMAND);
            // The give-up limit runs from the command. It is tested only after an unanswered poll,
            // so a late answer is still taken.
            rng_elapsed_ = 0;
            first_poll_ = true;
            start_wait(POLL_TICKS, I2C_POLL);
            break;
        case I2C_POLL:
            first_poll_ = false;
            if (chip_ack(true)) {
                response_.assign(1, rng_->read_byte());
                queue(I2C_READ_REPLY, response_[0]);
            } else if (rng_elapsed_ > POLL_GIVE_UP_TICKS) {
                attempt_failed();
            } else {
                start_wait(POLL_TICKS, I2C_POLL);
            }
            break;
        case I2C_READ_REPLY: {
            for (u32 i = 1; i < e.a1; ++i) response_.push_back(rng_ ? rng_->read_byte() : u8{0xFF});
            // The count byte includes itself and two CRC bytes, low byte first. The length is
            // compared before the CRC, because a one-byte reply would make n - 2 wrap.
            std::size_t want = lock_check_ ? 7 : 3 + Atecc608::RANDOM_BYTES;
            std::size_t n = response_.size();
            bool good = n == want && response_[0] == want &&
                        Atecc608::crc16(std::span(response_).first(n - 2)) ==
                            (response_[n - 2] | response_[n - 1] << 8);
            if (!good) {
                attempt_failed();
            } else if (lock_check_) {
                locked_ = response_[4] != 0x55;
                if (locked_) {
                    queue(I2C_SEND_COMMAND, 0);
                } else {
                    // An unlocked chip ends the fetch without random bytes and without a fault.
                    outcome_ = OUTCOME_DONE;
                    queue(I2C_SLEEP);
                }
            } else {
                // Starts at 1 to pass over the count byte; bytes that no longer fit in the ring
                // are dropped.
                for (std::size_t i = 1; i <= Atecc608::RANDOM_BYTES && pool_count_ < POOL_SIZE; ++i)
                    pool_[(pool_head_ + pool_count_++) % POOL_SIZE] = response_[i];
                outcome_ = OUTCOME_DONE;
                queue(I2C_SLEEP);
            }
            break;
        }
        case I2C_SLEEP:
            if (chip_ack(false)) rng_->word_address(Atecc608::WORD_SLEEP, {});
            if (outcome_ == OUTCOME_RETRY) {
                queue(I2C_RETRY);
            } else {
                if (outcome_ == OUTCOME_GIVE_UP) fault_ = true;
                end_fetch();
            }
            break;
        case I2C_RETRY:
            // The retry event itself only takes up bus time before the new wake.
            queue(I2C_WAKE);
            break;
        default:
            break;
    }
}

void BackplaneBridge::start_fetch() {
    busy_ = true;
    try_ = 1;
    // Counts fetches, while failed_tries_ counts attempts.
    ++draws_;
    queue(I2C_WAKE);
}

void BackplaneBridge::attempt_failed() {
    ++failed_tries_;
    // Tries 1 and 2 lead to a retry and the third gives up. Both ways go through sleep first.
    if (try_ > 2) {
        outcome_ = OUTCOME_GIVE_UP;
    } else {
        ++try_;
        outcome_ = OUTCOME_RETRY;
    }
    queue(I2C_SLEEP);
}

void BackplaneBridge::end_fetch() {
    busy_ = false;
    probing_ = false;
}

void BackplaneBridge::first_power_on() {
    // Clears bits 4 to 2, which selects the DS3231's 1 Hz square wave.
    clock_->write(CLOCK_CONTROL, clock_->read(CLOCK_CONTROL) & 0xE3);
    // Drops an edge left from before, which sync() would otherwise take for a new second.
    clock_->take_edge();
    read_live_time();
    status_shadow_ = clock_->read(CLOCK_STATUS);
    std::copy(std::begin(live_), std::end(live_), std::begin(latched_));
    osc_count_ = 0;
    osc_base_ = now_;
    edge_tick_ = now_;
    sync_valid_ = false;
    second_stamp_ = 0;
    last_edge_ = 0;
    if (!rng_) return;
    probing_ = true;
    start_fetch();
    // The probe runs on the chip's time alone, so the pool is full at power-on.
    while (!queue_.empty() || wait_) {
        // The shorter of the two spans, so neither is overrun. run_bus() leaves now_ and the clock
        // chip alone, so the probe costs no machine time.
        u64 step = queue_.empty() ? wait_ : (wait_ ? std::min(wait_, head_left_) : head_left_);
        run_bus(step);
    }
}

void BackplaneBridge::set_rtc(const CivilTime& time, u32 ms) {
    // Brings osc_count_ up to date first, as the stamp below is reckoned from it.
    catch_up();
    clock_->set(time, ms);
    read_live_time();
    second_stamp_ = osc_count_ - std::min<u32>(ms, 999) * MS_OSC_NUM / MS_OSC_DEN;
    // The clock's next second edge moved with it.
    if (scheduler_) scheduler_->reschedule(*this);
}

// ---- status report ----

std::string BackplaneBridge::status_text() const {
    std::string out;
    const u8* t = live_;
    auto hours = static_cast<u32>(Ds3231::decode_hours(t[2]));
    // Bit 7 of the month register is the century and adds 100 years; bit 6 of the hours marks
    // 12-hour form.
    append(out, "time     %04u-%02u-%02u %02u:%02u:%02u  day %u%s\n",
           from_bcd(t[6]) + ((t[5] & 0x80) ? 100 : 0) + 2000, from_bcd(t[5] & 0x1F), from_bcd(t[4] & 0x3F), hours,
           from_bcd(t[1] & 0x7F), from_bcd(t[0] & 0x7F), t[3] & 7u, (t[2] & 0x40) ? "  (12 h)" : "");
    u8 rc = rtcctl();
    append(out, "RTCCTL   $%02X%s%s\n", rc,
           words(rc, {{RTC_TICK, " TICK"}, {RTC_ALARM, " ALARM"}, {RTC_LOST, " LOST"}, {RTC_BUSY, " BUSY"}}).c_str(),
           rtc_set_pending() ? " (SET)" : "");
    const Ds3231& c = *clock_;
    // The top two bits of register $12 are quarter degrees: $C0 / 64 * 25 prints as 75.
    append(out, "control  $%02X  status $%02X  aging $%02X  temperature %u.%02u C\n", c.read(0x0E), c.read(0x0F),
           c.read(0x10), c.read(0x11), c.read(0x12) / 64u * 25u);
    append(out, "alarm 1  $%02X $%02X $%02X $%02X  alarm 2  $%02X $%02X $%02X\n", c.read(0x07), c.read(0x08),
           c.read(0x09), c.read(0x0A), c.read(0x0B), c.read(0x0C), c.read(0x0D));
    append(out, "MS       %u ($%08X)  %u.%03u s\n", ms_counter_, ms_counter_, ms_counter_ / 1000, ms_counter_ % 1000);
    u8 tb = tbctl();
    append(out, "TBCTL    $%02X%s\n", tb,
           words(tb, {{TBCTL_MSF, " MSF"}, {TBCTL_OVR, " OVR"}, {TBCTL_MSIE, " MSIE"}, {TB_SYNC, " SYNC"}}).c_str());
    append(out, "TBDIV    %u%s\n", unsigned{tbdiv_}, tbdiv_ == 0 ? "  (no MSF)" : "");
    u8 mc = static_cast<u8>((mire_ ? 0x80 : 0) | (mlate_ ? 0x40 : 0));
    append(out, "MIRCTL   $%02X%s%s\n", mc, words(mc, {{0x80, " MIRE"}, {0x40, " MLATE"}}).c_str(),
           mirror_asks() ? " (request up)" : "");
    append(out, "MSS      %u%s\n", unsigned{mss()}, (tb & TB_SYNC) ? "" : "  (not in step with the DS3231)");
    u8 rs = rngst();
    append(out, "RNGST    $%02X%s\n", rs,
           words(rs, {{RNG_READY, " READY"},
                      {RNG_CHIP, " CHIP"},
                      {RNG_LOCKED, " LOCKED"},
                      {RNG_FAULT, " FAULT"},
                      {RNG_BUSY, " BUSY"}})
               .c_str());
    append(out, "pool     %zu bytes  draws %u, tries failed %u\n", std::size_t{pool_count_}, draws_, failed_tries_);
    return out;
}

}  // namespace qze::emu
