// The ATECC608 secure element as the QZ-1 bridge uses it: a random-number
// source behind the chip's I2C protocol (wake, sleep and idle, watchdog,
// CRC-16 framed packets, Read of the lock bytes and Random). It keeps its own
// time in master ticks, which its owner advances.
#pragma once

#include <functional>
#include <span>
#include <vector>

#include "core/types.h"

namespace qze::emu {

class Atecc608 {
public:
    using Generator = std::function<u8()>;

    static constexpr u8 OP_READ = 0x02;
    static constexpr u8 OP_RANDOM = 0x1B;
    static constexpr u8 LOCK_WORD = 21;
    static constexpr u8 WORD_RESET = 0;
    static constexpr u8 WORD_SLEEP = 1;
    static constexpr u8 WORD_IDLE = 2;
    static constexpr u8 WORD_COMMAND = 3;
    static constexpr u8 STATUS_AWAKE = 0x11;
    static constexpr u8 STATUS_EXECUTION_ERROR = 0x0F;
    static constexpr u8 STATUS_COMMS_ERROR = 0xFF;
    static constexpr u8 STATUS_HEALTH_TEST_ERROR = 0x08;
    static constexpr std::size_t RANDOM_BYTES = 32;

    // Faults for tests of the chip's users; all off unless set.
    struct Faults {
        i32 corrupt_replies = 0;
        u32 refuse_acks = 0;
        i32 health_test_errors = 0;
        i32 fixed_output = -1;
        bool force_unlocked = false;
    };

    Atecc608(bool config_locked, bool data_locked, Generator generator = {});

    // SplitMix64, handed out a byte a call, least significant first; a copy
    // carries on from the same place.
    static Generator splitmix(u64 seed);
    // The chip family's CRC-16 (polynomial 0x8005, bits taken LSB first, no reflection).
    static u16 crc16(std::span<const u8> bytes);
    // Count, data and CRC.
    static std::vector<u8> frame(std::span<const u8> data);
    // Whole master ticks, rounded up.
    static u64 us_to_ticks(u64 us);

    void advance(u64 ticks);
    void wake(u64 pulse_ticks);
    bool ack(bool read);
    void word_address(u8 address, std::span<const u8> data);
    u8 read_byte();

    Faults& faults() { return faults_; }
    bool awake() const { return awake_; }
    bool executing() const { return executing_; }
    u64 now() const { return now_; }
    i32 random_count() const { return random_count_; }

private:
    void finish_command();
    void command(std::span<const u8> packet);
    void sleep();

    bool config_locked_;
    bool data_locked_;
    Generator generator_;
    u32 random_us_ = 23'000;
    u32 read_us_ = 5'000;
    u32 wake_low_us_ = 60;
    u32 wake_high_us_ = 1'500;
    u32 watchdog_us_ = 1'300'000;
    u64 now_ = 0;
    bool awake_ = false;
    u64 ready_time_ = 0;
    u64 watchdog_expiry_ = 0;
    u64 execution_end_ = 0;
    bool executing_ = false;
    std::vector<u8> response_;
    std::vector<u8> output_;
    u64 read_position_ = 0;
    i32 random_count_ = 0;
    Faults faults_;
};

}  // namespace qze::emu
