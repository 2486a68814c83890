/*
 * Drives a WaveChip through its register file and single calls to step(), then checks oscillator
 * state, mixed channels and the interrupt line. setup() loads one oscillator's registers with
 * control last, and Rig fills wave RAM so that an oscillator runs until a test plants a zero or
 * the table ends. Expected values come from counting steps: each one reads at the current
 * accumulator and then adds the frequency, so step k + 1 reads at k times the frequency. Tables of
 * cases build a fresh Rig per row, which keeps accumulators and pending interrupts from carrying
 * over.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "cards/WaveChip.h"

namespace qze::emu {
namespace {

struct OscSetup {
    u16 freq = 0x200;  // one byte per step at resolution 0, size 0
    u8 volume = 0;
    u8 pointer = 0;
    u8 size_resolution = 0;
    u8 control = 0;  // written last: clearing halt starts the oscillator
};

// Registers lie in banks of 32, one entry per oscillator, so n must stay below 32 or the writes
// land in the next bank. The frequency is split into a low and a high byte, 0x200 giving 0x00 and
// 0x02.
void setup(WaveChip& w, u8 n, const OscSetup& s) {
    w.write(static_cast<u8>(0x00 + n), static_cast<u8>(s.freq));
    w.write(static_cast<u8>(0x20 + n), static_cast<u8>(s.freq >> 8));
    w.write(static_cast<u8>(0x40 + n), s.volume);
    w.write(static_cast<u8>(0x80 + n), s.pointer);
    w.write(static_cast<u8>(0xC0 + n), s.size_resolution);
    w.write(static_cast<u8>(0xA0 + n), s.control);
}

// The mode sits in bits 1 and 2 of the control register, so mode 3 becomes 0x06 and the other
// control bits can be ORed in.
constexpr u8 mode(u8 m) { return static_cast<u8>(m << 1); }

// Wave RAM of non-zero bytes, so nothing halts unless a test puts a zero there.
struct Rig {
    WaveChip w;
    // 0x81 is one above the midpoint 0x80, so an untouched sample adds exactly the oscillator's
    // volume to the mix.
    Rig() { std::fill_n(w.wave_ram(), WaveChip::WAVE_RAM_SIZE, u8{0x81}); }
    void steps(u32 n) {
        for (u32 i = 0; i < n; ++i) w.step();
    }
};

struct WaveChipTest : testing::Test, Rig {};

TEST_F(WaveChipTest, RegistersAfterReset) {
    EXPECT_EQ(w.read(0xE1), 0x00);
    EXPECT_EQ(w.enabled(), 1u);
    EXPECT_EQ(w.read(0xE0), 0xFF);
    EXPECT_EQ(w.read(0xE2), 0x80);
    for (u32 r = 0xE3; r <= 0xFF; ++r) EXPECT_EQ(w.read(static_cast<u8>(r)), 0) << r;
    for (u8 n = 0; n < 32; ++n) {
        EXPECT_EQ(w.read(0x60 + n), 0x80);
        EXPECT_EQ(w.read(0xA0 + n) & WaveChip::HALT, WaveChip::HALT);
    }
    // The count is stored as (n - 1) x 2: 0x3E is 62, and 62 / 2 + 1 = 32.
    w.write(0xE1, 0x3E);
    EXPECT_EQ(w.enabled(), 32u);
    EXPECT_EQ(w.read(0xE1), 0x3E);
    // 272 is 8 x (32 + 2), two slots more than the enabled count; integer division gives 26,320.
    EXPECT_EQ(w.step_rate(), 7'159'090u / 272);
    w.write(0xC5, 0xFF);
    EXPECT_EQ(w.read(0xC5), 0x7F);
    w.write(0x65, 0x12);  // data is read-only
    EXPECT_EQ(w.read(0x65), 0x80);
    w.write(0x25, 0xAB);
    w.write(0x05, 0xCD);
    EXPECT_EQ(w.oscillator(5).frequency, 0xABCD);

    w.wave_ram()[7] = 0x55;
    w.reset();
    EXPECT_EQ(w.enabled(), 1u);
    EXPECT_EQ(w.wave_ram()[7], 0x55);  // reset keeps wave RAM
}

TEST_F(WaveChipTest, WaveRamAddressing) {
    struct Case {
        const char* what;
        u8 pointer, size_resolution;
        u16 freq;
        u32 steps_before;  // accumulator = freq x steps_before
        u32 address;
    };
    const Case cases[] = {
        {"256-byte table", 0x12, 0x00, 0x200, 3, 0x01203},
        {"512-byte table clears pointer bit 0", 0x13, 0x08, 0x200, 3, 0x01206},
        {"upper 64 KB", 0x12, 0x40, 0x200, 3, 0x11203},
        {"32 KB table", 0xFF, 0x38, 0x100, 3, 0x080C0},
        {"32 KB table, upper half", 0xFF, 0x78, 0x100, 3, 0x180C0},
        {"resolution 7", 0x20, 0x07, 0x8000, 4, 0x02002},
    };
    // The rows fit a right shift of 9 + resolution - size, with resolution in bits 0 to 2 and size
    // in bits 3 to 5. For the 512-byte table the accumulator is 3 x 0x200 = 0x600, shifted by 8 to
    // 6; pointer 0x13 loses bit 0, giving 0x1200 + 6. The 32 KB row shifts 0x300 by 2 to 0xC0,
    // above base 0x8000.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig t;
        t.w.wave_ram()[c.address] = 0x42;
        setup(t.w, 0, {.freq = c.freq, .pointer = c.pointer, .size_resolution = c.size_resolution});
        t.steps(c.steps_before);
        // The marker must not show up yet, which catches an accumulator that is advanced before
        // the read.
        EXPECT_NE(t.w.oscillator(0).data, 0x42);
        t.w.step();
        EXPECT_EQ(t.w.oscillator(0).data, 0x42);
    }
}

TEST_F(WaveChipTest, MixesIntoTheOutputChannel) {
    w.write(0xE1, 0x02);  // two oscillators
    w.wave_ram()[0x100] = 0x90;
    w.wave_ram()[0x200] = 0x70;
    w.wave_ram()[0x201] = 0x70;
    // The high nibble of control picks the output channel. The samples lie 16 either side of the
    // midpoint, so channel 3 gets 1600 - 160 = 1440, and as an odd channel it goes to the right.
    setup(w, 0, {.volume = 100, .pointer = 1, .control = 0x30});
    setup(w, 1, {.volume = 10, .pointer = 2, .control = 0x30});
    w.step();
    EXPECT_EQ(w.channel(3), 16 * 100 - 16 * 10);
    EXPECT_EQ(w.stereo_sum().right, 16 * 100 - 16 * 10);
    EXPECT_EQ(w.stereo_sum().left, 0);
    // Moving a running oscillator to channel 2 keeps its accumulator, so it reads 0x201 next.
    // Oscillator 0 reads 0x101, still 0x81, and gives 1 x 100.
    w.write(0xA1, 0x20);
    w.step();
    EXPECT_EQ(w.channel(2), -16 * 10);
    EXPECT_EQ(w.stereo_sum().left, -16 * 10);
    EXPECT_EQ(w.channel(3), (0x81 - 128) * 100);
}

TEST_F(WaveChipTest, EndOfTable) {
    struct Case {
        const char* what;
        u8 control;
        bool halted;
        bool irq;
    };
    const Case cases[] = {
        {"free-run wraps", mode(WaveChip::FREE_RUN), false, false},
        {"free-run wraps, interrupt", mode(WaveChip::FREE_RUN) | WaveChip::IRQ_ENABLE, false, true},
        {"one-shot halts", mode(WaveChip::ONE_SHOT), true, false},
        {"one-shot halts, interrupt", mode(WaveChip::ONE_SHOT) | WaveChip::IRQ_ENABLE, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig t;
        setup(t.w, 0, {.control = c.control});
        t.steps(255);
        EXPECT_EQ(t.w.oscillator(0).acc, 255u * 0x200);
        EXPECT_FALSE(t.w.irq_line());
        t.w.step();  // reads byte 255, the table's last
        EXPECT_EQ((t.w.oscillator(0).control & WaveChip::HALT) != 0, c.halted);
        EXPECT_EQ(t.w.irq_line(), c.irq);
        if (!c.halted) {
            // The wrap takes off 255 x 0x200, not 256 x 0x200: 0x20000 - 0x1FE00 = 0x200, so the
            // second pass starts at byte 1.
            EXPECT_EQ(t.w.oscillator(0).acc, 0x200u);  // one byte past the span
        }
    }
}

TEST_F(WaveChipTest, ZeroSampleHaltsInEveryMode) {
    for (u8 m = 0; m < 4; ++m) {
        for (u8 irq : {u8{0}, u8{WaveChip::IRQ_ENABLE}}) {
            SCOPED_TRACE(testing::Message() << "mode " << int(m) << " irq " << int(irq));
            Rig t;
            t.w.wave_ram()[5] = 0;
            setup(t.w, 0, {.volume = 255, .control = static_cast<u8>(mode(m) | irq)});
            // Bytes 0 to 4 give 1 x 255 each; the sixth step meets the zero at byte 5.
            t.steps(5);
            EXPECT_NE(t.w.channel(0), 0);
            t.w.step();
            EXPECT_EQ(t.w.channel(0), 0);  // the zero is not mixed
            EXPECT_TRUE(t.w.oscillator(0).control & WaveChip::HALT);
            EXPECT_EQ(t.w.irq_line(), irq != 0);
        }
    }
}

TEST_F(WaveChipTest, InterruptRegisterReads) {
    w.write(0xE1, 0x0A);  // six oscillators
    w.wave_ram()[0x302] = 0;
    setup(w, 5, {.pointer = 3, .control = WaveChip::IRQ_ENABLE});
    steps(3);
    EXPECT_TRUE(w.irq_line());
    // 0x4B is 0x41 plus the oscillator number shifted left by one, 5 x 2 = 0x0A. peek() leaves the
    // interrupt pending, while read() acknowledges it.
    EXPECT_EQ(w.peek(0xE0), 0x4B);
    EXPECT_TRUE(w.irq_line());
    EXPECT_EQ(w.read(0xE0), 0x4B);  // bit 7 clear: oscillator 5 was pending
    EXPECT_FALSE(w.irq_line());
    EXPECT_EQ(w.read(0xE0), 0xCB);  // none pending: last one named, bit 7 set
}

TEST_F(WaveChipTest, InterruptLineStaysWhileAnotherIsPending) {
    w.write(0xE1, 0x02);
    w.wave_ram()[0] = 0;
    setup(w, 0, {.control = WaveChip::IRQ_ENABLE});
    setup(w, 1, {.control = WaveChip::IRQ_ENABLE});
    w.step();
    // Both oscillators met the zero in the same step. Each read acknowledges one, the lower number
    // first, and the line drops with the last.
    EXPECT_EQ(w.read(0xE0), 0x41);
    EXPECT_TRUE(w.irq_line());
    EXPECT_EQ(w.read(0xE0), 0x43);
    EXPECT_FALSE(w.irq_line());
}

TEST_F(WaveChipTest, ControlWrites) {
    setup(w, 0, {.control = 0});
    steps(10);
    EXPECT_EQ(w.oscillator(0).acc, 10u * 0x200);
    w.write(0xA0, 0x10);  // still running: accumulator kept
    EXPECT_EQ(w.oscillator(0).acc, 10u * 0x200);
    w.write(0xA0, WaveChip::HALT);
    steps(3);
    EXPECT_EQ(w.oscillator(0).acc, 10u * 0x200);
    w.write(0xA0, 0x00);  // restart from the table's start
    EXPECT_EQ(w.oscillator(0).acc, 0u);

    // Halting a one-shot by hand counts as reaching its end; a free-runner does not.
    struct Case {
        u8 control;
        bool irq;
    };
    const Case cases[] = {{mode(WaveChip::ONE_SHOT) | WaveChip::IRQ_ENABLE, true},
                          {mode(WaveChip::FREE_RUN) | WaveChip::IRQ_ENABLE, false}};
    for (const Case& c : cases) {
        Rig t;
        setup(t.w, 0, {.control = c.control});
        t.steps(4);
        t.w.write(0xA0, static_cast<u8>(c.control | WaveChip::HALT));
        EXPECT_EQ(t.w.irq_line(), c.irq) << int(c.control);
        EXPECT_TRUE(t.w.oscillator(0).control & WaveChip::HALT);
    }
}

TEST_F(WaveChipTest, SwapModeHandsOverToThePartner) {
    w.write(0xE1, 0x06);  // four oscillators
    setup(w, 3, {.pointer = 1, .control = static_cast<u8>(mode(WaveChip::SWAP) | WaveChip::HALT)});
    setup(w, 2, {.control = mode(WaveChip::SWAP)});
    // Oscillator 2 ends in pass 256 and releases oscillator 3, which is visited later in that same
    // pass and so steps at once.
    steps(256);
    EXPECT_TRUE(w.oscillator(2).control & WaveChip::HALT);
    EXPECT_FALSE(w.oscillator(3).control & WaveChip::HALT);
    EXPECT_EQ(w.oscillator(3).acc, 0x200u);  // started at 0 and stepped in the same pass
    // The step already taken counts, so 255 more complete the partner's 256. Oscillator 2 was
    // visited before 3 ended, so it is released but has not stepped yet.
    steps(255);
    EXPECT_TRUE(w.oscillator(3).control & WaveChip::HALT);
    EXPECT_FALSE(w.oscillator(2).control & WaveChip::HALT);
    EXPECT_EQ(w.oscillator(2).acc, 0u);
}

TEST_F(WaveChipTest, SyncAndAmplitudeModulation) {
    w.write(0xE1, 0x04);  // three oscillators
    w.wave_ram()[0x100] = 0x33;
    // Odd oscillator in mode 2 modulates the next one's volume and is not heard.
    setup(w, 1, {.volume = 255, .pointer = 1, .control = mode(WaveChip::SYNC_AM)});
    setup(w, 2, {.freq = 0x100, .volume = 0, .pointer = 2, .control = static_cast<u8>(mode(WaveChip::SYNC_AM) | 0x10)});
    w.step();
    EXPECT_EQ(w.oscillator(2).volume, 0x33);
    EXPECT_EQ(w.channel(0), 0);
    EXPECT_EQ(w.channel(1), (0x81 - 128) * 0x33);
    // Oscillator 2 reaching its table's end restarts oscillator 1 (hard sync).
    steps(509);
    // Oscillator 1 wrapped to 0x200 at step 256 and has made 254 more steps since.
    EXPECT_EQ(w.oscillator(1).acc, 255u * 0x200);  // about to wrap by itself
    w.step();
    // Its own wrap would leave 0x200, so 0 proves the restart. Oscillator 2 moves half a byte per
    // step: 510 steps bring it to 0x1FE00, and step 511 reads its last byte, 255.
    EXPECT_EQ(w.oscillator(1).acc, 0u);
    EXPECT_FALSE(w.oscillator(2).control & WaveChip::HALT);
}

}  // namespace
}  // namespace qze::emu
