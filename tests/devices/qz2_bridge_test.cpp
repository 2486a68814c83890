/*
 * Checks how the bridge turns processor, DMA and external-master addresses into places in RAM,
 * flash or the I/O page, and how its registers, interrupt vectors and resets behave. Each test
 * builds a machine that joins a decoder to the bridge, with memories and interrupt sources behind
 * it. Register writes and data reads go over the bus and so pass through the bridge's own
 * translation, while peek and the translate and route calls ask the bridge directly. Table rows
 * each get a fresh machine, because register writes leave state behind. The last test runs an
 * assembled program on the processor core.
 */
#include "devices/Qz2Bridge.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

#include "core/cpu65816.h"
#include "core/decoder.h"
#include "core/memory.h"
#include "tests/support/probe_devices.h"

namespace qze::emu {
namespace {

using Reg = std::pair<u8, u8>;

// An interrupt source: its line stays up until it is written.
class IrqSource final : public Device {
public:
    // Sixteen bytes, the same length that raise() maps for a source.
    u64 size() const override { return 16; }
    u8 read(u32) override { return line ? 1 : 0; }
    u8 peek(u32) override { return line ? 1 : 0; }
    // Address and value do not matter: a write to any byte acknowledges the interrupt. Reads leave
    // the line up, so a handler that only looks at the device would be entered again.
    void write(u32, u8) override { line = false; }
    bool irq() override { return line; }
    bool line = false;
};

// A QZ-2 shaped decoder: the bridge with its register block and Apple II
// I/O page, 1 MB of RAM, RAM at F00000-F7FFFF and the 2 MB flash as RAM in
// the rom space.
struct Qz2Machine {
    // Block 13 of the I/O page: F80000 + 13 * 1000 (hex) = F8D000. Register 4, for example, is at
    // F8D004.
    static constexpr u32 REGS = 0xF8D000;

    explicit Qz2Machine(bool bootsel = false) : bridge(bootsel, nullptr) {
        // Bridge and decoder each need the other: the bridge asks the decoder for the state of the
        // interrupt lines, and the decoder asks the bridge for routes. Both pointers, and those to
        // the memories, point into this object, so a machine must not be copied or moved.
        bridge.set_decoder(&bus);
        bus.set_bridge(&bridge);
        map(0x000000, low);
        map(0xF00000, high);
        map(tagged(SPACE_ROM, 0), flash);
        io(0xD000, 0xD07F, bridge, 13, true);
        // This page starts at offset 10000, past the last offset FFFF that a native F8xxxx address
        // can give. It is reached through the Apple II translation, which sends C0E1 to 100E1.
        io(0x10000, 0x10FFF, bridge.apple_io(), 13, false);
        // Comes after the wiring and mapping, so the registers hold their power-on values when a
        // test starts.
        bus.power_on();
    }

    void map(u32 first, Ram& ram) {
        // The last address is inclusive, hence the -1: the 200000-byte flash ends at 1FFFFF of the
        // rom space.
        bus.map(Decoder::MapLine{.first = first, .last = first + static_cast<u32>(ram.size()) - 1,
                                 .device = &ram});
    }
    void io(u32 first, u32 last, Device& device, u8 module, bool irq) {
        bus.map(Decoder::MapLine{.first = tagged(SPACE_IO, first), .last = tagged(SPACE_IO, last),
                                 .device = &device, .module = module, .irq = irq});
    }
    // Raises the line of a source in the module's block (past the registers in block 13).
    void raise(u8 module) {
        // A source is mapped the first time it is raised; raising it again only lifts the line, so
        // no range is mapped twice. Module 3 gets 3000-300F, while module 13 gets D100-D10F
        // because D000-D07F already belongs to the registers.
        IrqSource& s = sources[module];
        if (!mapped[module]) {
            u32 first = module * 0x1000u + (module == 13 ? 0x100 : 0);
            io(first, first + 15, s, module, true);
            mapped[module] = true;
        }
        s.line = true;
    }
    // Goes over the bus in native addressing. In Apple II mode only 16 address bits count, so
    // tests use bridge.peek() there to look at a register.
    u8 reg(u8 r) { return bus.read_long(REGS + r); }
    void set(u8 r, u8 v) { bus.write_long(REGS + r, v); }
    void set(const std::vector<Reg>& regs) {
        for (auto [r, v] : regs) set(r, v);
    }
    // A native-mode vector read as the processor makes it.
    u8 vector_read(u32 address, bool emulation = false) {
        // The pull signal is up for just this one cycle. Left up, a later read of FFEE would be
        // taken for an interrupt vector instead of plain memory.
        bus.vector_pull(true);
        u8 v = bus.read_cycle(address, static_cast<u8>(KIND_VDA | (emulation ? KIND_E : 0)));
        bus.vector_pull(false);
        return v;
    }
    void enter_apple_mode() {
        set(Qz2Bridge::MODE, 1);
        // Writing MODE only asks for a reset. Taking the request also clears it, and the reset
        // itself is left to the caller, so the mode is entered in these three steps.
        EXPECT_TRUE(bridge.take_reset_request());
        bus.cpu_reset();
    }

    Decoder bus;
    Ram low{0x100000};
    Ram high{0x80000};
    Ram flash{0x200000};
    std::array<IrqSource, 16> sources;
    std::array<bool, 16> mapped{};
    Qz2Bridge bridge;
};

// Space tags with address zero, so a case can add the offset with an OR: IO | 0x0123 is offset 123
// of the I/O page.
const u32 IO = tagged(SPACE_IO, 0);
const u32 ROM = tagged(SPACE_ROM, 0);
const u32 NOWHERE = tagged(Qz2Bridge::SPACE_NOWHERE, 0);

// Calls the translation without a bus cycle and checks target, write permission and wait states.
// After power-on the banks at FC, FD and FE show flash banks 1, 2 and 3, so FEFFFF becomes 03FFFF;
// FF stays on flash bank 0 whatever registers 10-12 hold.
TEST(Qz2Bridge, MapsTheProcessorsAddresses) {
    struct Case {
        const char* what;
        std::vector<Reg> regs;
        u32 address;
        bool write;
        u32 where;
        bool writable;
        u8 wait;
    };
    // Wait states depend on direction: flash and slow RAM cost one on a read and none on a write,
    // while the I/O page costs one both ways. The bank registers keep five bits, enough for 32
    // banks of 64 KB or 2 MB: FF becomes 1F, and FC0001 then reads 1F0001.
    const Case cases[] = {
        {"overlay: bank 0 reads the flash", {}, 0x00FFFC, false, ROM | 0xFFFC, true, 1},
        {"overlay: writes reach RAM", {}, 0x000200, true, 0x000200, true, 0},
        {"overlay off", {{4, 0}}, 0x00FFFC, false, 0x00FFFC, true, 0},
        {"overlay stays off", {{4, 0}, {4, 1}}, 0x001234, false, 0x001234, true, 0},
        {"RAM bank 1", {}, 0x01ABCD, false, 0x01ABCD, true, 0},
        {"last RAM byte", {}, 0xEFFFFF, true, 0xEFFFFF, true, 0},
        {"slow RAM read", {}, 0xF00000, false, 0xF00000, true, 1},
        {"slow RAM write", {}, 0xF7FFFF, true, 0xF7FFFF, true, 0},
        {"I/O page read", {}, 0xF80123, false, IO | 0x0123, true, 1},
        {"I/O page write", {}, 0xF8FFFF, true, IO | 0xFFFF, true, 1},
        {"hole", {}, 0xF90000, false, NOWHERE | 0xF90000, false, 0},
        {"hole end", {}, 0xFBFFFF, true, NOWHERE | 0xFBFFFF, false, 0},
        {"flash bank FC", {}, 0xFC0010, false, ROM | 0x010010, false, 1},
        {"flash bank FE", {}, 0xFEFFFF, false, ROM | 0x03FFFF, false, 1},
        {"register 11 = 5", {{11, 5}}, 0xFD1234, false, ROM | 0x051234, false, 1},
        {"refused write", {{11, 5}}, 0xFD1234, true, ROM | 0x051234, false, 0},
        {"write enabled", {{11, 5}, {13, 0xFF}}, 0xFD1234, true, ROM | 0x051234, true, 0},
        {"bank is 5 bits", {{10, 0xFF}}, 0xFC0001, false, ROM | 0x1F0001, false, 1},
        {"top bank", {}, 0xFFFFFC, false, ROM | 0x00FFFC, false, 1},
        {"top bank ignores the banks", {{12, 7}, {13, 1}}, 0xFF0000, true, ROM, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Qz2Machine m;
        m.set(c.regs);
        // The registers were set over the bus, but this call asks for the route alone, so no
        // memory or device is touched.
        Route r = m.bridge.translate_long(c.address, KIND_VDA, false, c.write);
        EXPECT_EQ(route_where(r), c.where);
        EXPECT_EQ(route_writable(r), c.writable);
        EXPECT_EQ(route_wait(r), c.wait);
        EXPECT_EQ(route_flags(r), 0);
    }
}

TEST(Qz2Bridge, BootOverlayAndFlashThroughTheDecoder) {
    Qz2Machine m;
    // Different bytes at the same offset of flash and RAM show which of the two answered.
    m.flash.bytes()[0xFFFC] = 0x34;
    m.low.bytes()[0xFFFC] = 0x56;
    u64 before = m.bus.counter();
    EXPECT_EQ(m.bus.read_long(0x00FFFC), 0x34);
    // One cycle plus the flash wait state. The same read from RAM, further down, takes a single
    // count.
    EXPECT_EQ(m.bus.counter() - before, 2u);
    // The cycle is shown under the address the processor used, not the flash offset it was sent
    // to; the module number tells the two apart, 15 for flash and 13 for RAM.
    EXPECT_EQ(m.bus.last_cycle().display, 0x00FFFCu);
    EXPECT_EQ(m.bus.last_cycle().module, 15);
    m.bus.write_long(0x000200, 0x77);
    EXPECT_EQ(m.low.bytes()[0x200], 0x77);
    m.set(Qz2Bridge::OVERLAY, 0);
    before = m.bus.counter();
    EXPECT_EQ(m.bus.read_long(0x00FFFC), 0x56);
    EXPECT_EQ(m.bus.counter() - before, 1u);
    EXPECT_EQ(m.bus.last_cycle().module, 13);

    m.set(11, 5);
    m.flash.bytes()[0x051234] = 0xA5;
    EXPECT_EQ(m.bus.read_long(0xFD1234), 0xA5);
    m.bus.write_long(0xFD1234, 0x11);
    // The refused write is dropped without a trace: the byte stays A5, and the check below shows
    // that no abort was raised either.
    EXPECT_EQ(m.flash.bytes()[0x051234], 0xA5);
    m.set(Qz2Bridge::FLASH_WRITE, 1);
    m.bus.write_long(0xFD1234, 0x11);
    EXPECT_EQ(m.flash.bytes()[0x051234], 0x11);
    EXPECT_FALSE(m.bus.take_abort());

    // I/O blocks show as modules of the page.
    m.bus.read_long(0xF81FFF);
    EXPECT_EQ(m.bus.last_cycle().display, 0xF81FFFu);
    // The module is the offset divided by 1000 (hex): 1FFF lies in block 1, though no device is
    // mapped there.
    EXPECT_EQ(m.bus.last_cycle().module, 1);
}

// The vector is the base plus four times the lowest pending module. With the power-on base FF80,
// module 3 gives FF80 + 0C = FF8C even when module 13 was raised first. With nothing pending, or
// only module 15, entry 15 is used: FF80 + 3C = FFBC.
TEST(Qz2Bridge, VectoredInterrupts) {
    struct Case {
        const char* what;
        std::vector<u8> pending;
        std::vector<Reg> regs;
        u16 vector;
    };
    const Case cases[] = {
        {"nothing pending", {}, {}, 0xFFBC},
        {"module 3 and module 13", {13, 3}, {}, 0xFF8C},
        {"module 0", {0, 14}, {}, 0xFF80},
        {"module 14", {14}, {}, 0xFFB8},
        {"module 15 has no entry", {15}, {}, 0xFFBC},
        {"moved base", {3}, {{0, 0x7F}, {1, 0x12}}, 0x124C},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Qz2Machine m;
        m.set(c.regs);
        for (u8 module : c.pending) m.raise(module);
        u64 before = m.bus.counter();
        u8 low = m.vector_read(0x00FFEE);
        // Fetching the low byte costs a wait state, as the whole vector is prepared here; the high
        // byte then comes in one count.
        EXPECT_EQ(m.bus.counter() - before, 2u);
        EXPECT_EQ(m.bus.last_cycle().display, 0x00FFEEu);
        EXPECT_EQ(m.bus.last_cycle().module, 13);
        before = m.bus.counter();
        u8 high = m.vector_read(0x00FFEF);
        EXPECT_EQ(m.bus.counter() - before, 1u);
        EXPECT_EQ(low | high << 8, c.vector);
    }

    // In emulation mode the vectors come from memory, here the boot overlay's flash.
    Qz2Machine m;
    // Module 3 is pending on purpose: a bridge that also stepped in for emulation mode would
    // answer from FF8C rather than from the two flash bytes. The prepared vector also stays at its
    // idle FFBC.
    m.raise(3);
    m.flash.bytes()[0xFFFE] = 0x12;
    m.flash.bytes()[0xFFEE] = 0x34;
    EXPECT_EQ(m.vector_read(0x00FFFE, true), 0x12);
    EXPECT_EQ(m.vector_read(0x00FFEE, true), 0x34);
    EXPECT_EQ(m.bridge.prepared_vector(), 0xFFBC);
    // Outside a vector pull 0xFFEE is plain memory too.
    EXPECT_EQ(m.bus.read_long(0x00FFEE), 0x34);
}

// Source bits are active low, so a pending source clears its bit: 9 and 15 clear bits 1 and 7 of
// register 9, giving 7D. In register 6 bit 1 is the power-on flag and bit 0 is bootsel, hence 52
// and 53. A few registers, such as 40 and 48, are passed on to the embedded bridge, while 127
// keeps the outer bridge's own value.
TEST(Qz2Bridge, RegisterBlock) {
    struct Case {
        const char* what;
        bool bootsel;
        std::vector<u8> pending;
        std::vector<Reg> regs;
        u8 reg;
        u8 value;
    };
    const Case cases[] = {
        {"vector base low", false, {}, {}, 0, 0x80},
        {"vector base high", false, {}, {}, 1, 0xFF},
        {"vector base low keeps bits 6-7", false, {}, {{0, 0x7F}}, 0, 0x40},
        {"nothing pending", false, {}, {}, 2, 0x8F},
        {"lowest pending source", false, {9, 4}, {}, 2, 4},
        {"module 15 is no vector source", false, {15}, {}, 2, 0x8F},
        {"register 3 is not there", false, {}, {}, 3, 0xFF},
        {"overlay after power-on", false, {}, {}, 4, 1},
        {"no overlay with bootsel", true, {}, {}, 4, 0},
        {"overlay cannot come back", false, {}, {{4, 0}, {4, 1}}, 4, 0},
        {"MODE", false, {}, {}, 5, 0},
        {"identification and POR", false, {}, {}, 6, 0x52},
        {"identification with bootsel", true, {}, {}, 6, 0x53},
        {"read-only identification", false, {}, {{6, 0}}, 6, 0x52},
        {"sources 0-7", false, {3, 9}, {}, 8, 0xF7},
        {"sources 8-15", false, {3, 9, 15}, {}, 9, 0x7D},
        {"flash bank 10", false, {}, {}, 10, 1},
        {"flash bank 11", false, {}, {}, 11, 2},
        {"flash bank 12", false, {}, {{12, 0xE4}}, 12, 4},
        {"write enable", false, {}, {{13, 0xFE}}, 13, 0},
        {"write enable set", false, {}, {{13, 0x03}}, 13, 1},
        {"the embedded time base divider", false, {}, {}, 48, 1},
        {"the embedded TBCTL", false, {}, {{40, 0x20}}, 40, 0x20},
        {"the embedded identification is not forwarded", false, {}, {}, 127, 0xD5},
        {"unassigned", false, {}, {{30, 1}}, 30, 0xFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Qz2Machine m(c.bootsel);
        m.set(c.regs);
        for (u8 module : c.pending) m.raise(module);
        // The direct peek and the read over the bus must agree, which also checks that the
        // register block is mapped at the right offset.
        EXPECT_EQ(m.bridge.peek(c.reg), c.value);
        EXPECT_EQ(m.reg(c.reg), c.value);
    }

    // The embedded time base's interrupt line is module 13's source.
    Qz2Machine m;
    EXPECT_FALSE(m.bridge.irq());
    EXPECT_EQ(m.bridge.pending_sources(), 0xFFFF);
    // A bridge with no decoder attached has no lines to ask, so it must report all sixteen sources
    // idle rather than follow a null pointer.
    Qz2Bridge alone(false, nullptr);
    EXPECT_EQ(alone.pending_sources(), 0xFFFF);
    EXPECT_EQ(alone.peek(Qz2Bridge::SOURCE), Qz2Bridge::NO_SOURCE);
}

TEST(Qz2Bridge, ResetsAndAppleIIMode) {
    Qz2Machine m;
    // Values that differ from the power-on ones, so that each register shows whether the reset
    // restored it.
    m.set({{0, 0xC0}, {4, 0}, {11, 9}, {13, 1}});
    m.raise(3);
    m.vector_read(0x00FFEE);
    // Base FFC0 plus 4 * 3 is FFCC. Reading only the low vector byte is enough to prepare the full
    // address.
    EXPECT_EQ(m.bridge.prepared_vector(), 0xFFCC);
    EXPECT_TRUE(m.bridge.backplane().por());

    // Outside Apple II mode a CPU reset is a power-on of the bridge.
    m.bus.cpu_reset();
    EXPECT_EQ(m.reg(0), 0x80);
    EXPECT_EQ(m.reg(4), 1);
    EXPECT_EQ(m.reg(11), 2);
    EXPECT_EQ(m.reg(13), 0);
    // The power-on flag is the one thing that does not return: register 6 goes from 52 to 50 while
    // the others go back to their defaults.
    EXPECT_EQ(m.reg(6), 0x50);
    EXPECT_EQ(m.bridge.prepared_vector(), 0xFFBC);
    EXPECT_FALSE(m.bridge.backplane().por());
    EXPECT_FALSE(m.bridge.take_reset_request());

    // Only bit 0 of MODE counts, so FE asks for nothing.
    m.set(Qz2Bridge::MODE, 0xFE);
    EXPECT_FALSE(m.bridge.apple_mode());
    m.set({{0, 0xC0}, {11, 9}});
    m.enter_apple_mode();
    // The request was used up by enter_apple_mode(), and a second take finds none.
    EXPECT_FALSE(m.bridge.take_reset_request());
    m.set(Qz2Bridge::MODE, 1);
    EXPECT_FALSE(m.bridge.take_reset_request());
    EXPECT_TRUE(m.bridge.apple_mode());
    EXPECT_EQ(m.bridge.cpu_hz(), BackplaneBridge::APPLE_HZ);
    EXPECT_EQ(m.bridge.peek(Qz2Bridge::MODE), 1);
    // The reset in Apple II mode keeps the mode and leaves the overlay off.
    EXPECT_FALSE(m.bridge.boot_overlay());
    EXPECT_EQ(m.bridge.peek(0), 0x80);
    EXPECT_EQ(m.bridge.peek(11), 2);

    // A second CPU reset in Apple II mode is no power-on of the embedded bridge.
    Qz2Machine fresh;
    // The power-on flag of the embedded bridge survives both this reset and the next one, so
    // register 6 still reads 52.
    fresh.enter_apple_mode();
    fresh.bus.cpu_reset();
    EXPECT_TRUE(fresh.bridge.apple_mode());
    EXPECT_TRUE(fresh.bridge.backplane().por());
    EXPECT_EQ(fresh.bridge.peek(6), 0x52);
    // A power-on leaves Apple II mode and brings the overlay back.
    fresh.bus.power_on();
    EXPECT_FALSE(fresh.bridge.apple_mode());
    EXPECT_TRUE(fresh.bridge.boot_overlay());
    EXPECT_EQ(fresh.bridge.cpu_hz(), 0u);
    EXPECT_EQ(fresh.bridge.peek(6), 0x50);
}

TEST(Qz2Bridge, AppleIIModeMapsThroughTheEmbeddedSwitches) {
    Qz2Machine m;
    m.enter_apple_mode();
    // In this mode bank 0E of RAM serves as the Apple II ROM, so a read of D000 comes from 0ED000
    // while a write goes to the language card at 02D000.
    m.low.bytes()[0x0ED000] = 0x4C;
    m.low.bytes()[0x001234] = 0x99;
    // Only the low 16 bits count.
    EXPECT_EQ(m.bus.read_long(0x12D000), 0x4C);
    EXPECT_EQ(m.bus.read_long(0xFF1234), 0x99);
    m.bus.write_long(0x00D000, 0x01);  // language card write: bank 2
    EXPECT_EQ(m.low.bytes()[0x02D000], 0x01);
    EXPECT_EQ(m.low.bytes()[0x0ED000], 0x4C);
    // Only the route is asked for, so the soft switch at C0E1 is not triggered.
    Route r = m.bridge.translate_long(0x00C0E1, KIND_VDA, false, false);
    EXPECT_EQ(route_where(r), IO | 0x100E1);
    EXPECT_TRUE(route_writable(r));

    struct Case {
        const char* what;
        u16 switch_on;  // a soft switch written first, 0 for none
        u16 address;
        bool write;
        u32 display;
        u8 module;
    };
    // The module follows the function and not the mapped block: the whole page belongs to module
    // 13 in the decoder, yet the keyboard shows as 11 and the disk as 12. Direction matters too,
    // as C000 is the keyboard on a read and a switch on a write. Internal ROM is displayed at its
    // place in bank 0E.
    const Case cases[] = {
        {"keyboard read", 0, 0xC000, false, 0xC000, 11},
        {"switch write", 0, 0xC000, true, 0xC000, 13},
        {"strobe", 0, 0xC010, false, 0xC010, 11},
        {"speaker", 0, 0xC030, false, 0xC030, 11},
        {"game port", 0, 0xC061, false, 0xC061, 11},
        {"paddle trigger", 0, 0xC070, true, 0xC070, 11},
        {"display switches", 0, 0xC050, false, 0xC050, 13},
        {"language card", 0, 0xC083, false, 0xC083, 13},
        {"Disk II", 0, 0xC0EC, false, 0xC0EC, 12},
        {"unused slot I/O", 0, 0xC0A0, false, 0xC0A0, 15},
        {"$C020", 0, 0xC020, false, 0xC020, 15},
        {"slot ROM", 0, 0xC100, false, 0xC100, 15},
        {"Disk II PROM", 0, 0xC600, false, 0xC600, 12},
        {"slot 3 is internal", 0, 0xC3FF, false, 0x0EC3FF, 13},
        {"INTCXROM", 0xC007, 0xC600, false, 0x0EC600, 13},
        {"SLOTC3ROM", 0xC00B, 0xC300, false, 0xC300, 15},
        {"$C800 is slot space", 0, 0xC800, false, 0xC800, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh machine for each row, because touching a soft switch or slot 3's ROM changes how
        // later addresses map.
        Qz2Machine n;
        n.enter_apple_mode();
        if (c.switch_on) n.bus.write_long(c.switch_on, 0);
        if (c.write)
            n.bus.write_long(c.address, 0);
        else
            n.bus.read_long(c.address);
        EXPECT_EQ(n.bus.last_cycle().display, c.display);
        EXPECT_EQ(n.bus.last_cycle().module, c.module);
    }
    // Touching slot 3's ROM selects the internal $C800-$CFFF until $CFFF.
    m.bus.read_long(0xC300);
    m.bus.read_long(0xC800);
    EXPECT_EQ(m.bus.last_cycle().display, 0x0EC800u);
    m.bus.read_long(0xCFFF);
    m.bus.read_long(0xC800);
    EXPECT_EQ(m.bus.last_cycle().module, 15);
}

// The space argument picks the address map: 0 is the normal one, 1 treats the top megabyte as
// plain RAM and 2 is the rom space, where 3FFFFF wraps to 1FFFFF. DMA sees no overlay and gets
// nowhere in the I/O page. An external master does reach modules 11 and 14 there, but not 8 or 13,
// and pays the page's wait state even when it is refused.
TEST(Qz2Bridge, DmaAndExternalMasterRoutes) {
    struct Case {
        const char* what;
        bool master;
        u32 address;
        u8 space;
        bool write;
        u32 where;
        bool writable;
        u8 wait;
    };
    const Case cases[] = {
        {"DMA RAM", false, 0x012345, 0, true, 0x012345, true, 0},
        {"DMA bank 0 has no overlay", false, 0x00FFFC, 0, false, 0x00FFFC, true, 0},
        {"DMA slow RAM read", false, 0xF01234, 0, false, 0xF01234, true, 1},
        {"DMA slow RAM write", false, 0xF01234, 0, true, 0xF01234, true, 0},
        {"DMA top megabyte", false, 0xF01234, 1, true, tagged(SPACE_TOPRAM, 0xF01234), true, 0},
        {"DMA top megabyte at the I/O page", false, 0xF8D000, 1, false,
         tagged(SPACE_TOPRAM, 0xF8D000), true, 0},
        {"DMA to the bridge goes nowhere", false, 0xF8D000, 0, true, NOWHERE | 0xF8D000, false, 0},
        {"DMA read of the I/O page", false, 0xF80000, 0, false, NOWHERE | 0xF80000, false, 0},
        {"DMA hole", false, 0xFA0000, 0, false, NOWHERE | 0xFA0000, false, 0},
        {"DMA flash bank read", false, 0xFD0010, 0, false, ROM | 0x020010, false, 1},
        {"DMA top bank read", false, 0xFFFFFF, 0, false, ROM | 0x00FFFF, false, 1},
        {"DMA flash write", false, 0xFD0010, 0, true, NOWHERE | 0xFD0010, false, 0},
        {"DMA rom space read", false, 0x3FFFFF, 2, false, ROM | 0x1FFFFF, false, 1},
        {"DMA rom space write", false, 0x001000, 2, true, NOWHERE | 0x001000, false, 0},
        {"master RAM", true, 0x00FFFC, 0, false, 0x00FFFC, true, 0},
        {"master slow RAM read", true, 0xF7FFFF, 0, false, 0xF7FFFF, true, 1},
        {"master top megabyte", true, 0xFFFFFF, 1, true, tagged(SPACE_TOPRAM, 0xFFFFFF), true, 0},
        {"master module 11", true, 0xF8B000, 0, true, IO | 0xB000, true, 1},
        {"master module 8", true, 0xF88000, 0, false, NOWHERE | 0xF88000, false, 1},
        {"master module 13", true, 0xF8DFFF, 0, true, NOWHERE | 0xF8DFFF, false, 1},
        {"master module 14", true, 0xF8E000, 0, true, IO | 0xE000, true, 1},
        {"master beyond the page", true, 0xFC0000, 0, false, NOWHERE | 0xFC0000, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Qz2Machine m;
        Route r = c.master ? m.bridge.route_master(c.address, c.space, c.write, 0)
                           : m.bridge.route_dma(c.address, c.space, c.write);
        EXPECT_EQ(route_where(r), c.where);
        EXPECT_EQ(route_writable(r), c.writable);
        EXPECT_EQ(route_wait(r), c.wait);
        EXPECT_EQ(route_flags(r), 0);
    }

    Qz2Machine m;
    test::ProbeMemory module8(16);
    test::ProbeMemory module11(16);
    m.io(0x8000, 0x800F, module8, 8, false);
    m.io(0xB000, 0xB00F, module11, 11, false);
    m.bus.external_access(0xF8B000, 0, true, 0x5A);
    EXPECT_EQ(module11.at(0), 0x5A);
    EXPECT_EQ(m.bus.last_cycle().module, 11);
    // A refused read returns FF. The access counts of the probe below show that its device was not
    // asked at all.
    EXPECT_EQ(m.bus.external_access(0xF88000, 0, false, 0), 0xFF);
    m.bus.external_access(0xF88000, 0, true, 0x5A);
    EXPECT_EQ(module8.reads + module8.writes, 0);
    // A DMA write to the bridge's registers changes nothing.
    m.bus.dma_write_byte(m.bridge.route_dma(0xF8D000, 0, true), 0, 0);
    EXPECT_TRUE(m.bridge.boot_overlay());

    EXPECT_EQ(m.bridge.cycle_module(0), 13);
    EXPECT_EQ(m.bridge.cycle_module(1), 8);
    EXPECT_EQ(m.bridge.cycle_module(2), 14);
    // The window of 10000 bytes in blocks of 4096 gives the sixteen modules.
    EXPECT_EQ(m.bridge.io_window(), (IoWindow{0xF80000, 0x10000, 4096}));
    EXPECT_TRUE(m.bridge.has_rom_space());
}

TEST(Qz2Bridge, FirmwareTakesVectoredInterrupts) {
    std::ifstream file(QZE_ASM_DIR "/tests/devices/asm/qz2_vectors.bin", std::ios::binary);
    ASSERT_TRUE(file) << "assembled program missing";
    std::vector<u8> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Exactly one 64 KB flash bank: the overlay shows it in bank 0 at reset, and bank FF shows the
    // same bytes once the overlay is off.
    ASSERT_EQ(image.size(), 0x10000u);
    Qz2Machine m;
    std::copy(image.begin(), image.end(), m.flash.bytes().begin());
    // Raised out of order. The expected log 3, 5, 15 shows that the lowest module is served first
    // and that each line is dropped before the next is taken.
    m.raise(5);
    m.raise(3);
    m.raise(15);
    Cpu65816Core<Decoder> cpu(&m.bus);
    cpu.reset();
    // The step limit ends the test if the program never stops, for example when a line stays up
    // and its handler is entered without end.
    for (int i = 0; i < 5000 && cpu.run_state != Cpu65816Core<Decoder>::STOPPED; ++i) {
        cpu.step();
        // The interrupt line is sampled after every step, so the processor sees it drop as soon as
        // a handler has written to the source.
        if (m.bus.service()) cpu.irq();
    }
    ASSERT_EQ(cpu.run_state, Cpu65816Core<Decoder>::STOPPED);
    EXPECT_EQ(cpu.PBR, 0xFF);
    EXPECT_FALSE(m.bridge.boot_overlay());
    const std::vector<u8> log(m.low.bytes().begin() + 0x210, m.low.bytes().begin() + 0x213);
    EXPECT_EQ(log, (std::vector<u8>{3, 5, 15}));
    EXPECT_EQ(m.low.bytes()[0x200], 3);
}

}  // namespace
}  // namespace qze::emu
