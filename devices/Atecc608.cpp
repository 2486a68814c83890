/*
 * Models the chip as a small state machine driven by its owner's clock. A long enough wake() pulse
 * starts a session, word_address() delivers a command, and command() checks it and prepares
 * response_. Once advance() passes the execution time, finish_command() frames that into output_,
 * which read_byte() drains. The owner polls ack() to learn when the chip is ready, and must finish
 * within the watchdog period, which runs from the wake and is not extended by commands.
 */
#include "devices/Atecc608.h"

#include <utility>

namespace qze::emu {

Atecc608::Atecc608(bool config_locked, bool data_locked, Generator generator)
    : config_locked_(config_locked),
      data_locked_(data_locked),
      generator_(generator ? std::move(generator) : splitmix(1)) {}

Atecc608::Generator Atecc608::splitmix(u64 seed) {
    return [state = seed, output = u64{0}, used = 8]() mutable -> u8 {
        // The count starts at 8, so the first call makes a word; each word then serves eight
        // calls.
        if (used == 8) {
            u64 z = (state += 0x9E3779B97F4A7C15ull);
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            output = z ^ (z >> 31);
            used = 0;
        }
        return static_cast<u8>(output >> (8 * used++));
    };
}

u16 Atecc608::crc16(std::span<const u8> bytes) {
    u16 crc = 0;
    for (u8 b : bytes) {
        for (int bit = 0; bit < 8; ++bit) {
            bool in = (b >> bit) & 1;
            bool top = crc & 0x8000;
            crc = static_cast<u16>(crc << 1);
            if (in != top) crc ^= 0x8005;
        }
    }
    return crc;
}

std::vector<u8> Atecc608::frame(std::span<const u8> data) {
    std::vector<u8> packet;
    packet.reserve(data.size() + 3);
    // The count includes itself and the two CRC bytes, and the CRC covers the count. Status 0x11
    // is framed as 04 11 33 43, the CRC 0x4333 going low byte first.
    packet.push_back(static_cast<u8>(data.size() + 3));
    packet.insert(packet.end(), data.begin(), data.end());
    u16 crc = crc16(packet);
    packet.push_back(static_cast<u8>(crc));
    packet.push_back(static_cast<u8>(crc >> 8));
    return packet;
}

// A microsecond is 6300/22 ticks, about 286.4: 1 us rounds up to 287, while 22 us is exactly
// 6,300.
u64 Atecc608::us_to_ticks(u64 us) { return (us * 6'300'000'000ull + 21'999'999) / 22'000'000; }

void Atecc608::sleep() {
    awake_ = false;
    executing_ = false;
    output_.clear();
    read_position_ = 0;
}

void Atecc608::advance(u64 ticks) {
    now_ += ticks;
    // The watchdog is tested first, so a command due in the same step is lost with the session.
    if (awake_ && now_ >= watchdog_expiry_)
        sleep();
    else if (executing_ && now_ >= execution_end_)
        finish_command();
}

void Atecc608::finish_command() {
    executing_ = false;
    output_ = frame(response_);
    read_position_ = 0;
    if (response_.size() == RANDOM_BYTES && faults_.corrupt_replies > 0) {
        --faults_.corrupt_replies;
        // The flip comes after framing, so the CRC no longer matches and the reader can detect it.
        output_[5] ^= 0x40;
    }
}

void Atecc608::wake(u64 pulse_ticks) {
    if (awake_ || pulse_ticks < us_to_ticks(wake_low_us_)) return;
    awake_ = true;
    ready_time_ = now_ + us_to_ticks(wake_high_us_);
    watchdog_expiry_ = now_ + us_to_ticks(watchdog_us_);
    // Cleared so that a command cut off by an earlier sleep cannot hold back ack() in this
    // session.
    execution_end_ = 0;
    executing_ = false;
    const u8 status[] = {STATUS_AWAKE};
    output_ = frame(status);
    read_position_ = 0;
}

bool Atecc608::ack(bool) {
    if (executing_ && now_ >= execution_end_) finish_command();
    // Refusing while a command runs is how the owner sees that it has not finished. A refusal
    // fault is used up only by an ack that would otherwise succeed.
    if (!awake_ || now_ < ready_time_ || now_ < execution_end_) return false;
    if (faults_.refuse_acks > 0) {
        --faults_.refuse_acks;
        return false;
    }
    return true;
}

void Atecc608::word_address(u8 address, std::span<const u8> data) {
    switch (address) {
        case WORD_RESET: read_position_ = 0; break;
        case WORD_SLEEP:
        case WORD_IDLE: sleep(); break;
        case WORD_COMMAND: command(data); break;
        default: break;
    }
}

void Atecc608::command(std::span<const u8> packet) {
    auto status = [this](u8 code) {
        const u8 data[] = {code};
        output_ = frame(data);
        read_position_ = 0;
    };
    std::size_t n = packet.size();
    // The shortest packet is count, opcode, param1, two bytes of param2 and two of CRC. Testing
    // the length first keeps the indexing and n - 2 in range.
    if (n < 7 || packet[0] != n ||
        crc16(packet.first(n - 2)) != (packet[n - 2] | packet[n - 1] << 8)) {
        status(STATUS_COMMS_ERROR);
        return;
    }
    response_.clear();
    u8 opcode = packet[1];
    u8 param1 = packet[2];
    u16 param2 = static_cast<u16>(packet[3] | packet[4] << 8);
    u32 execution_us;
    if (opcode == OP_RANDOM && param1 == 0) {
        ++random_count_;
        execution_us = random_us_;
        if (faults_.health_test_errors > 0) {
            --faults_.health_test_errors;
            response_.push_back(STATUS_HEALTH_TEST_ERROR);
        } else {
            // Until the configuration is locked, Random repeats FF FF 00 00; this takes precedence
            // over fixed_output.
            bool pattern = !config_locked_ || faults_.force_unlocked;
            for (std::size_t i = 0; i < RANDOM_BYTES; ++i) {
                if (pattern)
                    response_.push_back((i & 2) ? 0x00 : 0xFF);
                else
                    response_.push_back(faults_.fixed_output >= 0 ? static_cast<u8>(faults_.fixed_output)
                                                                  : generator_());
            }
        }
    } else if (opcode == OP_READ && param1 == 0 && param2 == LOCK_WORD) {
        execution_us = read_us_;
        response_ = {0x00, 0x00, static_cast<u8>(data_locked_ ? 0x00 : 0x55),
                     static_cast<u8>(config_locked_ ? 0x00 : 0x55)};
    } else {
        // Errors are readable at once, with no execution time.
        status(STATUS_EXECUTION_ERROR);
        return;
    }
    execution_end_ = now_ + us_to_ticks(execution_us);
    executing_ = true;
    // Any earlier reply is dropped, so reads give 0xFF until the command finishes.
    output_.clear();
    read_position_ = 0;
}

u8 Atecc608::read_byte() { return read_position_ < output_.size() ? output_[read_position_++] : 0xFF; }

}  // namespace qze::emu
