/*
 * Pins how raw codes and packed integers decode into the small value types: speeds, drive state,
 * registers, trace rows, stop reasons and bit sets. No machine is opened; each test builds values
 * directly and compares them. The literal words fix the bit layouts, so changing a layout means
 * changing its test too.
 */
#include "QZEKit/MachineRecords.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace qze::kit {
namespace {

TEST(Speed, LabelsAndRates) {
    struct Case {
        Speed speed;
        const char* label;
        std::optional<uint32_t> rate;
    };
    const Case cases[] = {
        {Speed::clock(1'020'484), "1.02 MHz", 1'020'484},
        {Speed::clock(500), "500.00 Hz", 500},
        {Speed::clock(4'999), "5.00 kHz", 4'999},
        {Speed::clock(14'318'180), "14.32 MHz", 14'318'180},
        {Speed::native(), "Native", std::nullopt},
        {Speed::max(), "Max", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.speed.label(), c.label);
        EXPECT_EQ(c.speed.rate(), c.rate) << c.label;
    }
    // Two codes are set aside, 0xFFFFFFFF for native and 0 for max. Between them 2'000'000 is
    // simply the clock rate in Hz.
    EXPECT_EQ(Speed::fromCode(0xFFFFFFFF), Speed::native());
    EXPECT_EQ(Speed::fromCode(0), Speed::max());
    EXPECT_EQ(Speed::fromCode(2'000'000), Speed::clock(2'000'000));
    EXPECT_NE(Speed::clock(1), Speed::clock(2));
    // The two equal clocks must hash alike and collapse into one entry, leaving three.
    std::unordered_set<Speed> set{Speed::native(), Speed::max(), Speed::clock(1), Speed::clock(1)};
    EXPECT_EQ(set.size(), 3u);
}

TEST(Speed, MatchingGivesTheListsEntryOrNative) {
    const std::vector<Speed> kit{Speed::clock(1'020'484), Speed::native(), Speed::max()};
    const std::vector<Speed> plain{Speed::native(), Speed::max()};
    // Native is the answer even when the list lacks it: matching() falls back to it for an empty
    // list too.
    const std::vector<Speed> noNative{Speed::clock(1'000'000), Speed::max()};
    struct Case {
        Speed saved;
        const std::vector<Speed>* list;
        Speed want;
    };
    const std::vector<Speed> empty;
    const Case cases[] = {
        {Speed::clock(2'000'000), &plain, Speed::native()},
        {Speed::max(), &kit, Speed::max()},
        {Speed::clock(1'020'484), &kit, Speed::clock(1'020'484)},
        {Speed::native(), &kit, Speed::native()},
        {Speed::max(), &empty, Speed::native()},
        {Speed::native(), &noNative, Speed::native()},
        {Speed::max(), &noNative, Speed::max()},
    };
    for (const Case& c : cases) EXPECT_EQ(Speed::matching(c.saved, *c.list), c.want) << c.saved.label();
}

TEST(DiskRecords, FormatsAndDriveState) {
    EXPECT_EQ(diskFormat(2), DiskFormat::prodos);
    EXPECT_FALSE(diskFormat(3));
    EXPECT_FALSE(diskFormat(-1));
    EXPECT_STREQ(fileExtension(DiskFormat::woz), "woz");
    EXPECT_STREQ(fileExtension(DiskFormat::dos), "dsk");
    EXPECT_STREQ(fileExtension(DiskFormat::prodos), "po");

    // Bits 0 and 1 are the two flags and the format starts at bit 4, so 0x23 is both flags and
    // format 2, prodos. diskFormat(3) gives no value, but unpack() must fill the field.
    EXPECT_EQ(DiskInfo::unpack(0x31), (DiskInfo{true, false, DiskFormat::woz})) << "format bits 3 read as woz";
    EXPECT_EQ(DiskInfo::unpack(0x12), (DiskInfo{false, true, DiskFormat::dos}));
    EXPECT_EQ(DiskInfo::unpack(0x23), (DiskInfo{true, true, DiskFormat::prodos}));
}

TEST(Registers, UnpackWidthsAndEquality) {
    // From the low end: 16 bits of pc, then one byte for each other field in order. The 0xFF on
    // top is dropped.
    EXPECT_EQ(Registers::unpack(0xFF'B0'FD'03'02'01'E000ull), (Registers{0xE000, 1, 2, 3, 0xFD, 0xB0}));
    Registers816 a{0x12F000, 1, 2, 3, 0x1FF, 0, 0, 0x12, 0x30, true};
    Registers816 b = a;
    b.e = false;
    EXPECT_NE(a, b);
    EXPECT_TRUE(a.accumulator8Bit() && a.index8Bit());
    // With e clear, p decides: bit 5 set keeps the accumulator at 8 bits, bit 4 clear widens the
    // index registers.
    b.p = 0x20;
    EXPECT_TRUE(b.accumulator8Bit());
    EXPECT_FALSE(b.index8Bit());
}

TEST(TraceRow, DerivedValues) {
    TraceRow narrow{7, 0x1C030, 0xC030, 0xAA, 3, 0x03, 0};
    EXPECT_EQ(narrow.address(), 0xC030u) << "the 16-bit form has bank 0";
    EXPECT_TRUE(narrow.write() && narrow.fetch() && !narrow.vectorPull() && narrow.inAppleIo());
    // The address joins bank and 16-bit address: 0x12 and 0xC800 give 0x12C800.
    TraceRow wide{7, 0x12C800, 0xC800, 0, 0, 0x04, 0x12};
    EXPECT_EQ(wide.address(), 0x12C800u);
    EXPECT_TRUE(wide.vectorPull());
    EXPECT_FALSE(wide.inAppleIo()) << "$C800 lies above the I/O area";
}

TEST(Records, StopReasonsAndBitSets) {
    EXPECT_EQ(stopReason(0), StopReason::budget);
    EXPECT_EQ(stopReason(1), StopReason::halted);
    EXPECT_EQ(stopReason(2), StopReason::stopped);
    // An unknown code reads as budget.
    EXPECT_EQ(stopReason(7), StopReason::budget);
    StickBits lines = StickBits::up | StickBits::button;
    // 17 is 16 + 1, so each line has its own bit and can be removed alone.
    EXPECT_EQ(lines.rawValue, 17);
    EXPECT_TRUE(lines.contains(StickBits::button));
    lines.remove(StickBits::up);
    EXPECT_EQ(lines, StickBits::button);
    EXPECT_EQ((PanelKeys::loadAdrs | PanelKeys::cont).rawValue, 9);
    EXPECT_TRUE(UsbLeds(7).contains(UsbLeds::capsLock));
}

}  // namespace
}  // namespace qze::kit
