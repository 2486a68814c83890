/*
 * Builds small machines from text to check the northbridge and console lines: their exact
 * refusals, the bridge that results, and the random-number chip, real-time clock and tick lengths
 * it is given. Nearly every test goes through build, which parses against the built-in registry,
 * and then inspects the finished machine by device type, by name or by I/O range. The backplane
 * variant is a BackplaneBridge itself, while the qz2 variant holds one inside, so tests that cover
 * both first find whichever bridge is there. Options that point at local objects need those
 * objects to outlive the machine.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/machine.h"
#include "core/north_bridge.h"
#include "devices/BackplaneBridge.h"
#include "devices/ConsoleCard.h"
#include "devices/Ds3231.h"
#include "devices/Qz2Bridge.h"
#include "system/builtin_devices.h"

using namespace qze::emu;

namespace {

const std::string USAGE =
    "northbridge: want 'northbridge backplane [bootsel] [rng_chip=locked|unlocked|none]' or "
    "'northbridge qz2 [bootsel] [rng_chip=locked|unlocked|none]'";

// Gives null on refusal and leaves the reason in error. The fixed name m.machine is what the
// expected messages begin with.
std::unique_ptr<Machine> build(const std::string& text, std::string& error, const BuildOptions& options = {}) {
    return Machine::parse(text, "m.machine", options, error, builtin_registry());
}

// The module and irq of the range holding an I/O offset, or none.
const DeviceRange* io_range(const Machine& m, u32 offset) {
    for (const DeviceRange& r : m.ranges())
        if (r.first <= tagged(SPACE_IO, offset) && tagged(SPACE_IO, offset) <= r.last) return &r;
    return nullptr;
}

// The variant has to be the first word, and a missing or wrong one gets the bare usage text. After
// it the options may come in either order but once each, and the first word that doesn't fit is
// quoted. Refusals tied to a line carry its number; the processor checks concern the whole machine
// and carry none. Unlike a number, rev= is matched as text, so 01 is refused.
TEST(SystemTypes, EveryMessageWordForWord) {
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {"northbridge", "m.machine:1: " + USAGE},
        {"northbridge qz3", "m.machine:1: " + USAGE},
        {"northbridge bootsel backplane", "m.machine:1: " + USAGE},
        {"northbridge backplane bootsel bootsel", "m.machine:1: " + USAGE + ", not 'bootsel'"},
        {"northbridge qz2 rng_chip=maybe", "m.machine:1: " + USAGE + ", not 'rng_chip=maybe'"},
        {"northbridge qz2 rng_chip=none rng_chip=none", "m.machine:1: " + USAGE + ", not 'rng_chip=none'"},
        {"northbridge backplane rng_chip=locked bootsel qz2", "m.machine:1: " + USAGE + ", not 'qz2'"},
        {"ram 0-FF name=northbridge\nnorthbridge backplane", "m.machine:2: name 'northbridge' is already used"},
        // the words are read before the name
        {"ram 0-FF name=northbridge\nnorthbridge qz2 x", "m.machine:2: " + USAGE + ", not 'x'"},
        {"via6522 0-F space=io\nnorthbridge qz2",
         "m.machine:2: northbridge qz2: put it above the space=io lines (its I/O region decodes them)"},
        {"northbridge backplane\nnorthbridge backplane", "m.machine:2: northbridge: only one per machine"},
        {"console 0-3F rev=3", "m.machine:1: console: rev= wants 1 or 2"},
        // the processor check: the bridge is looked at first
        {"cpu nmos6502\nconsole 0-7F rev=2\nnorthbridge qz2",
         "m.machine: northbridge qz2: wants 'cpu w65c816s' (the QZ-2's CPU)"},
        {"cpu w65c02s\nnorthbridge backplane\nconsole 0-7F rev=2",
         "m.machine: console rev=2: wants 'cpu w65c816s' (its grant is the QZ-2's CPU card's)"},
        {"console 0-3F rev=2 rev=01", "m.machine:1: console: rev= wants 1 or 2"},
        {"console 0-3F rev=", "m.machine:1: console: rev= wants 1 or 2"},
        {"ram 0-FF rev=1", "m.machine:1: unknown option 'rev' (only a dma line, 3 or 4, or an sd, usb or "
                           "console line, 1 or 2, chooses a revision)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        EXPECT_FALSE(build(c.text, error));
        EXPECT_EQ(error, c.message);
    }
}

TEST(SystemTypes, CallersBridgeRefusesTheLine) {
    BackplaneBridge own(false, nullptr);
    BuildOptions options;
    // The option holds a plain pointer, so the bridge stays the test's own and must live through
    // both builds.
    options.north_bridge = &own;
    std::string error;
    EXPECT_FALSE(build("northbridge backplane", error, options));
    EXPECT_EQ(error, "m.machine:1: northbridge: the caller already supplied a north bridge");
    // This line has two faults, a repeated word and a second bridge; the expected message shows
    // which is looked at first.
    EXPECT_FALSE(build("northbridge qz2 bootsel bootsel", error, options));
    EXPECT_EQ(error, "m.machine:1: " + USAGE + ", not 'bootsel'") << "the words come first";
}

TEST(SystemTypes, EitherBridgeIsMappedAndBecomesTheDecodersBridge) {
    struct Case {
        const char* line;
        bool qz2;
        bool bootsel;
        // Both register offsets are 13 times the bridge's module size, which agrees with the
        // module number checked below: 13 x 0x80 = 0x680 on the backplane and 13 x 0x1000 = 0xD000
        // on the qz2.
        u32 registers;
        u32 apple;
    } cases[] = {
        {"northbridge backplane", false, false, 0x680, 0x1000},
        {"northbridge backplane bootsel rng_chip=unlocked", false, true, 0x680, 0x1000},
        {"northbridge qz2", true, false, 0xD000, 0x10000},
        {"northbridge qz2 rng_chip=none bootsel", true, true, 0xD000, 0x10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::string error;
        auto m = build(std::string("cpu w65c816s\n") + c.line + "\nram 0-FFFF", error);
        ASSERT_TRUE(m) << error;
        Device* device = m->find_device("northbridge");
        // The bridge line is the first to make a device here, as the cpu line makes none, so the
        // bridge sits at index 0.
        ASSERT_EQ(device, m->devices()[0].get());
        auto* qz2 = dynamic_cast<Qz2Bridge*>(device);
        auto* qz1 = dynamic_cast<BackplaneBridge*>(device);
        // These two must stop the test on failure, because the lines below pick a pointer by c.qz2
        // and dereference it unchecked.
        ASSERT_EQ(qz2 != nullptr, c.qz2);
        ASSERT_EQ(qz1 != nullptr, !c.qz2);
        // The casts give both arms of the conditional one type, and they compare the bridge
        // through the same base class that the machine returns.
        EXPECT_EQ(&m->bridge(), c.qz2 ? static_cast<NorthBridge*>(qz2) : static_cast<NorthBridge*>(qz1));
        EXPECT_EQ(c.qz2 ? qz2->bootsel() : qz1->bootsel(), c.bootsel);
        if (qz2) {
            EXPECT_FALSE(qz2->backplane().bootsel()) << "the embedded bridge never boots from BOOTSEL";
        }

        const DeviceRange* regs = io_range(*m, c.registers);
        ASSERT_TRUE(regs);
        EXPECT_EQ(regs->device, device);
        // The last address belongs to the range, so a difference of 0x7F means 128 bytes.
        EXPECT_EQ(regs->last - regs->first, 0x7Fu);
        EXPECT_EQ(regs->module, 13);
        EXPECT_TRUE(regs->irq);
        const DeviceRange* apple = io_range(*m, c.apple);
        ASSERT_TRUE(apple);
        EXPECT_EQ(apple->device, c.qz2 ? static_cast<Device*>(&qz2->apple_io()) : &qz1->apple_io());
        EXPECT_EQ(apple->last - apple->first, 0xFFFu);
        EXPECT_EQ(apple->module, 13);
        EXPECT_FALSE(apple->irq);
    }
}

TEST(SystemTypes, RngChipIsLockedUnlessTheLineSaysOtherwise) {
    struct Case {
        const char* words;
        bool chip;
        bool locked;
    } cases[] = {
        {"", true, true},
        {" rng_chip=locked", true, true},
        {" rng_chip=unlocked", true, false},
        {" rng_chip=none", false, false},
    };
    for (const char* variant : {"backplane", "qz2"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(variant) + c.words);
            // Starts at zero for each case, and is declared before the machine whose entropy
            // callback refers to it.
            int drawn = 0;
            BuildOptions options;
            options.entropy = [&drawn] { return static_cast<u8>(++drawn); };
            std::string error;
            auto m = build(std::string("cpu w65c816s\nnorthbridge ") + variant + c.words + "\nram 0-FFFF", error,
                           options);
            ASSERT_TRUE(m) << error;
            BackplaneBridge* bridge = m->first_device<BackplaneBridge>();
            // The search by type doesn't find the bridge embedded in a qz2, so that one is reached
            // through its owner.
            if (!bridge) bridge = &m->first_device<Qz2Bridge>()->backplane();
            EXPECT_EQ(bridge->rng_chip() != nullptr, c.chip);
            // The status bits and the draw count are read only after power-on, when the pool has
            // been filled.
            m->bridge().power_on();
            EXPECT_EQ((bridge->rngst() & BackplaneBridge::RNG_CHIP) != 0, c.chip);
            EXPECT_EQ((bridge->rngst() & BackplaneBridge::RNG_LOCKED) != 0, c.locked);
            EXPECT_EQ(drawn > 0, c.locked) << "a locked chip fills the pool from the caller's entropy";
        }
    }
}

TEST(SystemTypes, BridgeClockIsTheKeptOneOrStartsWhereAsked) {
    std::string error;
    BuildOptions kept;
    builtin_options(kept).real_time_clock = std::make_shared<Ds3231>(CivilTime{2031, 5, 6, 7, 8, 9, 3}, false, 0);
    // Set as well as the kept clock, to show that the kept object is used and no new one is made
    // from the start time.
    kept.start_time = CivilTime{1999, 12, 31, 23, 59, 58, 6};
    auto m = build("cpu w65c816s\nnorthbridge qz2\nram 0-FFFF", error, kept);
    ASSERT_TRUE(m) << error;
    EXPECT_EQ(m->first_device<Qz2Bridge>()->backplane().real_time_clock(), builtin_options(kept).real_time_clock);

    BuildOptions start;
    start.start_time = CivilTime{1999, 12, 31, 23, 59, 58, 6};
    m = build("northbridge backplane\nram 0-FFFF", error, start);
    ASSERT_TRUE(m) << error;
    const Ds3231& clock = *m->first_device<BackplaneBridge>()->real_time_clock();
    // The chip keeps its time in BCD, so 58 seconds reads as 0x58 and the year 1999 as 0x99.
    // Register 3, the day of the week, is not checked.
    EXPECT_EQ(clock.read(0), 0x58);
    EXPECT_EQ(clock.read(1), 0x59);
    EXPECT_EQ(clock.read(2), 0x23);
    EXPECT_EQ(clock.read(4), 0x31);
    // The mask drops the century flag, which shares this register with the month.
    EXPECT_EQ(clock.read(5) & 0x1F, 0x12);
    EXPECT_EQ(clock.read(6), 0x99);
    EXPECT_EQ(clock.read(0x0F) & Ds3231::STATUS_OSF, 0) << "the oscillator runs";
    EXPECT_EQ(clock.read(0x0E) & Ds3231::CONTROL_EOSC, 0);
}

TEST(SystemTypes, DefaultClocksAndTheBridgesTickLengths) {
    std::string error;
    auto m = build("northbridge backplane\nram 0-FFFF", error);
    ASSERT_TRUE(m) << error;
    // This reference, the lambda that captures it and the bridge pointer below all reach into the
    // first machine. They must not be used once m is assigned again, since that destroys the
    // machine.
    const ClockMap& clocks = m->clocks();
    auto expect_domain = [&](const char* name, timebase::ClockDomain want) {
        SCOPED_TRACE(name);
        // Leaves only the lambda on failure, but that is enough to keep at() from throwing on a
        // missing name.
        ASSERT_TRUE(clocks.count(name));
        const timebase::ClockDomain& d = clocks.at(name);
        EXPECT_EQ(d.kind, want.kind);
        EXPECT_EQ(d.num, want.num);
        EXPECT_EQ(d.den, want.den);
        EXPECT_EQ(d.every, want.every);
        EXPECT_EQ(d.long_len, want.long_len);
    };
    expect_domain("osc", {0, 20, 1, 1, 20});
    expect_domain("cpu", {0, 35, 1, 1, 35});
    // Every 65th cycle is stretched from 280 to 320 ticks, so 65 cycles take 64 x 280 + 320 =
    // 18240 ticks.
    expect_domain("apple", {1, 280, 1, 65, 320});
    expect_domain("disk2", {0, 140, 1, 1, 140});
    EXPECT_EQ(clocks.size(), 4u);
    BackplaneBridge* bridge = m->first_device<BackplaneBridge>();
    EXPECT_EQ(bridge->osc_ticks(), 20u);
    EXPECT_EQ(bridge->cpu_ticks(), 35u);

    struct Case {
        const char* clocks;
        u64 osc;
        u64 cpu;
    } cases[] = {
        {"clock master hz=6300000000/22\nclock osc ticks=22\nclock cpu ticks=40\nclock apple ticks=280 long=320/65\n",
         22, 40},
        // A domain set by frequency is no whole number of ticks.
        {"clock master hz=6300000000/22\nclock osc ticks=20\nclock cpu hz=1000000\nclock apple ticks=280 long=320/65\n",
         20, 35},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clocks);
        for (const char* variant : {"backplane", "qz2"}) {
            m = build("cpu w65c816s\n" + std::string(c.clocks) + "northbridge " + variant + "\nram 0-FFFF", error);
            ASSERT_TRUE(m) << error;
            EXPECT_FALSE(m->clocks().count("disk2")) << "defaults only without clock lines";
            BackplaneBridge* b = m->first_device<BackplaneBridge>();
            if (!b) b = &m->first_device<Qz2Bridge>()->backplane();
            EXPECT_EQ(b->osc_ticks(), c.osc);
            EXPECT_EQ(b->cpu_ticks(), c.cpu);
        }
    }
}

TEST(SystemTypes, Qz2AboveIoLinesDecodesThemThroughItsWindow) {
    std::string error;
    auto m = build("cpu w65c816s\nnorthbridge qz2\nvia6522 E000-E00F space=io\nram 0-FFFF", error);
    ASSERT_TRUE(m) << error;
    EXPECT_TRUE(io_range(*m, 0xE000));
    // Offset 10000 is where this bridge has its own apple range, so the same chip that fits at
    // E000 is refused there.
    EXPECT_FALSE(build("cpu w65c816s\nnorthbridge qz2\nvia6522 10000-1000F space=io\nram 0-FFFF", error));
    // Only the line number is pinned here, not the wording.
    EXPECT_NE(error.find("m.machine:3: "), std::string::npos) << error;
}

TEST(SystemTypes, ConsoleRevisionChoosesTheCardsWidth) {
    struct Case {
        const char* text;
        bool wide;
    } cases[] = {
        {"console 0-7F", false},
        {"console 0-7F rev=1", false},
        {"console 0-7F rev=2", true},
        {"console 0-7F rev=1 rev=2", true},
        {"console 0-7F rev=2 rev=1", false},
    };
    // When rev= is repeated, the last one decides.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        auto m = build(std::string("cpu w65c816s\n") + c.text + "\nram 1000-FFFF", error);
        ASSERT_TRUE(m) << error;
        ConsoleCard* card = m->first_device<ConsoleCard>();
        ASSERT_TRUE(card);
        EXPECT_EQ(card->wide(), c.wide);
        // The wide card reaches 24 address bits and the narrow one 20.
        EXPECT_EQ(card->address_mask(), c.wide ? 0xFFFFFFu : 0xFFFFFu);
    }
}

}  // namespace
