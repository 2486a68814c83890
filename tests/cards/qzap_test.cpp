/*
 * Drives the Qzap card model through its registers and checks what an operation does and when it
 * ends. Most tests use Module, where time moves only when at() passes a master tick to the card,
 * so a register write and the checks after it share one instant. Operations take a whole number of
 * unit ticks, and due times are worked out in those and then converted to master ticks. The last
 * two tests go through a ModuleHost instead, to cover scheduling and the common commands.
 */
#include "cards/Qzap.h"

#include <gtest/gtest.h>

#include <bit>

#include <string>
#include <vector>

#include "tests/cards/dp_host.h"

namespace qze::emu {
namespace {

constexpr timebase::ClockDomain CLOCK = Qzap::DEFAULT_CLOCK;

// A module driven straight by master ticks, as the decoder would catch it up.
struct Module {
    Module() { boot(); }
    // Register reads and writes never advance the clock; a test that wants time to pass has to
    // come through here.
    void at(u64 tick) {
        now = tick;
        card.sync(tick);
    }
    // Ends on an exact boundary, so that an operation started right after boot counts from the
    // current tick and not the next. The rounding takes, for example, unit tick 23 to 33, which is
    // master tick 378.
    void boot() { align(CLOCK.to_local(DpCard::MS.to_master(25))); }
    // To the first tick at or after n whose boundary falls on a master tick
    // (126/11: every 11th).
    void align(u64 n) { at(CLOCK.to_master((n + 10) / 11 * 11)); }
    // Rounds down: part way through a tick this still gives the tick already begun.
    u64 unit_tick() const { return CLOCK.to_local(now); }
    void set(u32 r, u8 v) { card.write(r, v); }
    u8 reg(u32 r) { return card.read(r); }
    void put_float(float f) {
        u32 b = std::bit_cast<u32>(f);
        // Low byte first, so 1.0f (0x3F800000) goes in as 00 00 80 3F.
        for (u32 i = 0; i < 4; ++i) set(Qzap::REG_IO + i, static_cast<u8>(b >> (8 * i)));
    }
    float io_float() {
        u32 b = 0;
        // Widened to u32 before the shift; a u8 would promote to signed int, and a high byte of
        // 0x80 or more would not fit after shifting by 24.
        for (u32 i = 0; i < 4; ++i) b |= u32{reg(Qzap::REG_IO + i)} << (8 * i);
        return std::bit_cast<float>(b);
    }
    // Runs one operation to completion on the running unit.
    void run(u8 op) {
        set(Qzap::REG_START, op);
        // Needs a booted unit with the run bit set, since a halted one has no due tick to jump to.
        at(card.module_next_event());
        // A fatal assertion in a helper returns only from the helper; the calling test goes on to
        // its own checks.
        ASSERT_FALSE(card.busy());
    }

    Qzap card;
    u64 now = 0;
};

constexpr u8 LOAD = 0x01, STORE = 0x02, ADD = 0x08, DIVIDE = 0x0B;

TEST(Qzap, IdentityAndRegisterMap) {
    Qzap card;
    struct Case {
        u32 offset;
        u8 value;
    } cases[] = {
        {0x83, 0x04}, {0x86, 0x51}, {0x87, 0x00}, {0x88, 1},    {0x8A, 0x00}, {0x8B, 0x01}, {0x8C, 0x01},
        {0x8D, 0x00}, {0x90, 4},    {0x91, 0},    {0x98, 0x17}, {0x99, 0},    {127, 0x51},  {1, 16},
        {2, 0x04},    {3, 0x02},    {4, 0xFF},    {5, 0xFF},    {6, 0xFF},    {7, 0},       {8, 0},
        {15, 0},      {26, 0},      {27, 0},      {28, 0},      {29, 0},      {64, 0},      {95, 0},
        {0, 0xFF},    {16, 0xFF},   {25, 0xFF},   {30, 0xFF},   {63, 0xFF},   {96, 0xFF},   {126, 0xFF},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(card.read(c.offset), c.value) << std::hex << c.offset;
        EXPECT_EQ(card.peek(c.offset), c.value) << std::hex << c.offset;
    }
    const u8 writes[][2] = {{5, 0x21}, {6, 3}, {8, 0xA5}, {15, 0x5A}, {28, 0xFF}, {29, 0xFF}, {64, 1}, {95, 2}, {7, 9}};
    for (const auto& [offset, value] : writes) card.write(offset, value);
    // What comes back differs from what was written at some offsets: 5 and 6 still read 0xFF, 7
    // stays 0, and 29 drops bits 5 and 6, turning 0xFF into 0x9F.
    const u8 reads[][2] = {{5, 0xFF}, {6, 0xFF}, {8, 0xA5}, {15, 0x5A}, {28, 0xFF}, {29, 0x9F}, {64, 1}, {95, 2}, {7, 0}};
    for (const auto& [offset, value] : reads) EXPECT_EQ(card.read(offset), value) << int{offset};
    EXPECT_EQ(card.status_bits(0xFFFFFFFF), 0x0Fu);
}

TEST(Qzap, ResultShowsOnlyAtCompletion) {
    Module m;
    m.put_float(1.0f);
    m.set(Qzap::REG_FORMAT, 1);
    u64 start = m.unit_tick();
    m.set(Qzap::REG_START, LOAD);
    EXPECT_EQ(m.reg(Qzap::REG_STATUS), Qzap::STATUS_BUSY | Qzap::STATUS_ONE | Qzap::STATUS_READY);
    u64 due = CLOCK.to_master(start + 12);
    EXPECT_EQ(m.card.next_event(), due);
    m.set(Qzap::REG_START, STORE);  // dropped: the unit is busy
    // One master tick short of the due time, so the pair of checks pins completion to the exact
    // tick.
    m.at(due - 1);
    EXPECT_TRUE(m.card.busy());
    EXPECT_TRUE(m.card.unit().r[0].zero());
    m.at(due);
    EXPECT_FALSE(m.card.busy());
    EXPECT_EQ(m.card.unit().r[0].exponent, 129);
    EXPECT_EQ(m.reg(Qzap::REG_STATUS),
              Qzap::STATUS_COMPLETED | Qzap::STATUS_DONE | Qzap::STATUS_ONE | Qzap::STATUS_READY);
    // Also shows that the store written while busy was not queued to run afterwards.
    EXPECT_EQ(m.card.next_event(), NEVER);

    // Stored as the 5-byte float; the I/O register too changes only at completion.
    m.set(Qzap::REG_FORMAT, 0);
    m.set(Qzap::REG_START, STORE);
    // The store has begun but no time has passed, so the bytes put in for the load are still
    // there.
    EXPECT_EQ(m.io_float(), 1.0f);
    m.at(m.card.next_event());
    const u8 expected[] = {0x81, 0, 0, 0, 0, 0, 0, 0};
    for (u32 i = 0; i < 8; ++i) EXPECT_EQ(m.reg(Qzap::REG_IO + i), expected[i]) << i;
}

TEST(Qzap, StartInsideATickWaitsForTheNextBoundary) {
    Module m;
    u64 tick = m.unit_tick();
    // A unit tick lasts about 11.45 master ticks, so one past the boundary is still inside the
    // same tick.
    m.at(m.now + 1);
    ASSERT_EQ(m.unit_tick(), tick);
    m.set(Qzap::REG_START, ADD | 0x40);
    // The partly used tick does not count: the 16 cycles of the add begin at tick + 1.
    EXPECT_EQ(m.card.next_event(), CLOCK.to_master(tick + 1 + 16));
}

TEST(Qzap, DivideByZeroFlagsAndInterrupts) {
    Module m;
    // Each write replaces the whole control setting, so the run bit is repeated in every one;
    // leaving it out would halt the unit.
    m.set(Qzap::REG_CONTROL, Qzap::CONTROL_RUN | Qzap::CONTROL_IRQ);
    m.set(Qzap::REG_FORMAT, 1);
    m.put_float(0.0f);
    m.run(DIVIDE);
    EXPECT_EQ(m.reg(Qzap::REG_FLAGS), 0x04);
    // The mask leaves out the one, ready and halted bits, which do not depend on the result.
    EXPECT_EQ(m.reg(Qzap::REG_STATUS) & 0xF0, Qzap::STATUS_COMPLETED | Qzap::STATUS_FLAGGED | Qzap::STATUS_DONE);
    EXPECT_TRUE(m.card.irq());
    EXPECT_EQ(m.reg(DpCard::IRQ_STATUS) & DpCard::IRQ_MODULE, DpCard::IRQ_MODULE);
    // Acknowledges the interrupt only: done goes, while completed and the flags stay until the
    // full clear below.
    m.set(Qzap::REG_CONTROL, Qzap::CONTROL_RUN | Qzap::CONTROL_IRQ | Qzap::CONTROL_CLEAR_DONE);
    EXPECT_FALSE(m.card.irq());
    EXPECT_EQ(m.reg(Qzap::REG_STATUS) & 0xF0, Qzap::STATUS_COMPLETED | Qzap::STATUS_FLAGGED);
    m.set(Qzap::REG_CONTROL, Qzap::CONTROL_RUN | Qzap::CONTROL_CLEAR);
    EXPECT_EQ(m.reg(Qzap::REG_FLAGS), 0);
    EXPECT_EQ(m.reg(Qzap::REG_STATUS), Qzap::STATUS_ONE | Qzap::STATUS_READY);
}

TEST(Qzap, SingleStepWhileHalted) {
    Module m;
    m.set(Qzap::REG_CONTROL, 0);
    EXPECT_EQ(m.reg(Qzap::REG_STATUS), Qzap::STATUS_ONE | Qzap::STATUS_HALTED | Qzap::STATUS_READY);
    m.set(Qzap::REG_START, ADD | 0x40);
    EXPECT_EQ(m.card.next_event(), NEVER);
    // Far more than the 16 ticks of an add, yet none count while halted; only the steps below do.
    m.at(m.now + CLOCK.to_master(1000));
    for (int i = 0; i < 11; ++i) m.set(Qzap::REG_CONTROL, Qzap::CONTROL_STEP);
    EXPECT_TRUE(m.card.busy());
    // Brings the total to 15 steps, one short of the add's 16 cycles.
    for (int i = 11; i < 15; ++i) m.set(Qzap::REG_CONTROL, Qzap::CONTROL_STEP);
    EXPECT_TRUE(m.card.busy());
    m.set(Qzap::REG_CONTROL, Qzap::CONTROL_STEP);
    EXPECT_FALSE(m.card.busy());
    EXPECT_EQ(m.reg(Qzap::REG_STATUS) & 0xF0, Qzap::STATUS_COMPLETED | Qzap::STATUS_DONE);
    // A step written with the run bit set does not step.
    m.align(m.unit_tick());
    m.set(Qzap::REG_CONTROL, Qzap::CONTROL_RUN);
    m.set(Qzap::REG_START, ADD | 0x40);
    m.set(Qzap::REG_CONTROL, Qzap::CONTROL_RUN | Qzap::CONTROL_STEP);
    // Still the full 16 ticks; had the step counted, the due time would be one tick earlier.
    EXPECT_EQ(m.card.next_event(), CLOCK.to_master(m.unit_tick() + 16));
}

TEST(Qzap, PauseKeepsTheCyclesLeftAndResumeGoesOn) {
    Module m;
    u64 start = m.unit_tick();
    m.set(Qzap::REG_START, DIVIDE | 0x40);  // 45 cycles
    m.at(CLOCK.to_master(start + 20));
    m.set(Qzap::REG_CONTROL, 0);  // 25 left
    EXPECT_EQ(m.card.next_event(), NEVER);
    // The long wait must not eat into the 25 cycles left.
    m.align(m.unit_tick() + 500);
    u64 resumed = m.unit_tick();
    m.at(m.now + 1);  // resumed inside a tick: it counts whole
    m.set(Qzap::REG_CONTROL, Qzap::CONTROL_RUN);
    u64 due = CLOCK.to_master(resumed + 1 + 25);
    EXPECT_EQ(m.card.next_event(), due);
    m.at(due - 1);
    EXPECT_TRUE(m.card.busy());
    m.at(due);
    EXPECT_FALSE(m.card.busy());
    EXPECT_EQ(m.reg(Qzap::REG_FLAGS), 0x04);  // 0 / 0
}

// Control bits 4 and 7 choose the rounding: 2^24 + 1 loaded at 24 bits is a tie.
TEST(Qzap, ControlChoosesPrecisionAndRounding) {
    struct Case {
        u8 control;
        u8 low;
    } cases[] = {{Qzap::CONTROL_RUN, 0x01}, {Qzap::CONTROL_RUN | Qzap::CONTROL_SHORT, 0x02},
                 {Qzap::CONTROL_RUN | Qzap::CONTROL_SHORT | Qzap::CONTROL_EXACT, 0x00}};
    for (const Case& c : cases) {
        Module m;
        m.set(Qzap::REG_CONTROL, c.control);
        EXPECT_EQ(m.reg(Qzap::REG_CONTROL), c.control);
        m.set(Qzap::REG_FORMAT, 4);
        // The integer 0x01000001, low byte first. At 24 bits its neighbours are 0x01000000 and
        // 0x01000002, equally far away, so the low byte stored back tells which way the tie went:
        // 02 with the short bit alone, 00 with the exact bit added.
        const u8 value[] = {0x01, 0x00, 0x00, 0x01};
        for (u32 i = 0; i < 4; ++i) m.set(Qzap::REG_IO + i, value[i]);
        m.run(LOAD);
        m.run(STORE);
        EXPECT_EQ(m.reg(Qzap::REG_IO), c.low) << std::hex << int{c.control};
        EXPECT_EQ(m.reg(Qzap::REG_IO + 3), 0x01);
    }
}

TEST(Qzap, ClearAbandonsABusyOperation) {
    Module m;
    m.put_float(2.0f);
    m.set(Qzap::REG_FORMAT, 1);
    m.set(Qzap::REG_START, LOAD);
    m.set(Qzap::REG_CONTROL, Qzap::CONTROL_RUN | Qzap::CONTROL_CLEAR);
    EXPECT_FALSE(m.card.busy());
    EXPECT_EQ(m.card.next_event(), NEVER);
    // Well past the 12 ticks a load takes, so an operation that was only hidden would have landed
    // by now.
    m.at(m.now + CLOCK.to_master(100));
    EXPECT_TRUE(m.card.unit().r[0].zero());
    EXPECT_EQ(m.reg(Qzap::REG_STATUS) & 0xF0, 0);
}

TEST(Qzap, BeforeBootAnOperationFailsAtOnce) {
    Qzap card;
    card.write(Qzap::REG_FORMAT, 1);
    // The top byte alone makes the float 0.5, so a load that did go through would leave a register
    // that is not zero.
    card.write(Qzap::REG_IO + 3, 0x3F);
    card.write(Qzap::REG_START, LOAD);
    EXPECT_FALSE(card.busy());
    EXPECT_EQ(card.read(Qzap::REG_FLAGS), 0x40);
    // The ready bit is absent because the module has not booted.
    EXPECT_EQ(card.read(Qzap::REG_STATUS), Qzap::STATUS_COMPLETED | Qzap::STATUS_FLAGGED | Qzap::STATUS_DONE |
                                                Qzap::STATUS_ONE);
    EXPECT_TRUE(card.unit().r[0].zero());
}

TEST(Qzap, ResetsThroughTheCommonControlRegister) {
    Module m;
    m.put_float(3.0f);
    m.set(Qzap::REG_FORMAT, 1);
    m.set(Qzap::REG_SCRATCH, 7);
    m.run(LOAD);
    // No run bit here, so the add started next stays busy until the reset ends it.
    m.set(Qzap::REG_CONTROL, Qzap::CONTROL_EXACT | Qzap::CONTROL_IRQ);
    m.set(Qzap::REG_START, ADD | 0x40);

    // Card reset: the busy operation ends uncommitted, control runs again, registers stay.
    m.set(DpCard::CONTROL, 0x80);
    EXPECT_FALSE(m.card.busy());
    EXPECT_EQ(m.reg(Qzap::REG_CONTROL), Qzap::CONTROL_RUN);
    EXPECT_EQ(m.reg(Qzap::REG_STATUS) & 0xF0, 0);
    // The 3.0 loaded earlier: 0.75 * 2^2, with the exponent kept as 128 + 2.
    EXPECT_EQ(m.card.unit().r[0].exponent, 130);
    EXPECT_EQ(m.io_float(), 3.0f);

    // Soft reset: the registers go too, and the module boots again.
    m.set(DpCard::CONTROL, 0x40);
    EXPECT_TRUE(m.card.unit().r[0].zero());
    EXPECT_EQ(m.io_float(), 0.0f);
    EXPECT_EQ(m.reg(Qzap::REG_SCRATCH), 0);
    EXPECT_EQ(m.reg(Qzap::REG_STATUS) & Qzap::STATUS_READY, 0);
    m.at(m.now + DpCard::MS.to_master(21));
    EXPECT_EQ(m.reg(Qzap::REG_STATUS) & Qzap::STATUS_READY, Qzap::STATUS_READY);
}

// The completion is a scheduled event: the decoder runs it between
// instructions with no access to the module, and its interrupt shows.
TEST(Qzap, CompletesOnTheDecodersSchedule) {
    test::ModuleHost<Qzap> host;
    host.boot();
    host.set(Qzap::REG_CONTROL, Qzap::CONTROL_RUN | Qzap::CONTROL_IRQ);
    host.set(Qzap::REG_START, 0x0D | 0x40);  // square root, 80 cycles
    u64 start = host.bus.tick_of(host.bus.counter());
    int cycles = 0;
    // Each idle lets CPU time pass; the limit in the loop turns a completion that never arrives
    // into a failure instead of a hang.
    while (!host.bus.service()) {
        host.bus.idle();
        ASSERT_LT(++cycles, 1000);
    }
    u64 elapsed = host.bus.tick_of(host.bus.counter()) - start;
    u64 cpu_cycle = timebase::DEFAULT_CPU.to_master(1);
    // The start is read after the register write, so the counter may already be a little past the
    // true start; one CPU cycle of slack covers that.
    EXPECT_GE(elapsed + cpu_cycle, CLOCK.to_master(80));
    // The unit may first wait for its next boundary, hence 81 ticks, and service() only looks
    // between CPU steps, hence the extra cycles.
    EXPECT_LE(elapsed, CLOCK.to_master(81) + 2 * cpu_cycle);
    EXPECT_EQ(host.reg(Qzap::REG_STATUS) & 0xF0, Qzap::STATUS_COMPLETED | Qzap::STATUS_DONE);
}

// The common half of the module: its identity and its small, finely aligned memory.
TEST(Qzap, AnswersTheCommonCommands) {
    test::ModuleHost<Qzap> host;
    host.boot();
    auto id = host.one(DpCard::IDENTIFY);
    ASSERT_EQ(id.payload.size(), 64u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&id.payload[32])), "QZ-AP");
    EXPECT_EQ(test::get(id.payload, 8, 2), 0x0100u);
    EXPECT_EQ(test::get(id.payload, 28, 4), 0x40000u);
    std::vector<u8> create;
    test::put(create, 1, 2);
    test::put(create, 1, 4);
    create.push_back(0);
    auto r = host.one(DpCard::CREATE, create);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(test::get(r.payload, 0, 4), 8u);
    EXPECT_EQ(host.status(0x20), DpCard::UNKNOWN);  // no module commands
}

}  // namespace
}  // namespace qze::emu
