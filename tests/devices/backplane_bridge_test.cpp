/*
 * Checks how the bridge turns CPU and DMA addresses into physical ones, and how its registers,
 * Apple II mode, interrupt summary and vector hook behave. Some tests use a bare bridge, calling
 * write(), translate() and peek() directly; others use BridgeMachine, where accesses pass through
 * the decoder and a real 6502 core can run. The bare form is enough for address arithmetic, while
 * refused writes, resets and interrupts need the machine. Window registers are the shared state:
 * what they hold decides where later accesses land.
 */
#include "devices/BackplaneBridge.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "core/cpu6502.h"
#include "core/log.h"
#include "tests/devices/bridge_machine.h"
#include "tests/support/probe_devices.h"

namespace qze::emu {
namespace {

using test::BridgeMachine;
using Reg = std::pair<u8, u8>;

TEST(BackplaneBridge, TranslatesThroughWindowsFlashRedirectAndTopOverride) {
    struct Case {
        const char* what;
        bool bootsel;
        std::vector<Reg> regs;
        u16 address;
        bool vector_pull;
        u32 where;
        bool writable;
    };
    const u32 io = tagged(SPACE_IO, 0);
    // A window is 16 KB, and the low six bits of its register pick the bank: 0x45 is bank 5 with
    // bit 6 for read-only, so $4010 lands at 5 * 0x4000 + 0x10 = 0x014010. Bit 7 selects flash at
    // 0xF00000 instead, and the high nibble, worth 0x100000 a step, then has no effect. The
    // redirect moves 0x080000-0x08FFFF, banks 0x20 to 0x23, to 0xE00000. In register 38 bit 7
    // means enabled, not flash: 0x85 shows the top 2 KB of RAM bank 5 at $F800.
    const Case cases[] = {
        {"reset vector in flash", false, {}, 0xFFFC, false, 0xF7FFFC, false},
        {"bootsel: RAM bank 63", true, {}, 0xFFFC, false, 0x0FFFFC, true},
        {"window 0", false, {}, 0x1234, false, 0x001234, true},
        {"window 2", false, {}, 0xBFFF, false, 0x00BFFF, true},
        {"I/O low end", false, {}, 0xC000, false, io | 0x000, true},
        {"I/O high end", false, {}, 0xC7FF, false, io | 0x7FF, true},
        {"above I/O is window 3", true, {}, 0xC800, false, 0x0FC800, true},
        {"memory read-only", false, {{1, 0x45}}, 0x4010, false, 0x014010, false},
        {"flash writable", false, {{1, 0x85}}, 0x4010, false, 0xF14010, true},
        {"flash read-only", false, {{1, 0xC5}}, 0x4010, false, 0xF14010, false},
        {"high nibble", false, {{1, 0x03}, {33, 0x02}}, 0x4010, false, 0x20C010, true},
        {"flash ignores the nibble", false, {{1, 0x81}, {33, 0x05}}, 0x4010, false, 0xF04010, true},
        {"redirect on", false, {{1, 0x20}}, 0x4010, false, 0xE00010, true},
        {"redirect off", false, {{1, 0x20}, {37, 0}}, 0x4010, false, 0x080010, true},
        {"redirect misses bank 0x24", false, {{1, 0x24}}, 0x4010, false, 0x090010, true},
        {"top override", false, {{38, 0x85}}, 0xF800, false, 0x017800, true},
        {"top override end", false, {{38, 0x85}}, 0xFFFF, false, 0x017FFF, true},
        {"top override read-only", false, {{38, 0xC5}}, 0xFFFF, false, 0x017FFF, false},
        {"below the override", true, {{38, 0x85}}, 0xF7FF, false, 0x0FF7FF, true},
        {"override beats the vector bank", true, {{38, 0x85}, {4, 0x10}}, 0xFFFE, true, 0x017FFE, true},
        {"override bit 7 clear", true, {{38, 0x05}}, 0xFFFF, false, 0x0FFFFF, true},
        {"vector bank", true, {{4, 0x10}, {36, 0x01}}, 0xFFFE, true, 0x143FFE, true},
        {"vector bank only for pulls", true, {{4, 0x10}}, 0xFFFE, false, 0x0FFFFE, true},
        {"vector bank only in window 3", true, {{4, 0x10}}, 0x3FFE, true, 0x003FFE, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh bridge for each row keeps register writes from leaking into the next. The writes
        // are applied in the order listed.
        BackplaneBridge b(c.bootsel, nullptr);
        for (auto [r, v] : c.regs) b.write(r, v);
        Route route = b.translate(c.address, c.vector_pull, false);
        EXPECT_EQ(route_where(route), c.where);
        EXPECT_EQ(route_writable(route), c.writable);
        // None of these routes may carry wait states or flags; the rows differ in place and
        // writability alone.
        EXPECT_EQ(route_wait(route), 0);
        EXPECT_EQ(route_flags(route), 0);
    }
}

TEST(BackplaneBridge, ReadOnlyWindowsKeepMemoryThroughTheDecoder) {
    BridgeMachine m;
    m.set(1, 0x45);
    m.bus.write(0x4000, 0x77);
    // The refused write leaves the byte at its initial 0; bank 5 is then mapped again without bit
    // 6, and the same write gets through.
    EXPECT_EQ(m.low.bytes()[0x014000], 0x00);
    m.set(1, 0x05);
    m.bus.write(0x4000, 0x77);
    EXPECT_EQ(m.low.bytes()[0x014000], 0x77);
    EXPECT_EQ(m.bus.read(0x4000), 0x77);
    // Refused: window 3 without bootsel shows the flash read-only.
    m.bus.write(0xFFFC, 0x12);
    EXPECT_EQ(m.flash.bytes()[0x07FFFC], 0x00);
}

TEST(BackplaneBridge, DmaRoutesSeeTheRedirect) {
    BackplaneBridge b(false, nullptr);
    EXPECT_EQ(b.dma_physical(0x081234), 0xE01234u);
    EXPECT_EQ(b.dma_physical(0x091234), 0x091234u);
    // The last byte of the redirected 64 KB; the line above it shows that 0x090000 onwards is left
    // as it is.
    EXPECT_EQ(route_where(b.route_dma(0x08FFFF, 0, true)), 0xE0FFFFu);
    b.write(BackplaneBridge::REDIRECT, 0);
    EXPECT_EQ(b.dma_physical(0x081234), 0x081234u);
    EXPECT_EQ(b.cycle_module(0), 13);
    EXPECT_EQ(b.cycle_module(1), 8);
    EXPECT_EQ(b.cycle_module(2), 13);
    EXPECT_EQ(b.io_window(), IoWindow{});
}

TEST(BackplaneBridge, RegistersAfterConstructionAndTheirWriteMasks) {
    struct Case {
        u8 reg;
        u8 written;  // 0 with write false
        bool write;
        u8 expected;
    };
    // Rows without a write show the state after construction. The others show which bits stick:
    // register 36 keeps two bits, so 0xF3 reads back as 0x03, and register 37 keeps bit 0, so 0xFE
    // reads as 0. Registers 6 and 127 ignore writes.
    const Case cases[] = {
        {0, 0, false, 0x00},    {1, 0, false, 0x01},    {2, 0, false, 0x02},   {3, 0, false, 0xDF},
        {4, 0, false, 0xDF},    {5, 0, false, 0x00},    {6, 0, false, 0x42},   {6, 0x00, true, 0x42},
        {10, 0x5A, true, 0x5A}, {13, 0xA5, true, 0xA5}, {14, 0, false, 0xFF},  {26, 0, false, 32},
        {27, 0, false, 0xC1},   {32, 0xFF, true, 0x0F}, {36, 0xF3, true, 0x03}, {37, 0, false, 1},
        {37, 0xFE, true, 0},    {38, 0, false, 0},      {39, 0, false, 0xFF},  {48, 0, false, 1},
        {49, 0, false, 0},      {50, 0x7F, true, 0},    {53, 0xFF, true, 0x0F}, {54, 0, false, 0xFF},
        {127, 0, false, 0xD4},  {127, 0, true, 0xD4},   {100, 0x12, true, 0xFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "register " << int{c.reg});
        BridgeMachine m;
        if (c.write) m.set(c.reg, c.written);
        EXPECT_EQ(m.reg(c.reg), c.expected);
    }
    BackplaneBridge with_bootsel(true, nullptr);
    // Bit 0 follows the bootsel argument: 0x42 without it, 0x43 with it. The vector bank then
    // starts as RAM bank 63 in place of flash.
    EXPECT_EQ(with_bootsel.peek(BackplaneBridge::ID_FLAGS), 0x43);
    EXPECT_EQ(with_bootsel.peek(BackplaneBridge::VECTOR_BANK), 0x3F);
}

TEST(BackplaneBridge, PorClearsAtTheSecondPowerOn) {
    BackplaneBridge b(false, nullptr);
    // Bit 1 survives the first power_on() after construction and falls at the second, so code that
    // calls power_on() itself must count that call.
    EXPECT_EQ(b.peek(BackplaneBridge::ID_FLAGS), 0x42);
    b.power_on();
    EXPECT_EQ(b.peek(BackplaneBridge::ID_FLAGS), 0x42);
    b.power_on();
    EXPECT_EQ(b.peek(BackplaneBridge::ID_FLAGS), 0x40);
}

TEST(BackplaneBridge, AppleModeIsLeftOnlyByPowerOn) {
    std::FILE* log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    // The logger writes to a temporary file from here on, so that the text can be compared at the
    // end.
    log_set_stream(log);
    log_set_level(LOG_INFO);
    BridgeMachine m;
    // Bit 1 alone is stored but switches nothing: no reset is asked for and the CPU speed is not
    // forced.
    m.set(BackplaneBridge::MODE, 0x02);
    EXPECT_FALSE(m.bridge.take_reset_request());
    EXPECT_EQ(m.bus.forced_hz(), 0u);
    m.set(BackplaneBridge::MODE, 0x01);
    // Writing 0x01 after 0x02 gives 0x03, so bit 1 is not lost when the mode is entered.
    EXPECT_EQ(m.bridge.peek(BackplaneBridge::MODE), 0x03);
    EXPECT_EQ(m.bridge.cpu_hz(), 1'020'484u);
    EXPECT_EQ(m.bus.forced_hz(), 1'020'484u) << "the decoder follows at the write";
    // Asking takes the request away: the second call finds none, so a caller gets one reset for
    // one mode change.
    EXPECT_TRUE(m.bridge.take_reset_request());
    EXPECT_FALSE(m.bridge.take_reset_request());

    // Now $C000-$CFFF is the Apple II I/O page; the register block is gone.
    EXPECT_EQ(route_where(m.bridge.translate(0xC685, false, false)), tagged(SPACE_IO, 0x1685));
    // Written straight to the bridge, because the register block can no longer be reached through
    // the bus in this mode.
    m.bridge.write(BackplaneBridge::MODE, 0);
    EXPECT_TRUE(m.bridge.apple_mode());
    m.bus.cpu_reset();
    // A CPU reset drops bit 1 and keeps bit 0, so the machine comes up again in Apple II mode.
    EXPECT_EQ(m.bridge.peek(BackplaneBridge::MODE), 0x01);
    EXPECT_TRUE(m.bridge.apple_mode());
    m.bus.power_on();
    EXPECT_FALSE(m.bridge.apple_mode());
    EXPECT_EQ(m.bus.forced_hz(), 0u);

    log_set_level(LOG_WARNING);
    // The stream goes back to stderr before the file is closed; otherwise the logger would be left
    // holding a closed file.
    log_set_stream(stderr);
    std::rewind(log);
    char text[200] = {};
    std::string logged(text, std::fread(text, 1, sizeof text - 1, log));
    std::fclose(log);
    // The whole text is compared, so the mode must be logged once, and neither the write of 0x02
    // nor the resets may add a line at this level.
    EXPECT_EQ(logged, "I (northbridge) MODE: Apple II mode\n");
}

TEST(BackplaneBridge, ResetNoticesRestoreTheRegisters) {
    for (bool power : {false, true}) {
        SCOPED_TRACE(power ? "power-on" : "CPU reset");
        BridgeMachine m(true);
        const std::vector<Reg> changed = {{0, 9},     {3, 0x11},   {4, 0x12},   {10, 1},   {32, 3},
                                          {36, 4},    {37, 0},     {38, 0x85},  {48, 7},   {49, 1},
                                          {47, 0x80}, {50, 0x80},  {51, 5},     {52, 6},   {53, 7},
                                          {40, 0x20}, {23, 0x0E}};
        // These go through the bus and so must come before MODE is written, which removes the
        // register block from the I/O page.
        for (auto [r, v] : changed) m.set(r, v);
        EXPECT_EQ(m.reg(49), 1);
        m.bridge.write(BackplaneBridge::MODE, 0x03);
        if (power)
            m.bus.power_on();
        else
            m.bus.cpu_reset();
        const std::vector<Reg> expected = {{0, 0},  {3, 0x3F}, {4, 0x3F}, {10, 0}, {32, 0}, {36, 0},
                                           {37, 1}, {38, 0},   {48, 1},   {49, 0}, {47, 0}, {50, 0},
                                           {51, 0}, {52, 0},   {53, 0},   {40, 0}, {23, 0}};
        for (auto [r, v] : expected) {
            SCOPED_TRACE(testing::Message() << "register " << int{r});
            // peek() on the bridge works in Apple II mode too, which matters after the CPU reset,
            // where that mode is still on.
            EXPECT_EQ(m.bridge.peek(r), v);
        }
        EXPECT_EQ(m.bridge.peek(BackplaneBridge::MODE), power ? 0x00 : 0x01);
    }
}

TEST(BackplaneBridge, InterruptSummaryIsActiveLowByModule) {
    BridgeMachine m;
    test::ProbeTimer zero("zero", false), nine("nine", false), quiet("quiet", false);
    // Maps a 16-byte I/O range for a device under a module number; the irq flag decides whether
    // its line counts in the summary.
    auto put = [&](Device& d, u32 at, u8 module, bool irq) {
        m.bus.map(Decoder::MapLine{.first = tagged(SPACE_IO, at), .last = tagged(SPACE_IO, at + 15),
                                   .device = &d, .module = module, .irq = irq});
    };
    put(zero, 0x000, 0, true);
    put(nine, 0x480, 9, true);
    put(quiet, 0x100, 2, false);
    EXPECT_EQ(m.reg(BackplaneBridge::IRQ_LOW), 0xFF);
    EXPECT_EQ(m.reg(BackplaneBridge::IRQ_HIGH), 0xFF);
    zero.line = true;
    quiet.line = true;  // no interrupt line in its range
    // A pending module clears its bit. Module 0 is bit 0 of the low byte, giving 0xFE; module 9 is
    // bit 1 of the high byte, giving 0xFD.
    EXPECT_EQ(m.reg(BackplaneBridge::IRQ_LOW), 0xFE);
    EXPECT_EQ(m.reg(BackplaneBridge::IRQ_HIGH), 0xFF);
    nine.line = true;
    EXPECT_EQ(m.reg(BackplaneBridge::IRQ_HIGH), 0xFD);
    // The bridge's own line (module 13) is MSF and MSIE.
    m.set(BackplaneBridge::TBCTL, 0x20);
    EXPECT_EQ(m.reg(BackplaneBridge::TBCTL), 0x20);
    // Enabling the interrupt is not enough: MSF is still clear, so bit 5, for module 13, stays
    // high.
    EXPECT_EQ(m.reg(BackplaneBridge::IRQ_HIGH), 0xFD);

    // Only a read brings every device to the present first.
    zero.syncs.clear();
    // A peek must not move the devices' time, so the probe's list of syncs stays empty; the bus
    // read after it fills the list.
    m.bus.peek(BackplaneBridge::IRQ_LOW + BridgeMachine::REGS);
    EXPECT_TRUE(zero.syncs.empty());
    m.reg(BackplaneBridge::IRQ_LOW);
    EXPECT_FALSE(zero.syncs.empty());

    BackplaneBridge alone(false, nullptr);
    EXPECT_EQ(alone.peek(BackplaneBridge::IRQ_LOW), 0xFF);
}

// BRK, IRQ and NMI through a program: the handler at $8000 notes what window
// 0 shows, the hook's control register, then restores window 0 and looks again.
TEST(BackplaneBridge, VectorHookSwitchesWindowZeroOnBrkAndIrq) {
    BridgeMachine m(true);
    auto put = [&](u32 physical, std::vector<u8> bytes) {
        for (u8 b : bytes) m.low.bytes()[physical++] = b;
    };
    // Runs at $4000 through window 1. BRK at $400A returns two bytes on, so the 0xEA is skipped
    // and the program parks in the loop at $400C.
    put(0x004000, {0xA9, 0x80, 0x8D, 0xB2, 0xC6,    // arm the hook
                   0xA9, 0x05, 0x8D, 0xB3, 0xC6,    // hook bank 5
                   0x00, 0xEA, 0x4C, 0x0C, 0x40});  // BRK; JMP *
    // The interrupt pushes its return address into bank 0's stack before the vector is fetched and
    // window 0 switches. The handler must therefore restore window 0 before RTI, which would
    // otherwise pull from bank 5.
    put(0x008000, {0xAD, 0x00, 0x00, 0x8D, 0x00, 0x81,   // window 0 during the handler
                   0xAD, 0xB2, 0xC6, 0x8D, 0x01, 0x81,   // hook control
                   0x8D, 0xB6, 0xC6,                     // restore
                   0xAD, 0x00, 0x00, 0x8D, 0x02, 0x81,   // window 0 after the restore
                   0x40});                               // RTI
    // Bootsel puts RAM bank 63 at the top of memory, so the vectors live here: NMI and IRQ/BRK at
    // $8000, reset at $4000.
    put(0x0FFFFA, {0x00, 0x80, 0x00, 0x40, 0x00, 0x80});
    // Marks that tell the banks apart: window 0 reads 0x11 from bank 0 and 0x55 from bank 5.
    m.low.bytes()[0x000000] = 0x11;
    m.low.bytes()[0x014000] = 0x55;

    Cpu6502Core<Decoder> cpu(&m.bus);
    cpu.reset();
    auto run_to_loop = [&] {
        // The step limit keeps a program that went astray from hanging the test.
        for (int i = 0; i < 100 && cpu.PC != 0x400C; ++i) cpu.step();
        ASSERT_EQ(cpu.PC, 0x400C);
    };
    auto seen = [&] {
        std::vector<u8> v(m.low.bytes().begin() + 0x8100, m.low.bytes().begin() + 0x8103);
        // Cleared after each look, so that a handler that did not run cannot pass on the bytes of
        // the one before.
        std::fill(m.low.bytes().begin() + 0x8100, m.low.bytes().begin() + 0x8103, 0);
        return v;
    };
    run_to_loop();
    // Bit 4 in the hook's control register tells BRK from IRQ: 0x90 here, 0x80 for the other two.
    EXPECT_EQ(seen(), (std::vector<u8>{0x55, 0x90, 0x11})) << "BRK";
    EXPECT_EQ(m.bridge.peek(BackplaneBridge::SAVED_BANK), 0);

    // Reset leaves the interrupt disable flag set and RTI brought it back, and a 6502 takes no IRQ
    // in that state.
    cpu.P &= static_cast<u8>(~Cpu6502Core<Decoder>::FLAG_I);
    cpu.irq();
    run_to_loop();
    EXPECT_EQ(seen(), (std::vector<u8>{0x55, 0x80, 0x11})) << "IRQ; the hook stays armed";

    cpu.nmi();
    run_to_loop();
    EXPECT_EQ(seen(), (std::vector<u8>{0x11, 0x80, 0x11})) << "NMI leaves window 0";
}

TEST(BackplaneBridge, VectorHookRestsInAppleMode) {
    BackplaneBridge b(true, nullptr);
    b.write(BackplaneBridge::HOOK_CONTROL, 0x80);
    b.write(BackplaneBridge::HOOK_BANK, 7);
    b.write(BackplaneBridge::HIGH0, 3);
    b.write(BackplaneBridge::MODE, 1);
    b.vector_pull(0xFFFE, 0x30);
    // Bank 7 was not switched in, and bit 4 did not appear in the control register either.
    EXPECT_EQ(b.peek(BackplaneBridge::WINDOW0), 0);
    EXPECT_EQ(b.peek(BackplaneBridge::HOOK_CONTROL), 0x80);

    BackplaneBridge normal(true, nullptr);
    normal.write(BackplaneBridge::HOOK_CONTROL, 0x80);
    normal.write(BackplaneBridge::HOOK_BANK, 7);
    normal.write(BackplaneBridge::HIGH0, 3);
    normal.vector_pull(0xFFFE, 0x30);
    EXPECT_EQ(normal.peek(BackplaneBridge::SAVED_HIGH), 3);
    // Bank 7 begins at 0x01C000. The hook must also clear the high nibble, or the 3 set before
    // would give 0x31C010.
    EXPECT_EQ(route_where(normal.translate(0x0010, false, false)), 0x01C010u) << "nibble 0 after the hook";
    // The write itself triggers the restore, bank and nibble together; the value plays no part, as
    // the program above stores 0x90 here.
    normal.write(BackplaneBridge::RESTORE, 0);
    EXPECT_EQ(route_where(normal.translate(0x0010, false, false)), 0x300010u);
}

}  // namespace
}  // namespace qze::emu
