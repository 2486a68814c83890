/*
 * Checks a Disk II controller's switches, motor, head stepper, reading and writing against disks
 * built in memory. Most tests drive a Rig, which advances a master clock by 140 units a tick and
 * calls sync, so time passes there just when a test asks for it. A sequencer program computed here
 * takes the PROM's place, and the helpers that read nibbles and write bits rely on its timing.
 * Later tests put the controller behind a decoder, a processor or the Apple II I/O page and check
 * that its tick count follows their cycles.
 */
#include "devices/Disk2Controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/cpu6502.h"
#include "core/decoder.h"
#include "core/memory.h"
#include "tests/devices/bridge_machine.h"
#include "tests/support/disk_fixtures.h"

namespace qze::emu {
namespace {

// Soft switch offsets.
constexpr u32 MOTOR_OFF = 8, MOTOR_ON = 9, DRIVE2 = 0xB, Q6_OFF = 0xC, Q6_ON = 0xD, Q7_OFF = 0xE, Q7_ON = 0xF;
// Each stepper phase has two neighbouring offsets, even for off and odd for on: phase 3 is
// switched by 6 and 7.
u32 phase_on(u32 n) { return 2 * n + 1; }
u32 phase_off(u32 n) { return 2 * n; }

// A stand-in sequencer with the controller's address and output layout. The
// state's high nibble holds a count of ticks since the bit cell began (bits
// 4-6) and a flag (bit 7): in read mode "a new nibble began while the last
// is still shown", in write mode the level on the write head.
std::vector<u8> standin_sequencer() {
    enum : u8 { CLR = 0x0, NOP = 0x8, SL0 = 0x9, SR = 0xA, LD = 0xB, SL1 = 0xD };
    std::vector<u8> prom(256);
    for (u32 a = 0; a < 256; ++a) {
        const u32 flag = a >> 7 & 1;
        // The count's bits are scattered over the address: bit 2 comes from address bit 6, bit 1
        // from address bit 0 and bit 0 from address bit 5. Address 0x41 thus has count 6.
        const u32 count = (a >> 6 & 1) << 2 | (a & 1) << 1 | (a >> 5 & 1);
        const bool pulse = !(a >> 4 & 1), q7 = a >> 3 & 1, q6 = a >> 2 & 1, qa = a >> 1 & 1;
        u32 next_flag = 0, next_count = 0;
        u8 command = NOP;
        if (q7) {
            // Write mode: the count runs freely from 0 to 7, the latch is loaded at 0, and its top
            // bit decides at 7 whether the level flips. No shift is issued, so just bit 7 of a
            // loaded byte reaches the disk.
            next_flag = flag;
            next_count = (count + 1) & 7;
            if (count == 0) command = LD;
            if (count == 7) next_flag = flag ^ qa;  // a 1 bit turns the flux
        } else if (q6) {
            command = SR;
        } else if (flag) {
            // The finished nibble stays shown until late in the next cell,
            // long enough for a seven-cycle polling loop to see it.
            command = count == 6 ? CLR : count == 7 ? SL1 : NOP;
            // Counts 1 to 5 hold the nibble, 6 clears the register and 7 shifts in the 1 whose
            // pulse raised the flag seven ticks earlier. Without that late shift the new nibble
            // would lose its first bit.
            next_flag = count < 7;
            next_count = (count + 1) & 7;
        } else if (pulse) {
            // A pulse adds a 1 while the register's top bit is clear. With the top bit set it
            // belongs to the next nibble, so it just raises the flag. Either way the count
            // restarts at 1, in step with the flux.
            command = qa ? NOP : SL1;
            next_flag = qa;
            next_count = 1;
        } else {
            // A cell that reaches count 0 without a pulse adds a 0, unless a finished nibble is
            // showing. Zeros after a nibble are dropped, which is how sync nibbles with extra zero
            // bits bring the reader into step.
            if (count == 0 && !qa) command = SL0;
            next_count = (count + 1) & 7;
        }
        prom[a] = static_cast<u8>(next_flag << 7 | next_count << 4 | command);
    }
    return prom;
}

std::shared_ptr<DiskImage> sector_disk(u32 seed) {
    return DiskImage::from_sectors(test::patterned_sectors(seed), DiskImage::ORDER_DOS);
}

// A free-running controller driven tick by tick, without a decoder.
struct Rig {
    test::TempFolder folder;
    Disk2Controller c;
    u64 master = 0;

    // EXPECT is used because a gtest ASSERT returns from its function, which a constructor does
    // not allow. With sequencer false the controller runs without a sequencer PROM.
    explicit Rig(bool sequencer = true) {
        std::string error;
        const auto path = (folder / "seq.rom").string();
        test::write_bytes(path, standin_sequencer());
        EXPECT_TRUE(c.load_proms("", sequencer ? path : "", error)) << error;
    }
    void ticks(u64 n) {
        master += n * 140;
        c.sync(master);
    }
    u8 on(u32 offset) { return c.access(offset, false, 0, true); }
    // A sector disk in drive 1, turning.
    std::shared_ptr<DiskImage> spin(u32 seed) {
        auto disk = sector_disk(seed);
        c.insert(0, disk);
        on(MOTOR_ON);
        return disk;
    }
    // Collects a nibble each time bit 7 of the data register rises, one tick at a time. The
    // sequencer clears the register between nibbles, so equal neighbours count twice; a nibble
    // already showing at the call does not count. The loop ends only when enough nibbles arrive,
    // so a disk must be turning.
    std::vector<u8> nibbles(size_t count) {
        std::vector<u8> seen;
        u8 before = c.data_register();
        while (seen.size() < count) {
            ticks(1);
            u8 now = c.data_register();
            if ((now & 0x80) && !(before & 0x80)) seen.push_back(now);
            before = now;
        }
        return seen;
    }
};

TEST(Disk2Controller, ReadsTheNibblesOfATrackBitByBit) {
    Rig r;
    auto disk = r.spin(1);
    // A turn holds 16 lead-in syncs and 16 sectors of 386 nibbles, 6192 in all, so 7000 also
    // crosses the point where the track's end meets its start.
    const size_t count = 7000;  // more than one turn of the disk
    const std::vector<u8> read = r.nibbles(count);
    EXPECT_EQ(read, test::track_nibbles(disk->tracks[0], 0, count));
    std::set<u32> sectors;
    // Finds address marks and decodes the sector number at nibbles 7 and 8, after volume and
    // track. A value is split over two nibbles: AA and AF give ((AA << 1) | 1) & AF = 5.
    for (size_t i = 0; i + 8 < read.size(); ++i)
        if (read[i] == 0xD5 && read[i + 1] == 0xAA && read[i + 2] == 0x96)
            sectors.insert(((read[i + 7] << 1) | 1) & read[i + 8]);
    EXPECT_EQ(sectors.size(), 16u);
}

TEST(Disk2Controller, HeadStepper) {
    struct Case {
        const char* what;
        std::vector<u32> switches;
        u32 quarter_track;
    };
    // Phase n holds the head at quarter tracks 2n, 2n + 8 and so on, and two neighbouring phases
    // hold it between them. In the fifth case the head passes 2, 3, 4, 5, 6, 7 and ends at 8; in
    // the last it passes 2, 3, 4, 3 and ends at 2.
    const Case cases[] = {
        {"phase 1 pulls to 2", {phase_on(1)}, 2},
        {"phases 0 and 1 hold it between", {phase_on(0), phase_on(1)}, 1},
        {"phase 2 is too far to pull", {phase_on(2)}, 0},
        {"phase 3 would pull below 0", {phase_on(3)}, 0},
        {"one whole track out",
         {phase_on(1), phase_on(2), phase_off(1), phase_on(3), phase_off(2), phase_on(0), phase_off(3)},
         8},
        {"and back in", {phase_on(1), phase_on(2), phase_off(1), phase_on(1), phase_off(2)}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r;
        r.on(MOTOR_ON);
        for (u32 s : c.switches) r.on(s);
        EXPECT_EQ(r.c.state().quarter_track1, c.quarter_track);
    }

    Rig r;
    r.on(phase_on(1));
    EXPECT_EQ(r.c.state().quarter_track1, 0) << "the head stays while the motor is still";
    r.on(phase_off(1));
    r.on(MOTOR_ON);
    r.on(phase_on(0));
    u32 highest = 0;
    // Switching the next phase on and the previous one off moves the head up two quarter tracks,
    // so 399 steps go far past the last. The highest position is kept, so it does not matter where
    // the turning phases leave the head at the end.
    for (u32 k = 1; k < 400; ++k) {
        r.on(phase_on(k % 4));
        r.on(phase_off((k - 1) % 4));
        highest = std::max<u32>(highest, r.c.state().quarter_track1);
    }
    EXPECT_EQ(highest, 159u) << "the last quarter track stops it";
    EXPECT_EQ(r.c.state().quarter_track2, 0) << "the other drive's head stays";
}

TEST(Disk2Controller, StepperScalesTheBitPosition) {
    Rig r;
    r.spin(2);
    r.ticks(8 * 20000);
    const u64 before = r.c.bit_position(0);
    r.on(phase_on(1));  // onto quarter track 2, where nothing is mapped
    // The head keeps its relative place on the turn, not its bit number, when track lengths
    // differ. Multiplying first matters: in integers the quotient of the two lengths alone is 1.
    EXPECT_EQ(r.c.bit_position(0), before * DiskImage::BLANK_TRACK_BITS / DiskImage::SECTOR_TRACK_BITS);
}

TEST(Disk2Controller, EvenOffsetsReadTheDataRegisterAndPeeksChangeNothing) {
    Rig r;
    r.spin(3);
    r.nibbles(3);
    const u8 data = r.c.data_register();
    ASSERT_TRUE(data & 0x80);
    for (u32 offset = 0; offset < 32; ++offset) {
        SCOPED_TRACE(offset);
        // In each pair of switches the odd one comes last, so if these peeks acted, the phases,
        // drive 2, Q6 and Q7 would be left on for the checks below to see.
        EXPECT_EQ(r.c.access(offset, false, 0, false), (offset & 1) ? 0xFF : data);
    }
    const Disk2Status s = r.c.state();
    EXPECT_EQ(s.phases, 0);
    EXPECT_EQ(s.selected_drive, 0);
    EXPECT_EQ(s.q6 | s.q7, 0);
    EXPECT_EQ(s.motor_on, 1);
    EXPECT_EQ(r.on(Q6_OFF), data) << "a side-effect read at an even address";
    EXPECT_EQ(r.on(Q7_OFF), data);
    EXPECT_EQ(r.on(DRIVE2), 0xFF);
    EXPECT_EQ(r.c.state().selected_drive, 1);
}

TEST(Disk2Controller, MotorRunsOnForOneSecondOfTicks) {
    Rig r;
    r.spin(4);
    r.ticks(1000);
    r.on(MOTOR_OFF);
    Disk2Status s = r.c.state();
    EXPECT_EQ(s.motor_on, 0);
    EXPECT_EQ(s.spinning, 1);
    // Stops 200 ticks short of the end, then steps singly: 190 steps leave 10, so the disk must
    // still turn before the last ticks(10) and stand still after it.
    r.ticks(Disk2Controller::RUN_ON_TICKS - 200);
    std::set<u8> values;
    for (int k = 0; k < 190; ++k) {
        r.ticks(1);
        values.insert(r.c.data_register());
    }
    EXPECT_GT(values.size(), 3u) << "still reading during the run-on";
    EXPECT_EQ(r.c.state().spinning, 1);
    r.ticks(10);
    EXPECT_EQ(r.c.state().spinning, 0);
    const u8 stopped = r.c.data_register();
    const u32 position = r.c.bit_position(0);
    r.ticks(100000);
    EXPECT_EQ(r.c.data_register(), stopped);
    EXPECT_EQ(r.c.bit_position(0), position);
    EXPECT_EQ(r.c.state().tick, 1000 + Disk2Controller::RUN_ON_TICKS + 100000);

    r.on(MOTOR_ON);
    r.ticks(500);
    r.on(MOTOR_OFF);
    r.ticks(1000);
    r.on(MOTOR_ON);  // back on during the run-on: it keeps turning
    r.ticks(2 * Disk2Controller::RUN_ON_TICKS);
    EXPECT_EQ(r.c.state().spinning, 1);
}

TEST(Disk2Controller, LongReadingStretchesSkipToTheSamePlace) {
    Rig stepped, skipped;
    for (Rig* r : {&stepped, &skipped}) {
        r->spin(5);
        // Three ticks put both rigs inside an eight-tick bit cell, not at its edge. One then takes
        // 123 steps of 1000 and the other a single step of 123000, and both must reach the same
        // bit.
        r->ticks(3);
    }
    for (int k = 0; k < 123; ++k) stepped.ticks(1000);
    skipped.ticks(123000);
    EXPECT_EQ(stepped.c.bit_position(0), skipped.c.bit_position(0));
    stepped.ticks(777);
    skipped.ticks(777);
    EXPECT_EQ(stepped.c.bit_position(0), skipped.c.bit_position(0));
}

TEST(Disk2Controller, WriteProtectSense) {
    auto writable = sector_disk(6);
    auto locked = sector_disk(6);
    locked->write_protected = true;
    struct Case {
        const char* what;
        std::shared_ptr<DiskImage> disk;
        u8 bit7;
    };
    const Case cases[] = {{"writable", writable, 0x00}, {"protected", locked, 0x80}, {"no disk", nullptr, 0x80}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r;
        r.c.insert(0, c.disk);
        r.on(MOTOR_ON);
        r.on(Q6_ON);
        r.ticks(2);
        EXPECT_EQ(r.c.data_register() & 0x80, c.bit7);
    }
}

// Writes one bit per 8-tick cell through the stand-in's latch, and one cell
// more: the stand-in turns the flux up to seven ticks after it loads a bit.
std::vector<u8> write_bits(Rig& r, size_t count, u32 seed) {
    std::mt19937 random(seed);
    std::vector<u8> bits(count);
    r.on(Q6_ON);
    r.on(Q7_ON);
    for (u8& b : bits) {
        b = random() & 1;
        r.c.access(Q6_ON, true, b ? 0x80 : 0x00, true);
        r.ticks(8);
    }
    r.c.access(Q6_ON, true, 0, true);
    r.ticks(8);
    r.on(Q7_OFF);
    r.on(Q6_OFF);
    return bits;
}

// Tries every start and wraps at the track's end, because the caller does not know at which bit
// the head began to write.
bool track_holds(const DiskTrack& track, const std::vector<u8>& bits) {
    for (u32 start = 0; start < track.bit_count; ++start) {
        size_t k = 0;
        while (k < bits.size() && track.bit((start + k) % track.bit_count) == bits[k]) ++k;
        if (k == bits.size()) return true;
    }
    return false;
}

TEST(Disk2Controller, WritesFluxTransitionsAsOneBits) {
    Rig r;
    auto disk = r.spin(7);
    r.ticks(8 * 1000);
    const std::vector<u8> bits = write_bits(r, 300, 1);
    EXPECT_TRUE(disk->changed);
    // 300 bits and the extra cell make 301; the second round adds 200 and one, which gives 502.
    EXPECT_EQ(disk->write_count, 301u);
    EXPECT_TRUE(track_holds(disk->tracks[0], bits));
    EXPECT_EQ(disk->tracks.size(), 35u);

    r.on(phase_on(1));  // quarter track 2 has no track yet
    const std::vector<u8> more = write_bits(r, 200, 2);
    ASSERT_EQ(disk->tracks.size(), 36u);
    EXPECT_EQ(disk->tmap[2], 35);
    EXPECT_EQ(disk->tmap[1], 0);
    EXPECT_EQ(disk->tmap[3], 1);
    EXPECT_EQ(disk->tracks[35].bit_count, DiskImage::BLANK_TRACK_BITS);
    EXPECT_TRUE(track_holds(disk->tracks[35], more));
    EXPECT_EQ(disk->write_count, 502u);
}

TEST(Disk2Controller, WritesNothingToAProtectedDiskOrWithoutItsSequencer) {
    for (bool sequencer : {true, false}) {
        SCOPED_TRACE(sequencer);
        Rig r(sequencer);
        auto disk = sector_disk(8);
        // Each pass has a single reason to refuse: first a protected disk with a sequencer, then a
        // writable disk without one.
        disk->write_protected = sequencer;
        const std::vector<u8> before = disk->tracks[0].bits;
        r.c.insert(0, disk);
        r.on(MOTOR_ON);
        write_bits(r, 300, 3);
        EXPECT_FALSE(disk->changed);
        EXPECT_EQ(disk->write_count, 0u);
        EXPECT_EQ(disk->tracks[0].bits, before);
        EXPECT_EQ(disk->tracks.size(), 35u);
        if (!sequencer) {
            r.ticks(10000);
            EXPECT_EQ(r.c.state().data_register, 0) << "without its sequencer it reads nothing";
        }
    }
}

TEST(Disk2Controller, ZeroBitsReadAsRandomPulsesAfterThree) {
    Rig r;
    auto disk = std::make_shared<DiskImage>();
    disk->tracks.push_back(DiskTrack{std::vector<u8>(6400, 0), 51200});
    disk->tmap[0] = 0;
    r.c.insert(0, disk);
    r.on(MOTOR_ON);
    r.ticks(24);  // three zero bit cells
    EXPECT_EQ(r.c.data_register(), 0);
    std::set<u8> values;
    // With no 1 bit on the track, nibbles() can finish only through the random pulses; the spread
    // of values shows that they vary.
    for (u8 n : r.nibbles(200)) values.insert(n);
    EXPECT_GT(values.size(), 10u);
}

TEST(Disk2Controller, ResetStopsTheMotorWithItsRunOnAndKeepsTheHead) {
    Rig r;
    r.c.insert(1, sector_disk(9));
    r.on(MOTOR_ON);
    r.on(DRIVE2);
    // The motor must already be on, or the head would stay at 0 and could not show that reset
    // keeps its place.
    r.on(phase_on(1));
    r.on(Q6_ON);
    r.on(Q7_ON);
    r.c.reset();
    Disk2Status s = r.c.state();
    EXPECT_EQ(s.motor_on, 0);
    EXPECT_EQ(s.spinning, 1);
    EXPECT_EQ(s.phases, 0);
    EXPECT_EQ(s.q6 | s.q7, 0);
    EXPECT_EQ(s.selected_drive, 0);
    EXPECT_EQ(s.quarter_track2, 2);
    r.c.insert(1, nullptr);
    EXPECT_EQ(r.c.state().quarter_track2, 2) << "a disk change leaves the head";
    r.ticks(Disk2Controller::RUN_ON_TICKS);
    EXPECT_EQ(r.c.state().spinning, 0);
}

TEST(Disk2Controller, PromFilesMustHoldExactly256Bytes) {
    test::TempFolder folder;
    auto file = [&](const std::string& name, size_t size) {
        const auto path = (folder / name).string();
        test::write_bytes(path, std::vector<u8>(size, 0x5A));
        return path;
    };
    const std::string boot = file("boot.rom", 256), seq = file("seq.rom", 256);
    const std::string short_one = file("short.rom", 255), long_one = file("long.rom", 100000);
    const std::string missing = (folder / "missing.rom").string();
    struct Case {
        std::string boot, sequencer, error;
    };
    // The second and fourth cases have a good boot file, yet no boot PROM may be present
    // afterwards: a bad sequencer file keeps it out too.
    const Case cases[] = {
        {short_one, seq, short_one + ": want a 256-byte Disk II PROM, got 255 bytes"},
        {boot, long_one, long_one + ": want a 256-byte Disk II PROM, got 100000 bytes"},
        {missing, seq, missing + ": cannot read it"},
        {boot, std::string(folder.path()), std::string(folder.path()) + ": a folder, not a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        Disk2Controller d;
        std::string error;
        EXPECT_FALSE(d.load_proms(c.boot, c.sequencer, error));
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(d.boot_prom_present());
        EXPECT_EQ(d.boot_prom(), nullptr);
    }
    Disk2Controller d;
    std::string error;
    ASSERT_TRUE(d.load_proms(boot, "", error)) << error;
    EXPECT_TRUE(d.boot_prom_present());
    EXPECT_FALSE(d.sequencer_prom_present());
    ASSERT_NE(d.boot_prom(), nullptr);
    EXPECT_EQ(d.boot_prom()[255], 0x5A);
}

TEST(Disk2Controller, FollowsTheProcessorOrItsOwnClock) {
    Decoder decoder;
    Disk2Card card;
    ASSERT_TRUE(decoder.map({0xC0E0, 0xC0EF, &card}));
    Disk2Controller& c = card.controller();
    c.set_decoder(&decoder);
    c.set_free_running(false);
    decoder.read(0xC0E9);  // motor on
    for (int k = 0; k < 99; ++k) decoder.read(0xC0EC);
    EXPECT_EQ(c.state().tick, 200u) << "two ticks per processor cycle";
    c.set_free_running(true);
    // On its own clock a processor cycle counts 35 master units and a tick 140, so 400 cycles give
    // 100 ticks instead of 800.
    for (int k = 0; k < 400; ++k) decoder.idle();
    EXPECT_EQ(c.state().tick, 200u + 400 * 35 / 140);
    EXPECT_EQ(c.state().motor_on, 1);
}

// A rate change moves the clock's origin to the present; an access charged no
// cycle (a halted panel's examine) right after it must not reach before it.
TEST(Disk2Controller, KeepsItsTimeAcrossARateChange) {
    Decoder decoder;
    Disk2Card card;
    ASSERT_TRUE(decoder.map({0xC0E0, 0xC0EF, &card}));
    Disk2Controller& c = card.controller();
    c.set_decoder(&decoder);
    c.set_free_running(false);
    decoder.read(0xC0E9);  // motor on
    for (int k = 0; k < 99; ++k) decoder.idle();
    decoder.set_cpu_hz(1'000'000);
    // Goes to the card directly, past the decoder, so no cycle is charged and the tick count must
    // stay at 200.
    card.write(0xC, 0);
    EXPECT_EQ(c.state().tick, 200u);
    for (int k = 0; k < 50; ++k) decoder.read(0xC0EC);
    EXPECT_EQ(c.state().tick, 300u) << "still two ticks per processor cycle";
}

// The processor polls the data register as boot code does and keeps 256
// nibbles: every one arrives once, in the order on the track.
TEST(Disk2Controller, AProcessorReadsNibblesTwoTicksACycle) {
    test::TempFolder folder;
    const auto seq = (folder / "seq.rom").string();
    test::write_bytes(seq, standin_sequencer());
    Decoder decoder;
    Ram ram(0x10000);
    Disk2Card card;
    ASSERT_TRUE(decoder.map({0x0000, 0xFFFF, &ram}));
    ASSERT_TRUE(decoder.map({0xC0E0, 0xC0EF, &card}));
    Disk2Controller& c = card.controller();
    std::string error;
    ASSERT_TRUE(c.load_proms("", seq, error)) << error;
    c.set_decoder(&decoder);
    c.set_free_running(false);
    auto disk = sector_disk(10);
    c.insert(0, disk);
    const std::vector<u8> program = {
        0xAD, 0xE9, 0xC0,  //        LDA $C0E9   motor on
        0xA2, 0x00,        //        LDX #0
        0xAD, 0xEC, 0xC0,  // wait:  LDA $C0EC
        0x10, 0xFB,        //        BPL wait
        0x9D, 0x00, 0x10,  //        STA $1000,X
        0xE8,              //        INX
        0xD0, 0xF5,        //        BNE wait
        0x4C, 0x10, 0x04,  // done:  JMP done
    };
    for (size_t i = 0; i < program.size(); ++i) decoder.poke(static_cast<u16>(0x0400 + i), program[i]);
    decoder.poke(0xFFFC, 0x00);
    decoder.poke(0xFFFD, 0x04);
    Cpu6502Core<Decoder> cpu(&decoder);
    cpu.reset();
    while (cpu.PC != 0x0410 && cpu.cycles < 100000) cpu.step();
    ASSERT_EQ(cpu.PC, 0x0410);
    const std::vector<u8> want = test::track_nibbles(disk->tracks[0], 0, 256);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), ram.bytes().begin() + 0x1000));
    EXPECT_EQ(c.state().tick, 2 * decoder.counter()) << "locked since cycle 0";
}

// In slot 6 of the Apple II I/O page: the boot PROM at $C600, the switches
// at $C0E0-$C0EF, and the processor's cycles as its clock in Apple II mode.
TEST(Disk2Controller, InSlotSix) {
    test::BridgeMachine m;
    m.enter_apple_mode();
    test::TempFolder folder;
    std::vector<u8> boot(256);
    for (u32 i = 0; i < 256; ++i) boot[i] = static_cast<u8>(i ^ 0xA5);
    test::write_bytes(folder / "boot.rom", boot);
    test::write_bytes(folder / "seq.rom", standin_sequencer());
    Disk2Controller c;
    std::string error;
    ASSERT_TRUE(c.load_proms((folder / "boot.rom").string(), (folder / "seq.rom").string(), error)) << error;
    c.set_decoder(&m.bus);
    AppleIo& io = m.bridge.apple_io();
    io.set_disk2(&c);
    io.set_apple_mode(true);
    EXPECT_EQ(m.bus.read(0xC65C), 0x5C ^ 0xA5);
    c.insert(0, sector_disk(11));
    // Time before this point may have run at another pace, so the check below compares differences
    // from here.
    const u64 locked_at = m.bus.counter();
    const u64 tick = c.state().tick;
    EXPECT_EQ(m.bus.read(0xC0E9), 0xFF);
    for (int k = 0; k < 1000; ++k) m.bus.read(0xC0EC);
    const Disk2Status s = c.state();
    EXPECT_EQ(s.motor_on, 1);
    EXPECT_EQ(s.tick - tick, 2 * (m.bus.counter() - locked_at));
    io.reset();
    EXPECT_EQ(c.state().motor_on, 0);
}

TEST(Disk2Controller, CardFace) {
    Disk2Card card;
    EXPECT_EQ(card.size(), 128u);
    EXPECT_EQ(card.peek(0x7F), 0xC1);
    EXPECT_EQ(card.peek(0x1), 0xFF);
    EXPECT_EQ(card.peek(0x10), 0xFF);
    EXPECT_EQ(card.read(0x20), 0xFF);
    card.write(0x9, 0);
    // Offset 0x18 would switch the motor off if just its low four bits were decoded.
    card.write(0x18, 0);
    card.peek(0x8);
    EXPECT_EQ(card.controller().state().motor_on, 1) << "only offsets 0-15 are switches, and only with side effects";
    card.read(0x08);
    EXPECT_EQ(card.controller().state().motor_on, 0);
}

}  // namespace
}  // namespace qze::emu
