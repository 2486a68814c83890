/*
 * Checks the Apple II I/O page at $C000-$CFFF and the memory map its switches select. Most tests
 * go through the decoder and bridge as a processor would, then look at the switches, the mapped
 * address or the byte returned. Fakes stand in for the input card and disk controller and record
 * the calls that reach them, which shows whether an access had side effects. A bus read or write
 * may flip switches and counts as a cycle, while a peek must do neither. The last test runs a real
 * 6502 program through the same path.
 */
#include "devices/AppleIo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "core/cpu6502.h"
#include "tests/devices/bridge_machine.h"

namespace qze::emu {
namespace {

using test::BridgeMachine;

// The USB card as the I/O page sees it: registers it can set, and the
// offsets read with side effects.
class FakeInput : public Device {
public:
    u64 size() const override { return 128; }
    // Only read is recorded; peek returns the same register silently, so reads lists exactly the
    // accesses made with side effects.
    u8 read(u32 offset) override {
        reads.push_back(offset);
        return regs[offset];
    }
    u8 peek(u32 offset) override { return regs[offset]; }
    void write(u32, u8) override {}

    u8 regs[128] = {};
    std::vector<u32> reads;
};

class FakeDisk : public Disk2Port {
public:
    // Notes offset, direction and value in decimal, so a write of 0x96 to offset 15 becomes "15
    // w150". The result carries the offset in its low digit, which lets a test see that the right
    // one arrived.
    u8 access(u32 offset, bool write, u8 value, bool side_effects) override {
        calls.push_back(std::to_string(offset) + (write ? " w" : " r") + std::to_string(value) +
                        (side_effects ? "" : " peek"));
        return static_cast<u8>(0xA0 | offset);
    }
    void set_free_running(bool on) override { calls.push_back(on ? "free" : "locked"); }
    void reset() override { calls.push_back("reset"); }
    const u8* boot_prom() const override { return loaded ? prom : nullptr; }

    bool loaded = false;
    u8 prom[256] = {};
    std::vector<std::string> calls;
};

// A QZ-1 in Apple II mode; $C000-$CFFF reach the I/O page through the bridge.
class AppleIoTest : public ::testing::Test {
protected:
    void SetUp() override {
        io().set_input(&input);
        m.enter_apple_mode();
        // Fills $C000-$FFFF of the internal ROM. Since 256 * 7 is a multiple of 256, i * 7 alone
        // would repeat on every page; adding the page number makes the same offset differ between
        // neighbouring pages. $C300, for example, holds 3.
        for (u32 i = 0; i < 0x4000; ++i)
            m.low.bytes()[AppleIo::ROM_BASE + 0xC000 + i] = static_cast<u8>(i * 7 + (i >> 8));
    }
    AppleIo& io() { return m.bridge.apple_io(); }
    const AppleIo::Switches& sw() { return io().switches(); }
    // ORs the address in, which works because the low 16 bits of ROM_BASE are zero: $D000 lies at
    // 0x0ED000.
    u8 rom(u16 address) { return m.low.bytes()[AppleIo::ROM_BASE | address]; }
    // Switch accesses at the processor's addresses; W marks a write.
    void touch(const std::vector<u32>& accesses) {
        for (u32 a : accesses) {
            // W is bit 16, just above a processor address, so the cast to u16 strips it: 0x1C009
            // is a write to $C009.
            if (a & 0x10000)
                m.bus.write(static_cast<u16>(a), 0);
            else
                m.bus.read(static_cast<u16>(a));
        }
    }
    static constexpr u32 W = 0x10000;

    BridgeMachine m;
    FakeInput input;
};

TEST_F(AppleIoTest, MemoryMapFollowsTheSwitches) {
    struct Case {
        const char* what;
        std::vector<u32> accesses;
        u16 address;
        bool write;
        u32 physical;
        bool writable;
    };
    // Reads and writes are mapped separately. At reset $D000 reads ROM while writes pass to bank 2
    // of the RAM, at 0x02D000. Writing is therefore already on, which is why a single $C083 read
    // gives writable RAM. With 80STORE on, PAGE2 decides between main and auxiliary for the text
    // page, and with HIRES for $2000 too, whatever RAMRD says; with it off, RAMRD decides, as the
    // last case shows.
    const Case cases[] = {
        {"ROM at reset", {}, 0xD000, false, 0x0ED000, false},
        {"reset vector", {}, 0xFFFC, false, 0x0EFFFC, false},
        {"write-through to bank 2", {}, 0xD000, true, 0x02D000, true},
        {"high RAM writes", {}, 0xE000, true, 0x02E000, true},
        {"main zero page", {}, 0x0080, false, 0x000080, true},
        {"bank 1 read", {0xC08B, 0xC08B}, 0xD000, false, 0x04D000, true},
        {"bank 1 write", {0xC08B, 0xC08B}, 0xD000, true, 0x04D000, true},
        {"bank 1 leaves $E000", {0xC08B, 0xC08B}, 0xE000, false, 0x02E000, true},
        {"bank 1 auxiliary", {0xC08B, 0xC08B, W | 0xC009}, 0xD000, false, 0x05D000, true},
        {"auxiliary zero page", {W | 0xC009}, 0x01FF, false, 0x0101FF, true},
        {"auxiliary high RAM", {0xC083, W | 0xC009}, 0xF000, false, 0x03F000, true},
        {"$C080 reads RAM", {0xC080}, 0xD000, false, 0x02D000, true},
        {"$C080 protects", {0xC080}, 0xD000, true, 0x0ED000, false},
        {"$C082 reads ROM", {0xC082}, 0xD000, false, 0x0ED000, false},
        {"RAMRD", {W | 0xC003}, 0x0800, false, 0x010800, true},
        {"RAMRD leaves writes", {W | 0xC003}, 0x0800, true, 0x000800, true},
        {"RAMWRT", {W | 0xC005}, 0xBFFF, true, 0x01BFFF, true},
        {"RAMRD leaves the stack", {W | 0xC003}, 0x0100, false, 0x000100, true},
        {"80STORE page 2 text", {W | 0xC001, 0xC055}, 0x0400, false, 0x010400, true},
        {"80STORE beyond text", {W | 0xC001, 0xC055}, 0x0800, false, 0x000800, true},
        {"80STORE without HIRES", {W | 0xC001, 0xC055}, 0x2000, false, 0x002000, true},
        {"80STORE with HIRES", {W | 0xC001, 0xC055, 0xC057}, 0x2000, false, 0x012000, true},
        {"80STORE page 1 over RAMRD", {W | 0xC001, W | 0xC003}, 0x0400, false, 0x000400, true},
        {"PAGE2 alone", {0xC055, W | 0xC003}, 0x0400, false, 0x010400, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m.bus.cpu_reset();  // the switches' reset values; Apple II mode stays
        touch(c.accesses);
        AppleIo::Mapping got = io().map_address(c.address, c.write);
        EXPECT_EQ(got.physical, c.physical);
        EXPECT_EQ(got.writable, c.writable);
        // The bridge must agree with the page's own answer, as the processor's accesses go by the
        // bridge's route.
        Route r = m.bridge.translate(c.address, false, c.write);
        EXPECT_EQ(route_where(r), c.physical);
        EXPECT_EQ(route_writable(r), c.writable);
    }
}

TEST_F(AppleIoTest, TwoOddReadsEnableLanguageCardWriting) {
    // Reset leaves writing enabled, so an even address first turns it off; otherwise the pair
    // would have nothing to show.
    touch({0xC080});
    EXPECT_EQ(sw().lcwrite, 0);
    // The first read arms prewrite, the write disarms it and the last read arms it again, so one
    // more odd read is needed.
    touch({0xC081, W | 0xC081, 0xC081});
    EXPECT_EQ(sw().lcwrite, 0) << "the write between broke the pair";
    touch({0xC081});
    EXPECT_EQ(sw().lcwrite, 1);
    EXPECT_EQ(sw().lcram, 0);
    EXPECT_EQ(sw().bank2, 1);
    // An even address drops both the write enable and the armed state; bit 3 of the address
    // selects bank 1.
    touch({0xC08A});
    EXPECT_EQ(sw().lcwrite, 0);
    EXPECT_EQ(sw().bank2, 0);
    EXPECT_EQ(sw().prewrite, 0);
}

TEST_F(AppleIoTest, StatusReadsShowEachSwitchWithTheKeyInTheLowBits) {
    struct Case {
        u32 on;
        u32 off;
        u16 status;
    };
    const Case cases[] = {
        {W | 0xC001, W | 0xC000, 0xC018}, {W | 0xC003, W | 0xC002, 0xC013}, {W | 0xC005, W | 0xC004, 0xC014},
        {W | 0xC007, W | 0xC006, 0xC015}, {W | 0xC009, W | 0xC008, 0xC016}, {W | 0xC00B, W | 0xC00A, 0xC017},
        {W | 0xC00D, W | 0xC00C, 0xC01F}, {W | 0xC00F, W | 0xC00E, 0xC01E}, {0xC051, 0xC050, 0xC01A},
        {W | 0xC053, W | 0xC052, 0xC01B}, {0xC055, 0xC054, 0xC01C},           {0xC057, 0xC056, 0xC01D},
        {0xC083, 0xC08B, 0xC011},         {0xC083, 0xC082, 0xC012},           {0xC05E, 0xC05F, 0xC07F},
        {W | 0xC07E, W | 0xC07F, 0xC07E},
    };
    // Bit 7 is set in the key register as well, so reading 0x41 with a switch off proves that the
    // switch replaces bit 7 and only the low seven bits come from the key.
    input.regs[AppleIo::IN_KEY] = 0xC1;
    // The switches are not reset between cases; a case leaves its own switch off for the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.status);
        touch({c.on});
        EXPECT_EQ(m.bus.read(c.status), 0xC1);
        touch({c.off});
        EXPECT_EQ(m.bus.read(c.status), 0x41);
    }
}

TEST_F(AppleIoTest, KeyboardSpeakerAndPaddlesGoToTheInputDevice) {
    input.regs[AppleIo::IN_KEY] = 0xC1;
    input.regs[AppleIo::IN_STROBE] = 0xC1;
    EXPECT_EQ(m.bus.read(0xC000), 0xC1);
    EXPECT_EQ(m.bus.read(0xC00F), 0xC1);
    EXPECT_EQ(m.bus.peek(0xC010), 0xC1);
    EXPECT_TRUE(input.reads.empty()) << "peeks and the key register have no side effects";
    EXPECT_EQ(m.bus.read(0xC010), 0xC1);
    m.bus.write(0xC010, 0);
    m.bus.write(0xC01F, 0);
    m.bus.read(0xC030);
    m.bus.write(0xC03F, 0);
    m.bus.peek(0xC030);
    m.bus.read(0xC070);
    m.bus.write(0xC07D, 0);
    // Offset 1, the strobe, for the read of $C010 and the writes to $C010 and $C01F; 38 for the
    // speaker, read and written; 33 for the paddles. The peeks at $C010 and $C030 add nothing.
    EXPECT_EQ(input.reads, (std::vector<u32>{1, 1, 1, 38, 38, 33, 33}));

    // Without an input device the key bits read 0, so $C018 shows only its switch, here off; the
    // speaker address reads 0xFF instead.
    io().set_input(nullptr);
    EXPECT_EQ(m.bus.read(0xC000), 0);
    EXPECT_EQ(m.bus.read(0xC010), 0);
    EXPECT_EQ(m.bus.read(0xC018), 0x00);
    EXPECT_EQ(m.bus.read(0xC061), 0);
    EXPECT_EQ(m.bus.read(0xC030), 0xFF);
}

TEST_F(AppleIoTest, GamePortButtonsIncludeTheAppleKeys) {
    struct Case {
        u8 port;       // input register 32
        u8 modifiers;  // HID modifier byte
        u8 expected;   // bit n: $C061 + n set
    };
    // $C061-$C063 show bits 4-6, $C064-$C067 bits 0-3.
    const Case cases[] = {
        {0x00, 0x00, 0x00}, {0x10, 0x00, 0x01}, {0x40, 0x00, 0x04}, {0x05, 0x00, 0x28},
        {0x00, 0x04, 0x01}, {0x00, 0x08, 0x01}, {0x00, 0x40, 0x02}, {0x00, 0x80, 0x02},
        {0x00, 0x33, 0x00}, {0x20, 0x04, 0x03},
    };
    input.regs[AppleIo::IN_KEY] = 0x25;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int{c.port} << " " << int{c.modifiers});
        input.regs[AppleIo::IN_BUTTONS] = c.port;
        input.regs[AppleIo::IN_MODIFIERS] = c.modifiers;
        for (u16 n = 0; n < 7; ++n) {
            u8 on = (c.expected >> n) & 1 ? 0x80 : 0x00;
            EXPECT_EQ(m.bus.read(static_cast<u16>(0xC061 + n)), on | 0x25);
            // $C069-$C06F repeat $C061-$C067.
            EXPECT_EQ(m.bus.read(static_cast<u16>(0xC069 + n)), on | 0x25);
        }
        // Not a button, so it does not carry the key bits 0x25 either.
        EXPECT_EQ(m.bus.read(0xC060), 0);
        EXPECT_EQ(m.bus.read(0xC068), 0);
    }
}

TEST_F(AppleIoTest, AnnunciatorsAndDoubleHires) {
    EXPECT_EQ(sw().annunciators, 0x08);
    // Odd addresses set an annunciator and even ones clear it. From 0x08, $C059 sets bit 0, $C05B
    // sets bit 1 and $C05E clears bit 3, giving 0x03; clearing bit 3 also turns double hi-res on.
    touch({0xC059, W | 0xC05B, 0xC05E});
    EXPECT_EQ(sw().annunciators, 0x03);
    EXPECT_EQ(sw().dhires, 1);
    touch({0xC05F, 0xC058});
    EXPECT_EQ(sw().annunciators, 0x0A);
    EXPECT_EQ(sw().dhires, 0);
    m.bus.peek(0xC059);
    EXPECT_EQ(sw().annunciators, 0x0A);
}

TEST_F(AppleIoTest, PeeksChangeNoSwitch) {
    for (u16 a : {0xC001, 0xC051, 0xC057, 0xC059, 0xC05E, 0xC080, 0xC081, 0xC08B, 0xC300, 0xCFFF})
        m.bus.peek(a);
    // A fresh Switches holds the reset values. memcmp compares raw bytes, padding included, so the
    // struct has to stay free of padding for this check to hold.
    AppleIo::Switches reset;
    EXPECT_EQ(std::memcmp(&sw(), &reset, sizeof reset), 0);
}

// A frame is 262 lines of 65 cycles, 17,030 in all, of which the first 192 lines, 12,480 cycles,
// are visible. Bit 7 is set while the picture is drawn and clear during blanking.
TEST_F(AppleIoTest, VerticalBlankFollowsTheCycleCount) {
    // The read itself is cycle 12,479 of the frame.
    while (m.bus.counter() < 17'030 + 12'478) m.bus.idle();
    EXPECT_EQ(m.bus.read(0xC019) & 0x80, 0x80);
    // One cycle later, at 12,480, blanking has begun.
    EXPECT_EQ(m.bus.read(0xC019) & 0x80, 0x00);
    while (m.bus.counter() < 2 * 17'030 - 1) m.bus.idle();
    EXPECT_EQ(m.bus.read(0xC019) & 0x80, 0x80) << "a new frame";
}

TEST_F(AppleIoTest, PeripheralRomSpace) {
    FakeDisk disk;
    io().set_disk2(&disk);
    // The controller is attached but its boot_prom() returns null, which reads as 0xFF.
    EXPECT_EQ(m.bus.read(0xC600), 0xFF) << "no boot PROM";
    disk.loaded = true;
    disk.prom[0x5C] = 0xA2;
    EXPECT_EQ(m.bus.read(0xC65C), 0xA2);
    EXPECT_EQ(m.bus.read(0xC800), 0xFF);
    EXPECT_EQ(m.bus.read(0xC400), 0xFF);

    // Reading slot 3's page also switches the internal ROM in at $C800-$CFFF, until an access to
    // $CFFF switches it out again.
    EXPECT_EQ(m.bus.read(0xC300), rom(0xC300)) << "slot 3 shows the internal ROM";
    EXPECT_EQ(sw().intc8rom, 1);
    EXPECT_EQ(m.bus.read(0xC800), rom(0xC800));
    EXPECT_EQ(m.bus.read(0xCFFE), rom(0xCFFE));
    EXPECT_EQ(m.bus.read(0xCFFF), rom(0xCFFF)) << "the read itself still sees it";
    EXPECT_EQ(sw().intc8rom, 0);
    EXPECT_EQ(m.bus.read(0xC800), 0xFF);
    m.bus.write(0xC3FF, 0);
    EXPECT_EQ(sw().intc8rom, 1) << "writes count as accesses";
    m.bus.write(0xCFFF, 0);
    EXPECT_EQ(sw().intc8rom, 0);

    m.bus.write(0xC00B, 0);  // SLOTC3ROM
    // With SLOTC3ROM on, slot 3 is an empty slot, and reading it no longer brings in the ROM at
    // $C800.
    EXPECT_EQ(m.bus.read(0xC300), 0xFF);
    EXPECT_EQ(sw().intc8rom, 0);
    m.bus.write(0xC007, 0);  // INTCXROM
    // INTCXROM covers the whole range, even the boot PROM at $C65C, which the disk still offers.
    for (u16 a : {0xC100, 0xC300, 0xC65C, 0xC800, 0xCFFE}) EXPECT_EQ(m.bus.read(a), rom(a));
    m.bus.write(0xC100, 0x55);
    EXPECT_EQ(m.bus.read(0xC100), rom(0xC100)) << "writes store nothing";

    AppleIo alone;
    // Offsets count from $C000, so 0x007 is INTCXROM again, here on a page with no bridge around
    // it.
    alone.write(0x007, 0);
    EXPECT_EQ(alone.read(0x100), 0xFF) << "no decoder, no internal ROM";
}

TEST_F(AppleIoTest, DiskAccessesAndModeNoticesReachTheController) {
    EXPECT_EQ(m.bus.read(0xC0E9), 0xFF) << "no controller";
    FakeDisk disk;
    io().set_disk2(&disk);
    EXPECT_EQ(m.bus.read(0xC0E9), 0xA9);
    m.bus.write(0xC0EF, 0x96);
    // The peek is passed on with side_effects false, so the controller can answer without moving
    // its state.
    EXPECT_EQ(m.bus.peek(0xC0EC), 0xAC);
    m.bus.cpu_reset();
    m.bus.power_on();
    m.bridge.write(BackplaneBridge::MODE, 1);
    // The bridge's notices reset the page, and so does the decoder's round of device resets.
    EXPECT_EQ(disk.calls, (std::vector<std::string>{"9 r0", "15 w150", "12 r0 peek", "reset", "reset",
                                                     "reset", "free", "reset", "locked"}));
}

// A program in main RAM (the ROM it would run from goes away) turns on the language card's bank 1, writes
// through it, and reads back: the processor sees its own byte at $D000, the
// ROM is untouched, and the byte lies in the bank-1 RAM.
TEST(AppleIoProgram, LanguageCardWriteAndReadBack) {
    BridgeMachine m;
    std::span<u8> low = m.low.bytes();
    const std::vector<u8> program = {
        0xAD, 0x8B, 0xC0, 0xAD, 0x8B, 0xC0,  // LDA $C08B twice: bank 1, read and write RAM
        0xA9, 0x5A, 0x8D, 0x00, 0xD0,        // STA $D000
        0xAD, 0x00, 0xD0, 0x8D, 0x00, 0x03,  // LDA $D000; STA $0300
        0xAD, 0x8A, 0xC0,                    // LDA $C08A: ROM again
        0xAD, 0x00, 0xD0, 0x8D, 0x01, 0x03,  // LDA $D000; STA $0301
        0x4C, 0x1A, 0x08};                   // JMP *
    std::copy(program.begin(), program.end(), low.begin() + 0x000800);
    // Marks the ROM byte under $D000, so the program's two loads from there can be told apart.
    low[0x0ED000] = 0xEE;
    // The reset vector, low byte first, points at the copy of the program at $0800; it must be in
    // place before cpu.reset() fetches it.
    low[0x0EFFFC] = 0x00;
    low[0x0EFFFD] = 0x08;

    m.enter_apple_mode();
    Cpu6502Core<Decoder> cpu(&m.bus);
    cpu.reset();
    ASSERT_EQ(cpu.PC, 0x0800) << "the reset vector comes from the ROM";
    // Nine instructions lead to the closing jump at $081A; the limit of 50 only ends the loop if
    // the program goes astray.
    for (int i = 0; i < 50 && cpu.PC != 0x081A; ++i) cpu.step();
    EXPECT_EQ(low[0x000300], 0x5A);
    // $C08A turned RAM reading off, so the second load saw the ROM's 0xEE and not the 0x5A stored
    // before.
    EXPECT_EQ(low[0x000301], 0xEE);
    EXPECT_EQ(low[0x04D000], 0x5A);
    EXPECT_EQ(low[0x0ED000], 0xEE);
}

}  // namespace
}  // namespace qze::emu
