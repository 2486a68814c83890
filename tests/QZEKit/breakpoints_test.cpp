/*
 * Runs the breakpoint list against small programs on a test machine. Typed text becomes an
 * address, is checked against what the machine's bus can show, and is kept under a rising id;
 * arming then picks one entry to watch. With a console card the armed entry lives in the card's
 * comparator registers, without one the core watches it. The usual order is add, arm, run, hit,
 * clearHit. The constructor's flag chooses a narrow list, with 20-bit physical addresses, or a
 * wide one with 24 bits.
 */
#include "QZEKit/Breakpoints.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "QZEKit/HexText.h"
#include "tests/QZEKit/kit_machine.h"

namespace qze::kit {
namespace {

using test::KitMachine;

// A W65C02S machine with a 20-bit console card; the program stores $5A at
// $0300 and stops.
struct Narrow : KitMachine {
    Breakpoints list{{}, false};
    Narrow() {
        // The code starts at $F000, so .start names its first instruction. The label .12345 is
        // spelled like a five-digit address on purpose, to show which reading wins.
        open("w65c02s", {0xA9, 0x5A, 0x8D, 0x00, 0x03, 0xDB}, "console E000-E07F\n",
             "al 00F000 .start\nal 00F002 .12345\n");
    }
    // Registers 8 to 10 hold the address, low byte first, and 11 the control byte: a write
    // breakpoint on $0300 reads 00 03 00 09.
    std::vector<int> comparator() const {
        std::vector<int> regs;
        for (uint8_t r = 8; r <= 11; ++r) regs.push_back(machine.peekConsoleReg(r));
        return regs;
    }
};

// An accepted text stays in the list, so after "(added)" the list's size and next id have moved.
// The three flags are fetch, read and write; all false is allowed and means fetch.
std::string refusal(Breakpoints& list, const std::string& text, const Machine& machine) {
    try {
        list.add(text, machine, false, false, false);
    } catch (const BreakpointError& e) {
        return e.what();
    }
    return "(added)";
}

TEST(Breakpoints, NarrowParsing) {
    Narrow n;
    const Breakpoint& physical = n.list.add(" \t$0e000 ", n.machine, false, false, false);
    EXPECT_EQ(physical.physical, 0x0E000u);
    EXPECT_FALSE(physical.cpu);
    EXPECT_EQ(physical.text, "$0e000");
    EXPECT_EQ(physical.addressText(), "0E000");
    EXPECT_TRUE(physical.fetch) << "no kind chosen: fetch";
    // The on bit is 1 and fetch is 2, which makes 3.
    EXPECT_EQ(physical.control(), 3);

    // Four digits are a CPU address, which the machine's mapping turns into the physical one; both
    // are kept and shown. Its control is on 1 + read 4 + write 8 = 13.
    const Breakpoint& typed = n.list.add("E000", n.machine, false, true, true);
    EXPECT_EQ(typed.cpu, 0xE000);
    EXPECT_EQ(typed.physical, n.machine.physicalAddress(0xE000));
    EXPECT_EQ(typed.addressText(), "E000 → 0E000");
    EXPECT_EQ(typed.control(), 13);

    const Breakpoint& label = n.list.add("start", n.machine, true, false, false);
    EXPECT_EQ(label.addressText(), "start $F000 → 0F000");
    const Breakpoint& five = n.list.add("12345", n.machine, true, false, false);
    EXPECT_EQ(five.physical, 0x12345u) << "five hex digits are a physical address, never a label";
    EXPECT_EQ(n.list.next(), 5);

    EXPECT_EQ(refusal(n.list, "  ", n.machine), "type an address or a label");
    EXPECT_EQ(refusal(n.list, " nowhere", n.machine), "nowhere: not a label or a hex address");
    EXPECT_EQ(refusal(n.list, "123456", n.machine), "123456: not a label or a hex address");
    // The literal is split because \000 would be read as one octal escape, and the length 5 is
    // given because a plain C string would end at the NUL.
    EXPECT_NE(refusal(n.list, std::string("E0\0" "00", 5), n.machine), "(added)") << "the core would stop at the NUL";
    EXPECT_EQ(n.list.list().size(), 4u);
    EXPECT_EQ(n.list.next(), 5) << "a refusal changes nothing";
}

TEST(Breakpoints, NarrowChecksOfThePhysicalAddress) {
    KitMachine k;
    ASSERT_TRUE(k.open("w65c02s", {0xDB}, "northbridge backplane\n"));
    Breakpoints list({}, false);
    // The address is asked of the machine, so the expected message follows whatever flash address
    // the bridge maps there.
    uint32_t flash = k.machine.physicalAddress(0xD000);
    ASSERT_GT(flash, 0xFFFFFu) << "the bridge maps $D000 above the card's 20 bits";
    EXPECT_EQ(refusal(list, "D000", k.machine),
              "D000: $D000 is " + hexText(flash, 6) +
                  ", above FFFFF: the Console card's breakpoint is 20 bits and never matches the flash or the video "
                  "aperture");
    ASSERT_TRUE(k.machine.videoApertureMapped()) << "AP8 is set after reset";
    // Bank 8 is the top digit of the five. The address fits in 20 bits, so this refusal comes from
    // the mapping and not from the width; $90000, one bank higher, is taken below.
    EXPECT_EQ(refusal(list, "$84321", k.machine),
              "$84321: bank 8 is the video aperture while AP8 (MAP, $C6A5 bit 0) is set, so 84321 never reaches the "
              "bus: this breakpoint could never fire");
    EXPECT_EQ(list.add("90000", k.machine, true, false, false).physical, 0x90000u);
}

TEST(Breakpoints, WideParsing) {
    KitMachine k;
    ASSERT_TRUE(k.open("w65c816s", {0xDB}, "", "al 12F000 .far\n"));
    Breakpoints list({}, true);
    // The offset after the colon is filled with zeros to four digits, so FF:790 is $FF0790 and not
    // $FF790.
    EXPECT_EQ(list.add("FF:790", k.machine, false, false, true).physical, 0xFF0790u);
    const Breakpoint& same = list.add("$FF0790", k.machine, false, false, true);
    EXPECT_EQ(same.cpuLong, 0xFF0790u);
    EXPECT_FALSE(same.cpu);
    EXPECT_EQ(same.addressText(), "FF0790");
    EXPECT_EQ(list.add("far", k.machine, true, false, false).addressText(), "far $12F000");
    // One row each for a bank of three digits, a seven-digit number and an unknown name.
    for (const char* bad : {"123:45", "1234567", "nowhere"})
        EXPECT_EQ(refusal(list, bad, k.machine), std::string(bad) + ": not a label or a 24-bit hex address");
}

TEST(Breakpoints, ArmingWritesTheComparatorAndAHitIsLatched) {
    Narrow n;
    const int64_t id = n.list.add("0300", n.machine, false, false, true).id;
    const int64_t other = n.list.add("0400", n.machine, true, false, false).id;
    n.list.arm(id, n.machine);
    // $0300 goes in as 00 03 00, and the control is on 1 + write 8 = 9. The comparator holds one
    // address, so only the armed entry is in the card.
    EXPECT_EQ(n.comparator(), (std::vector<int>{0x00, 0x03, 0x00, 9}));
    n.list.add("0500", n.machine, true, false, false);
    EXPECT_EQ(n.list.armed(), id) << "adding does not arm";

    EXPECT_EQ(n.machine.run(1'000), StopReason::halted);
    // The last field is empty with the card, whereas the board without one reports there the
    // address of the instruction that wrote.
    EXPECT_EQ(n.list.hit(n.machine), (BreakpointHit{0x300, 0x5A, 0, std::nullopt}));
    EXPECT_EQ(n.list.hit(n.machine), (BreakpointHit{0x300, 0x5A, 0, std::nullopt})) << "reading leaves the latch";
    n.list.clearHit(n.machine);
    EXPECT_FALSE(n.list.hit(n.machine));

    // Taking write away leaves no kind, and a breakpoint without one could not match, so fetch is
    // put back: on 1 + fetch 2 + NMI 16 = 19.
    n.list.update(id, false, std::nullopt, false, true, n.machine);
    EXPECT_EQ(n.list.list()[0].control(), BpCtrl::on | BpCtrl::fetch | BpCtrl::nmi) << "fetch comes back";
    EXPECT_EQ(n.comparator()[3], 19) << "the armed one is loaded again";

    n.list.remove(other, n.machine);
    EXPECT_EQ(n.comparator()[3], 19) << "removing another leaves the card";
    n.list.remove(id, n.machine);
    EXPECT_FALSE(n.list.armed());
    EXPECT_EQ(n.comparator()[3], 0);

    n.list.arm(999, n.machine);
    EXPECT_FALSE(n.list.armed()) << "an unknown id disarms";
    // Both earlier entries have been removed, so the first one is now $0500, a fetch breakpoint.
    n.list.arm(n.list.list()[0].id, n.machine);
    // Powering on clears the card's registers while the list still knows which id is armed. Until
    // rearm copies it back, the card watches nothing.
    n.machine.powerOn();
    EXPECT_EQ(n.comparator()[3], 0) << "a rebuilt card forgets";
    n.list.rearm(n.machine);
    EXPECT_EQ(n.comparator(), (std::vector<int>{0x00, 0x05, 0x00, 3}));
}

// A board without a console card: the core keeps the armed breakpoint, which
// may watch a range; the card's machines refuse one.
TEST(Breakpoints, ABoardWithoutTheCardWatchesARange) {
    KitMachine k;
    // $0300 to $0302 written in turn, then STP.
    ASSERT_TRUE(k.open("w65c02s", {0xA9, 0x11, 0x8D, 0x00, 0x03, 0x8D, 0x01, 0x03, 0x8D, 0x02, 0x03, 0xDB}, "",
                       "al 000301 .mid\nal 000302 .end\n"));
    Breakpoints list({}, false);
    // Kept as a copy, so it stays good through the later adds and its own removal.
    const Breakpoint range = list.add(" mid.end ", k.machine, false, false, true);
    EXPECT_EQ(range.physical, 0x301u);
    EXPECT_EQ(range.last, 0x302u);
    EXPECT_EQ(range.addressText(), "mid.end $00301-00302");
    EXPECT_EQ(list.add("300-301", k.machine, false, false, true).addressText(), "00300-00301");
    EXPECT_EQ(refusal(list, "0302.0301", k.machine), "0302.0301: the range ends below its start");
    EXPECT_EQ(refusal(list, "0300.nowhere", k.machine), "0300.nowhere: not a label or a hex address");

    list.arm(range.id, k.machine);
    EXPECT_EQ(k.machine.run(1'000), StopReason::halted);
    // The range starts at $0301, so the first store passes. The second, at $F005, is reported with
    // its own address, while the pc already stands at $F008.
    EXPECT_EQ(list.hit(k.machine), (BreakpointHit{0x301, 0x11, 0, 0xF005}));
    EXPECT_EQ(k.machine.registers().pc, 0xF008) << "after the STA that wrote";
    list.clearHit(k.machine);
    EXPECT_FALSE(list.hit(k.machine));
    EXPECT_EQ(k.machine.run(1'000), StopReason::halted);
    // With the latch cleared the program runs on, and the next store hits the other end of the
    // range.
    EXPECT_EQ(list.hit(k.machine)->physical, 0x302u);
    list.remove(range.id, k.machine);
    list.clearHit(k.machine);
    EXPECT_EQ(k.machine.run(1'000), StopReason::stopped) << "removed, it stops nothing";

    Narrow n;
    EXPECT_EQ(refusal(n.list, "0300.0302", n.machine),
              "0300.0302: the Console card's comparator matches one address, not a range");
}

TEST(Breakpoints, PanelShortcutsHaltStepAndRun) {
    Narrow n;
    // The halt is asked for before the machine has run, so it stops ahead of the first
    // instruction.
    n.machine.consoleHalt();
    EXPECT_EQ(n.machine.run(100), StopReason::halted);
    EXPECT_TRUE(n.machine.isHalted());
    EXPECT_EQ(n.machine.registers().pc, 0xF000);
    // The step only takes effect in the run that follows: LDA is executed, two bytes long, and the
    // pc goes from $F000 to $F002.
    n.machine.consoleStep();
    n.machine.run(100);
    EXPECT_EQ(n.machine.registers().pc, 0xF002) << "one instruction";
    n.machine.consoleRun();
    EXPECT_EQ(n.machine.run(100), StopReason::stopped);
    EXPECT_EQ(n.machine.peek(0x0300), 0x5A);
}

TEST(Breakpoints, ListsKeepTheirKindAndSafeIds) {
    auto make = [](int64_t id, uint32_t physical, bool wide) {
        Breakpoint b;
        b.id = id;
        b.physical = physical;
        if (wide) b.cpuLong = physical;
        return b;
    };
    // One saved list is given to both kinds, and each keeps its own entries that fit. Narrow ones
    // must lie within 20 bits, which 0x100000 just misses, and wide ones within 24, which
    // 0x1000000 just misses.
    std::vector<Breakpoint> saved = {make(2, 0x300, false),        make(7, 0x100000, false),
                                     make(7, 0x1000000, true),     make(3, 0xFFFFFF, true),
                                     make(INT64_MAX, 0x400, false), make(-4, 0x500, false)};
    // Ranges: one that ends past the narrow 20 bits, one that ends below its start.
    saved.push_back(make(8, 0xFFF00, false));
    saved.back().last = 0x100000;
    saved.push_back(make(9, 0x600, false));
    saved.back().last = 0x5FF;
    Breakpoints narrow(saved, false);
    ASSERT_EQ(narrow.list().size(), 3u) << "the narrow one at 0x100000 and the two ranges are dropped";
    // Id 2 is kept. INT64_MAX and -4 are replaced by the next free numbers, 3 and 4, so next()
    // gives 5.
    EXPECT_EQ(narrow.list()[0].id, 2);
    EXPECT_EQ(narrow.list()[1].id, 3) << "an id beyond 2^53 is renumbered";
    EXPECT_EQ(narrow.list()[2].id, 4);
    EXPECT_EQ(narrow.next(), 5);
    Breakpoints wide(saved, true);
    ASSERT_EQ(wide.list().size(), 1u);
    EXPECT_EQ(wide.next(), 4);
    EXPECT_EQ(Breakpoints({}, true).next(), 1);
}

TEST(Breakpoints, JsonRefusesWhatDoesNotFit) {
    Breakpoint b;
    b.id = 9;
    b.text = "start";
    b.cpu = 0xF000;
    b.physical = 0xF000;
    b.read = true;
    nlohmann::json json = b.toJson();
    EXPECT_FALSE(json.contains("cpuLong"));
    EXPECT_FALSE(json.contains("last"));
    EXPECT_EQ(Breakpoint::fromJson(json), b);
    // The JSON library holds a parsed non-negative integer as unsigned, so going through text also
    // checks that number type.
    EXPECT_EQ(Breakpoint::fromJson(nlohmann::json::parse(json.dump())), b);
    Breakpoint range = b;
    range.last = 0xF0FF;
    EXPECT_EQ(Breakpoint::fromJson(range.toJson()), range);

    struct Case {
        const char* key;
        nlohmann::json value;  // null: removed
    };
    // Each row spoils one key of an object that was just accepted, so a refusal can only come from
    // that key. 70'000 is too large for 16 bits and 4'294'967'296 is one past 32 bits. The
    // optional keys cpu, cpuLong and last may be absent, so they appear here only with bad values.
    const Case cases[] = {
        {"cpu", 70'000},   {"cpu", -1},         {"cpu", 1.5},         {"cpuLong", "12"},
        {"physical", nullptr}, {"physical", 4'294'967'296}, {"id", nullptr}, {"id", 1e30},
        {"id", "1"},       {"fetch", 1},        {"nmi", nullptr},     {"text", 5},
        {"last", -1},      {"last", "F0FF"},
    };
    for (const Case& c : cases) {
        nlohmann::json bad = json;
        if (c.value.is_null())
            bad.erase(c.key);
        else
            bad[c.key] = c.value;
        EXPECT_FALSE(Breakpoint::fromJson(bad)) << bad.dump();
    }
    EXPECT_FALSE(Breakpoint::fromJson(nlohmann::json::array()));
}

}  // namespace
}  // namespace qze::kit
