/*
 * Drives the emulated chip directly, with no bridge or bus around it. The tests share one order of
 * calls: a wake pulse, the wait until the chip is ready, a command packet, polling for the
 * acknowledge, then reading the reply. Time is moved by hand in master ticks, so limits can be
 * checked one tick either side. Most expected replies are built with the chip's own frame() and
 * crc16(), which have a test of their own against fixed bytes.
 */
#include "devices/Atecc608.h"

#include <gtest/gtest.h>

#include <vector>

namespace qze::emu {
namespace {

using Bytes = std::vector<u8>;

// The count of 7 includes itself and the two CRC bytes. The CRC covers the first five bytes and
// goes out low byte first: 0xCD24 becomes 0x24, 0xCD.
const Bytes RANDOM_COMMAND = {0x07, 0x1B, 0x00, 0x00, 0x00, 0x24, 0xCD};
const Bytes READ_LOCKS = {0x07, 0x02, 0x00, 0x15, 0x00, 0x17, 0x5D};
const Bytes WAKE_REPLY = {0x04, 0x11, 0x33, 0x43};

// Rounds up to whole ticks: 60 us is 17,181.8 ticks and becomes 17,182, so a wait is not a
// fraction short.
u64 us(u64 n) { return Atecc608::us_to_ticks(n); }

Bytes read_packet(Atecc608& chip, std::size_t n) {
    Bytes out;
    // Reading past the end of a reply yields 0xFF and no error, so a test may ask for one byte too
    // many to see where the reply stops.
    for (std::size_t i = 0; i < n; ++i) out.push_back(chip.read_byte());
    return out;
}

// A chip that has seen a long enough wake pulse and its wake-to-ready time.
void wake_up(Atecc608& chip) {
    chip.wake(us(80));
    chip.advance(us(1'500));
}

// Sends a command and waits for its execution as the bridge does: polls.
Bytes run_command(Atecc608& chip, const Bytes& packet, std::size_t reply) {
    // The chip must be awake when this is called. The polling loop below has no limit of its own,
    // so a chip that does not acknowledge again would hang the test.
    EXPECT_TRUE(chip.ack(false));
    chip.word_address(Atecc608::WORD_COMMAND, packet);
    while (!chip.ack(true)) chip.advance(us(1'000));
    return read_packet(chip, reply);
}

TEST(Atecc608, Crc16) {
    struct Case {
        Bytes data;
        u16 crc;
    };
    const Case cases[] = {
        {{0x07, 0x1B, 0x00, 0x00, 0x00}, 0xCD24},
        {{0x07, 0x02, 0x00, 0x15, 0x00}, 0x5D17},
        {{0x04, 0x11}, 0x4333},
        {{}, 0x0000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data.size());
        EXPECT_EQ(Atecc608::crc16(c.data), c.crc);
    }
    EXPECT_EQ(Atecc608::frame(Bytes{0x11}), WAKE_REPLY);
}

TEST(Atecc608, SplitmixGivesTheFirstOutputLeastSignificantFirst) {
    auto g = Atecc608::splitmix(1);
    u64 first = 0;
    for (int i = 0; i < 8; ++i) first |= u64{g()} << (8 * i);
    EXPECT_EQ(first, 0x910A2DEC89025CC1ull);
    auto copy = g;
    EXPECT_EQ(copy(), g()) << "a copy goes on from where the original stands";
}

TEST(Atecc608, WakePulseAndReadyTime) {
    struct Case {
        u64 pulse_us;
        bool awake;
    };
    // 59 and 60 us lie either side of the shortest pulse that counts; a shorter one leaves the
    // chip asleep even after the ready time.
    const Case cases[] = {{0, false}, {59, false}, {60, true}, {80, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pulse_us);
        Atecc608 chip(true, true);
        EXPECT_FALSE(chip.ack(true)) << "asleep after construction";
        chip.wake(us(c.pulse_us));
        EXPECT_EQ(chip.awake(), c.awake);
        chip.advance(us(1'500) - 1);
        EXPECT_FALSE(chip.ack(true)) << "not ready before tWHI";
        chip.advance(1);
        EXPECT_EQ(chip.ack(true), c.awake);
        if (c.awake) {
            EXPECT_EQ(read_packet(chip, 5), (Bytes{0x04, 0x11, 0x33, 0x43, 0xFF}));
        }
    }
    EXPECT_EQ(us(60), 17'182u);
    EXPECT_EQ(us(80), 22'910u);
}

TEST(Atecc608, UnlockedChipGivesThePattern) {
    for (bool forced : {false, true}) {
        SCOPED_TRACE(forced);
        // Two ways to the same pattern: the first round builds a chip with its configuration
        // unlocked, the second builds a locked one and overrides that through the fault switch.
        Atecc608 chip(forced, true);
        chip.faults().force_unlocked = forced;
        wake_up(chip);
        Bytes data;
        // Eight groups of four make the 32 data bytes; the count byte and two CRC bytes bring the
        // frame to 35, which is 0x23.
        for (int i = 0; i < 8; ++i) data.insert(data.end(), {0xFF, 0xFF, 0x00, 0x00});
        Bytes expected = Atecc608::frame(data);
        ASSERT_EQ(expected.size(), 35u);
        EXPECT_EQ(expected[0], 0x23);
        expected.push_back(0xFF);
        EXPECT_EQ(run_command(chip, RANDOM_COMMAND, 36), expected) << "0xFF past the end";
        EXPECT_EQ(chip.random_count(), 1);
    }
}

TEST(Atecc608, LockedChipDrawsFromItsGenerator) {
    u8 next = 0;
    // The counter is captured by reference, so it supplies the bytes 0 to 31 and also tells
    // afterwards how many were drawn.
    Atecc608 chip(true, true, [&] { return next++; });
    wake_up(chip);
    Bytes data(32);
    for (int i = 0; i < 32; ++i) data[i] = static_cast<u8>(i);
    EXPECT_EQ(run_command(chip, RANDOM_COMMAND, 35), Atecc608::frame(data));
    chip.faults().fixed_output = 0xA5;
    EXPECT_EQ(run_command(chip, RANDOM_COMMAND, 35), Atecc608::frame(Bytes(32, 0xA5)));
    EXPECT_EQ(next, 32) << "a fixed byte draws nothing";

    Atecc608 seeded(true, true);
    wake_up(seeded);
    auto g = Atecc608::splitmix(1);
    Bytes first(32);
    for (auto& b : first) b = g();
    EXPECT_EQ(run_command(seeded, RANDOM_COMMAND, 35), Atecc608::frame(first)) << "no generator: seed 1";
}

TEST(Atecc608, ExecutionTimesHoldOffTheAcknowledge) {
    struct Case {
        const Bytes* packet;
        u64 us_needed;
    };
    const Case cases[] = {{&RANDOM_COMMAND, 23'000}, {&READ_LOCKS, 5'000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.us_needed);
        Atecc608 chip(true, true);
        wake_up(chip);
        chip.word_address(Atecc608::WORD_COMMAND, *c.packet);
        EXPECT_EQ(chip.read_byte(), 0xFF) << "nothing to read while executing";
        // Stopping one tick short and then adding that tick pins the execution time exactly.
        chip.advance(us(c.us_needed) - 1);
        EXPECT_FALSE(chip.ack(true));
        chip.advance(1);
        EXPECT_TRUE(chip.ack(true));
        EXPECT_FALSE(chip.executing());
    }
}

TEST(Atecc608, LockBytes) {
    struct Case {
        bool config_locked, data_locked;
        u8 lock_value, lock_config;
    };
    // A locked zone reads 0x00, an unlocked one 0x55. The reply has the data lock ahead of the
    // configuration lock, the reverse of the constructor's arguments.
    const Case cases[] = {{true, true, 0x00, 0x00}, {false, true, 0x00, 0x55}, {true, false, 0x55, 0x00},
                          {false, false, 0x55, 0x55}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.config_locked << c.data_locked);
        Atecc608 chip(c.config_locked, c.data_locked);
        wake_up(chip);
        EXPECT_EQ(run_command(chip, READ_LOCKS, 7), Atecc608::frame(Bytes{0x00, 0x00, c.lock_value, c.lock_config}));
    }
}

TEST(Atecc608, BadPacketsAnswerAtOnce) {
    Bytes wrong_crc = RANDOM_COMMAND;
    // Flips the lowest bit of the CRC's low byte, 0x24 to 0x25, and leaves the command itself
    // intact.
    wrong_crc[5] ^= 1;
    Bytes wrong_count = RANDOM_COMMAND;
    wrong_count[0] = 8;
    struct Case {
        const char* name;
        Bytes packet;
        u8 status;
    };
    const Case cases[] = {
        {"wrong CRC", wrong_crc, 0xFF},
        {"wrong count", wrong_count, 0xFF},
        {"short", {0x04, 0x11, 0x33, 0x43}, 0xFF},
        {"empty", {}, 0xFF},
        {"other opcode", {0x07, 0x30, 0x00, 0x00, 0x00, 0x00, 0x00}, 0x0F},
        {"Random with mode 1", {0x07, 0x1B, 0x01, 0x00, 0x00, 0x00, 0x00}, 0x0F},
        {"Read of another word", {0x07, 0x02, 0x00, 0x14, 0x00, 0x00, 0x00}, 0x0F},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes packet = c.packet;
        // The last three rows carry zeros as a placeholder CRC. A valid one is filled in here so
        // that they are refused for their opcode or parameters, status 0x0F, and not for the CRC.
        if (packet.size() == 7 && packet[5] == 0 && packet[6] == 0) {
            u16 crc = Atecc608::crc16(Bytes(packet.begin(), packet.end() - 2));
            packet[5] = static_cast<u8>(crc);
            packet[6] = static_cast<u8>(crc >> 8);
        }
        Atecc608 chip(true, true);
        wake_up(chip);
        chip.word_address(Atecc608::WORD_COMMAND, packet);
        // No time has passed since the packet, so the error reply must be ready without any
        // execution time.
        EXPECT_TRUE(chip.ack(true));
        EXPECT_EQ(read_packet(chip, 4), Atecc608::frame(Bytes{c.status}));
        EXPECT_EQ(chip.random_count(), 0);
    }
}

TEST(Atecc608, WordAddresses) {
    Atecc608 chip(true, true);
    wake_up(chip);
    // Two bytes are taken first, so that a reply starting again at 0x04 proves the rewind.
    EXPECT_EQ(chip.read_byte(), 0x04);
    EXPECT_EQ(chip.read_byte(), 0x11);
    chip.word_address(Atecc608::WORD_RESET, {});
    EXPECT_EQ(read_packet(chip, 5), (Bytes{0x04, 0x11, 0x33, 0x43, 0xFF})) << "reset rewinds the reply";
    chip.word_address(7, {});
    EXPECT_TRUE(chip.awake()) << "unknown word addresses do nothing";
    for (u8 word : {Atecc608::WORD_SLEEP, Atecc608::WORD_IDLE}) {
        SCOPED_TRACE(int(word));
        // Needed in both rounds, since the word address sent in the first puts the chip to sleep.
        wake_up(chip);
        chip.word_address(word, {});
        EXPECT_FALSE(chip.awake());
        EXPECT_FALSE(chip.ack(false));
        EXPECT_EQ(chip.read_byte(), 0xFF);
    }
}

TEST(Atecc608, WatchdogPutsTheChipToSleep) {
    Atecc608 chip(true, true);
    chip.wake(us(80));
    // The 1.3 s run from the wake pulse, not from the moment the chip is ready, and a command
    // begun one tick before the end does not extend them.
    chip.advance(us(1'300'000) - 1);
    EXPECT_TRUE(chip.ack(true));
    chip.word_address(Atecc608::WORD_COMMAND, RANDOM_COMMAND);
    chip.advance(1);
    EXPECT_FALSE(chip.awake());
    EXPECT_FALSE(chip.executing()) << "the running command is lost";
    EXPECT_FALSE(chip.ack(true));
    EXPECT_EQ(chip.read_byte(), 0xFF);
    chip.wake(us(80));
    EXPECT_TRUE(chip.awake()) << "a new pulse wakes it again";
}

TEST(Atecc608, InjectedFaults) {
    Atecc608 chip(true, true, [] { return u8{0x5A}; });
    wake_up(chip);
    chip.faults().corrupt_replies = 1;
    Bytes reply = run_command(chip, RANDOM_COMMAND, 35);
    Bytes good = Atecc608::frame(Bytes(32, 0x5A));
    // Byte 0 is the count, so byte 5 is the fifth data byte: 0x5A turns into 0x1A.
    EXPECT_EQ(reply[5], good[5] ^ 0x40);
    reply[5] = good[5];
    EXPECT_EQ(reply, good) << "only bit 6 of byte 5 is inverted";
    EXPECT_EQ(run_command(chip, RANDOM_COMMAND, 35), good) << "one reply corrupted, the next clean";

    chip.faults().corrupt_replies = 5;
    EXPECT_EQ(run_command(chip, READ_LOCKS, 7), Atecc608::frame(Bytes{0, 0, 0, 0})) << "only Random replies";

    chip.faults().health_test_errors = 1;
    EXPECT_EQ(run_command(chip, RANDOM_COMMAND, 4), Atecc608::frame(Bytes{0x08}));
    // The two earlier Random commands and the one that failed its health test count; the Read does
    // not.
    EXPECT_EQ(chip.random_count(), 3);

    // The refusals are used up by reads and writes alike, one for each acknowledge asked for.
    chip.faults().refuse_acks = 2;
    EXPECT_FALSE(chip.ack(true));
    EXPECT_FALSE(chip.ack(false));
    EXPECT_TRUE(chip.ack(true));
}

}  // namespace
}  // namespace qze::emu
