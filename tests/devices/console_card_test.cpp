/*
 * Checks the ConsoleCard by itself and on a small bench of decoder, RAM and processor. A bench
 * case can load a short machine program, arm the card's comparator or press panel keys, run some
 * instructions, and then look at the status register, the latched cycle and the lamps. The bench
 * asks the card's fetch gate before an instruction and passes on its NMI request afterwards, so a
 * halted card shows up as a run that ends early. The last test runs one program twice, first with
 * each processor cycle reported to the card and to a reference counter, then with no observer on
 * the processor, and expects the same lamps from both.
 */
#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "core/cpu6502.h"
#include "core/cpu65816.h"
#include "core/decoder.h"
#include "core/memory.h"
#include "devices/ConsoleCard.h"

namespace qze::emu {
namespace {

constexpr u32 CARD = 0xD000;

// A W65C02S on 64 KB of RAM with the card at D000, wired the way a machine
// build wires it, and stepped the way the session's run loop steps it.
struct Bench {
    // The decoder comes first because the cpu's initializer takes its address. Members are
    // destroyed in reverse, so the cpu goes before the decoder, RAM and card it is wired to.
    Decoder decoder;
    Ram ram{0x10000};
    ConsoleCard card;
    Cpu6502Core<Decoder> cpu{&decoder, Cpu6502Core<Decoder>::W65C02S};

    // wide selects revision 2, and only then does the card become an external master, the role in
    // which its panel borrows bus cycles. ram_wait is the number of wait states on a RAM cycle.
    explicit Bench(bool wide = false, u8 ram_wait = 0) : card(wide) {
        decoder.map({0x0000, 0xFFFF, &ram, 255, ram_wait});
        decoder.map({CARD, CARD + 0x7F, &card});
        card.set_decoder(&decoder);
        decoder.set_dma_observer(&card);
        if (wide) decoder.set_external_master(&card);
        cpu.observer = &card;
    }

    // The program at 0400, the NMI handler at 0500; resets into the program.
    void load(std::initializer_list<u8> program, std::initializer_list<u8> nmi = {0x40}) {
        // The bytes go straight into the RAM array, so no bus cycle reaches the card. The vectors
        // are stored low byte first, NMI to 0500 and reset to 0400, and must be in place before
        // cpu.reset(). The default handler is a lone RTI (40).
        u16 at = 0x0400;
        for (u8 b : program) ram.bytes()[at++] = b;
        at = 0x0500;
        for (u8 b : nmi) ram.bytes()[at++] = b;
        ram.bytes()[0xFFFA] = 0x00;
        ram.bytes()[0xFFFB] = 0x05;
        ram.bytes()[0xFFFC] = 0x00;
        ram.bytes()[0xFFFD] = 0x04;
        cpu.reset();
    }

    // One instruction unless the gate holds the processor.
    bool step() {
        // The gate is given the address of the coming instruction, so a fetch breakpoint can
        // refuse it while PC still points at it and none of it has run.
        if (!card.fetch_gate(cpu.PC)) return false;
        cpu.step();
        // The request is looked at once the instruction is complete. Entering the handler belongs
        // to the same step, so run() counts the handler's instructions but not the entry itself.
        if (card.take_nmi_request()) cpu.nmi();
        return true;
    }
    // Returns how many instructions completed; fewer than asked for means the gate closed.
    int run(int instructions) {
        int done = 0;
        while (done < instructions && step()) ++done;
        return done;
    }
    // Control is cleared first and written last, so the comparator is off while the address
    // changes a byte at a time and cannot match a half-written one. 0x0401 goes to registers 8, 9
    // and 10 as 01, 04, 00.
    void arm(u32 address, u8 control) {
        card.write(11, 0);
        for (u32 i = 0; i < 3; ++i) card.write(8 + i, static_cast<u8>(address >> (8 * i)));
        card.write(11, control);
    }
    // Joins registers 16 to 18, low byte first, into the address of the latched cycle. It peeks so
    // that looking does not act on the card as a read could.
    u32 latched_address() {
        return u32{card.peek(16)} | u32{card.peek(17)} << 8 | u32{card.peek(18)} << 16;
    }
};

TEST(ConsoleCard, RegisterFileByRevision) {
    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "rev 2" : "rev 1");
        ConsoleCard card(wide);
        EXPECT_EQ(card.peek(127), wide ? 0xE2 : 0xE1);
        for (u32 r = 8; r <= 10; ++r) card.write(r, 0xFF);
        // Register 10 holds address bits 16 and up: rev 1 keeps four of them for a 20-bit address,
        // rev 2 all eight for 24 bits.
        EXPECT_EQ(card.peek(10), wide ? 0xFF : 0x0F);
        card.write(6, 0xFF);
        // Writing all ones shows which control bits read back. Bit 1 does in neither revision, and
        // bit 4 (10) does in rev 2 alone.
        EXPECT_EQ(card.peek(6), wide ? 0x1D : 0x0D);
        card.write(11, 0xFF);
        EXPECT_EQ(card.peek(11), wide ? 0x3F : 0x1F);
        for (u32 r : {5u, 7u, 13u, 26u, 126u}) EXPECT_EQ(card.peek(r), 0xFF) << r;
        // 127 + 128 = 255, which is 127 again in a block of 128 registers.
        EXPECT_EQ(card.peek(127 + 128), card.peek(127)) << "offsets wrap at the block";
        card.set_switch_register(0xABCDEF);
        // Bits 16 to 23 of ABCDEF are AB; with 20 switches, rev 1 drops the A and reads 0B.
        EXPECT_EQ(card.peek(2), wide ? 0xAB : 0x0B);
        EXPECT_EQ(card.peek(0), 0xEF);
    }
}

TEST(ConsoleCard, PendingKeysAndKeyInterrupt) {
    ConsoleCard card(false);
    // Register 24 enables the key interrupt, register 4 posts keys as if pressed, and register 25
    // acknowledges the interrupt.
    card.write(24, 1);
    card.write(4, KEY_LOAD_ADRS);
    EXPECT_TRUE(card.irq());
    EXPECT_EQ(card.peek(12) & 4, 4);
    EXPECT_EQ(card.peek(4), KEY_LOAD_ADRS) << "a peek leaves the keys pending";
    EXPECT_EQ(card.read(4), KEY_LOAD_ADRS);
    EXPECT_EQ(card.read(4), 0) << "a read takes them";
    EXPECT_TRUE(card.irq()) << "the interrupt has its own acknowledge";
    card.write(25, 1);
    EXPECT_FALSE(card.irq());

    // The panel disable bit shuts out the register's keys as well as the panel's.
    card.write(6, ConsoleCard::CONTROL_PANEL_OFF);
    card.write(4, KEY_EXAM);
    EXPECT_EQ(card.peek(4), 0);
}

TEST(ConsoleCard, FetchBreakpointStopsBeforeTheInstructionAndContinuesPastIt) {
    Bench b;
    // inx / jmp $0400
    b.load({0xE8, 0x4C, 0x00, 0x04});
    b.arm(0x0401, ConsoleCard::BREAK_ON | ConsoleCard::BREAK_FETCH);
    // Only the inx completes; the gate then refuses the jmp at 0401.
    EXPECT_EQ(b.run(100), 1);
    EXPECT_EQ(b.cpu.PC, 0x0401);
    EXPECT_EQ(b.cpu.X, 1);
    EXPECT_TRUE(b.card.halted());
    EXPECT_EQ(b.card.peek(12), 3) << "halted and hit";
    EXPECT_EQ(b.latched_address(), 0x0401u);
    // The opcode of the refused jmp is latched with its address although the jmp has not run.
    // Status 3 has the read and the fetch bit set.
    EXPECT_EQ(b.card.peek(19), 0x4C);
    EXPECT_EQ(b.card.peek(20), 3);

    b.card.press_keys(KEY_CONT);
    EXPECT_FALSE(b.card.halted());
    // The two are the jmp it had stopped on and the inx after it; the next arrival at 0401 stops
    // again, with X at 2.
    EXPECT_EQ(b.run(100), 2) << "runs from the stop without matching it again";
    EXPECT_EQ(b.cpu.PC, 0x0401);
    EXPECT_EQ(b.cpu.X, 2);

    // Writing a one to bit 1 of register 12 clears the hit and leaves the halt. Bit 2 remains
    // because the CONT press is still waiting to be read from register 4.
    b.card.write(12, 2);
    EXPECT_EQ(b.card.peek(12), 1 | 4) << "halted, CONT pending, hit cleared";
    // With the NMI bit the fetch comparator never stops, it pulls /NMI.
    b.card.press_keys(KEY_CONT);
    b.arm(0x0401, ConsoleCard::BREAK_ON | ConsoleCard::BREAK_FETCH | ConsoleCard::BREAK_NMI);
    // Three instructions are enough to fetch from 0401 at least once, even if the one the card was
    // stopped on is not matched again.
    EXPECT_EQ(b.run(3), 3);
    EXPECT_EQ(b.card.peek(12) & 2, 2);

    // The hit goes with its latched cycle: a halt that latches a cycle of its
    // own, and a reset, leave none behind.
    b.card.set_panel_switches(ConsoleCard::SWITCH_HALT);
    EXPECT_EQ(b.run(1), 0);
    EXPECT_EQ(b.card.peek(12) & 3, 1) << "halted, no hit";
    b.card.set_panel_switches(0);
    // The comparator is still armed, so once the switch is released the loop sets the hit again,
    // this time without a halt.
    EXPECT_EQ(b.run(3), 3);
    EXPECT_EQ(b.card.peek(12) & 3, 2);
    b.card.reset();
    EXPECT_EQ(b.card.peek(12) & 3, 0);
}

TEST(ConsoleCard, HaltSwitchStepsOneInstructionPerCont) {
    Bench b;
    b.load({0xE8, 0xE8, 0xE8, 0xE8, 0x4C, 0x00, 0x04});
    b.card.set_panel_switches(ConsoleCard::SWITCH_HALT);
    EXPECT_EQ(b.run(10), 0);
    for (int press = 1; press <= 3; ++press) {
        b.card.press_keys(KEY_CONT);
        // Ten are asked for and one runs: CONT lets a single instruction through, then the HALT
        // switch closes the gate again.
        EXPECT_EQ(b.run(10), 1);
        EXPECT_EQ(b.cpu.X, press);
    }
    // The halted lamps show the last cycle of the stepped instruction.
    ConsoleLamps lamps = b.card.take_lamps();
    // Halted lamps are a still picture and not an average, so no cycles are counted and a lamp is
    // fully on or off.
    EXPECT_EQ(lamps.sampled, 0u);
    EXPECT_EQ(lamps.lamps[31], 1.0f);
    EXPECT_EQ(lamps.lamps[29], 1.0f) << "the last cycle was a read";

    // Takes the CONT presses left pending by the loop, so that the zero read below can only be due
    // to the lock.
    b.card.read(4);
    b.card.set_lock(true);
    EXPECT_FALSE(b.card.halted()) << "the key switch overrides the HALT switch";
    b.card.press_keys(KEY_LOAD_ADRS);
    EXPECT_EQ(b.card.peek(4), 0) << "locked keys do nothing";
    b.card.start();
    // START is ignored while locked. Unlocked it leaves one request, and taking the request clears
    // it, which is why the second take returns false.
    EXPECT_FALSE(b.card.take_reset_request());
    b.card.set_lock(false);
    b.card.start();
    EXPECT_TRUE(b.card.take_reset_request());
    EXPECT_FALSE(b.card.take_reset_request());
}

TEST(ConsoleCard, WriteBreakpointWithNmiBitPullsNmiPerWriteAndNeverStops) {
    Bench b;
    // sta $0200 / inx / jmp $0400; the handler: iny / rti
    b.load({0x8D, 0x00, 0x02, 0xE8, 0x4C, 0x00, 0x04}, {0xC8, 0x40});
    b.arm(0x0200, ConsoleCard::BREAK_ON | ConsoleCard::BREAK_WRITE | ConsoleCard::BREAK_NMI);
    // One pass is five steps: sta with the NMI entry, iny, rti, inx, jmp. 300 steps are 60 whole
    // passes, so X and Y both end at 60; a count that stopped in mid-pass could leave them one
    // apart.
    EXPECT_EQ(b.run(300), 300);
    EXPECT_GT(b.cpu.X, 30);
    EXPECT_EQ(b.cpu.Y, b.cpu.X) << "one NMI per store";
    EXPECT_FALSE(b.card.halted());
    EXPECT_EQ(b.card.peek(12), 2);
    EXPECT_EQ(b.latched_address(), 0x0200u);
    EXPECT_EQ(b.card.peek(20), 0) << "a write, not a fetch";
    b.card.write(12, 2);
    EXPECT_EQ(b.card.peek(12), 0);
}

TEST(ConsoleCard, DataBreakpointStopsAfterTheInstruction) {
    Bench b;
    // lda $0300 / inx / jmp $0400
    b.load({0xAD, 0x00, 0x03, 0xE8, 0x4C, 0x00, 0x04});
    b.ram.bytes()[0x0300] = 0x5A;
    b.arm(0x0300, ConsoleCard::BREAK_ON | ConsoleCard::BREAK_WRITE);
    // 20 instructions are six passes of three plus lda and inx, so the loop is left at its jmp and
    // the next load is the second instruction of the run below.
    EXPECT_EQ(b.run(20), 20) << "a read does not match a write comparator";
    b.arm(0x0300, ConsoleCard::BREAK_ON | ConsoleCard::BREAK_READ);
    int ran = b.run(20);
    EXPECT_LE(ran, 3);
    EXPECT_EQ(b.cpu.PC, 0x0403) << "the loading instruction completes";
    EXPECT_EQ(b.latched_address(), 0x0300u);
    EXPECT_EQ(b.card.peek(19), 0x5A);
    EXPECT_EQ(b.card.peek(20), ConsoleCard::STATUS_READ);
    // The program itself can stop the machine and a reset notice frees it.
    b.card.press_keys(KEY_CONT);
    // Disarms the comparator, so that the stop below comes from the control register alone.
    b.card.write(11, 0);
    b.card.write(6, ConsoleCard::CONTROL_STOP);
    EXPECT_EQ(b.run(5), 0);
    b.card.set_switch_register(0x1234);
    b.card.reset();
    EXPECT_EQ(b.run(5), 5);
    EXPECT_EQ(b.card.switch_register(), 0x1234u) << "kept over a reset";
}

TEST(ConsoleCard, Rev1ExamineAndDepositWhileHalted) {
    Bench b;
    b.load({0x4C, 0x00, 0x04});
    b.ram.bytes()[0x2000] = 0x11;
    b.ram.bytes()[0x2001] = 0x22;
    b.card.set_switch_register(0x2000);

    b.card.press_keys(KEY_LOAD_ADRS | KEY_EXAM);
    EXPECT_EQ(b.card.peek(4), KEY_LOAD_ADRS | KEY_EXAM) << "running: counted, not performed";
    // LOAD ADRS has set the address registers to 2000 even while running; it is the examine that
    // did not take place.
    EXPECT_EQ(b.card.peek(21), 0x00);
    EXPECT_EQ(b.card.peek(22), 0x20);

    b.card.set_panel_switches(ConsoleCard::SWITCH_HALT);
    // Loading the address again makes the next examine show 2000 itself. Only a repeated EXAM or
    // DEP steps the address on, and it does so before the access, so register 21 reads 01 after
    // the second one.
    b.card.press_keys(KEY_LOAD_ADRS);
    b.card.press_keys(KEY_EXAM);
    ConsoleLamps lamps = b.card.take_lamps();
    EXPECT_EQ(lamps.lamps[13], 1.0f);
    EXPECT_EQ(lamps.lamps[20 + 4], 1.0f) << "0x11 on the data lamps";
    EXPECT_EQ(lamps.lamps[29], 1.0f);
    b.card.press_keys(KEY_EXAM);
    lamps = b.card.take_lamps();
    EXPECT_EQ(lamps.lamps[0], 1.0f) << "the second examine shows 2001";
    EXPECT_EQ(lamps.lamps[20 + 5], 1.0f) << "0x22 on the data lamps";
    EXPECT_EQ(b.card.peek(21), 0x01);

    // The same switches serve twice: LOAD ADRS takes all of 20A5 as the address, then DEP stores
    // their low byte, A5, there.
    b.card.set_switch_register(0x20A5);
    b.card.press_keys(KEY_LOAD_ADRS);
    b.card.press_keys(KEY_DEP);
    EXPECT_EQ(b.ram.bytes()[0x20A5], 0xA5);
    lamps = b.card.take_lamps();
    EXPECT_EQ(lamps.lamps[29], 0.0f) << "a deposit shows as a write";
    b.card.press_keys(KEY_DEP);
    EXPECT_EQ(b.ram.bytes()[0x20A6], 0xA5) << "deposit next";
}

TEST(ConsoleCard, Rev2PanelBorrowsTheBus) {
    Bench b(true);
    b.ram.bytes()[0x1234] = 0x77;
    b.card.set_switch_register(0x001234);
    b.card.press_keys(KEY_LOAD_ADRS | KEY_EXAM);
    EXPECT_TRUE(b.card.wants_bus()) << "running: waits for the processor's next cycle";
    EXPECT_EQ(b.card.operations(), 0u);
    // Stands in for a processor cycle; no program is loaded here. The waiting examine is carried
    // out along with it.
    b.decoder.read_long(0x0400);
    EXPECT_FALSE(b.card.wants_bus());
    EXPECT_EQ(b.card.operations(), 1u);
    EXPECT_EQ(b.card.last_data(), 0x77);

    // Halted, the panel works at once and takes no machine time.
    b.card.write(6, ConsoleCard::CONTROL_STOP);
    u64 before = b.decoder.counter();
    b.card.set_switch_register(0x0099);
    b.card.press_keys(KEY_DEP);
    EXPECT_EQ(b.card.operations(), 2u);
    EXPECT_EQ(b.ram.bytes()[0x1234], 0x99) << "another key does not advance the address";
    EXPECT_EQ(b.decoder.counter(), before);
    ConsoleLamps lamps = b.card.take_lamps();
    // The lamps still show address 1234, which has bit 2 set and bit 0 clear; lamp 29 is dark
    // because the deposit was a write.
    EXPECT_EQ(lamps.lamps[2], 1.0f);
    EXPECT_EQ(lamps.lamps[0], 0.0f);
    EXPECT_EQ(lamps.lamps[29], 0.0f);

    // Examining the alternative top megabyte lights TOPRAM and A20-A23.
    b.card.write(6, ConsoleCard::CONTROL_STOP | ConsoleCard::CONTROL_TOPRAM);
    // Sets the panel address through registers 21 to 23 as 10, 00, F0, without LOAD ADRS. The key
    // before was DEP, so EXAM does not advance it.
    for (u32 i = 0; i < 3; ++i) b.card.write(21 + i, static_cast<u8>(0xF00010 >> (8 * i)));
    b.card.press_keys(KEY_EXAM);
    lamps = b.card.take_lamps();
    EXPECT_EQ(lamps.wide[4], 1.0f);
    EXPECT_EQ(lamps.wide[3], 1.0f);
    EXPECT_EQ(lamps.wide[0], 1.0f);

}

TEST(ConsoleCard, RunningLampsShareTheSampledCycles) {
    ConsoleCard card(false);
    card.set_lamp_sampling(true);
    BusCycle read;
    read.address = 0x0001;
    read.data = 0x80;
    BusCycle write;
    write.address = 0x0003;
    write.write = true;
    // With no decoder attached a cycle weighs one. Addresses 0001 and 0003 share bit 0, which is
    // lit throughout, while bit 1 is set in one of the two and shows half.
    card.on_cycle(read);
    card.on_cycle(write);
    ConsoleLamps lamps = card.take_lamps();
    EXPECT_EQ(lamps.sampled, 2u);
    EXPECT_FLOAT_EQ(lamps.lamps[29], 0.5f) << "RWB";
    EXPECT_FLOAT_EQ(lamps.lamps[0], 1.0f);
    EXPECT_FLOAT_EQ(lamps.lamps[1], 0.5f);
    EXPECT_FLOAT_EQ(lamps.lamps[27], 0.5f) << "D7";
    EXPECT_FLOAT_EQ(lamps.lamps[31], 0.0f) << "no waits";
    EXPECT_EQ(card.take_lamps().sampled, 0u) << "taking the lamps clears the counters";

    // Another master's cycle holds the processor for all of its length.
    BusCycle dma = read;
    dma.other_master = true;
    card.on_cycle(dma);
    card.on_cycle(read);
    // One cycle of two was held, by the other master, which gives half.
    EXPECT_FLOAT_EQ(card.take_lamps().lamps[31], 0.5f);

    card.write(6, ConsoleCard::CONTROL_DATA_DISPLAY);
    card.write(5, 0x01);
    card.on_cycle(read);
    lamps = card.take_lamps();
    EXPECT_EQ(lamps.lamps[20], 1.0f);
    EXPECT_EQ(lamps.lamps[27], 0.0f) << "the data display byte replaces the bus data";

    card.set_lamp_sampling(false);
    card.on_cycle(read);
    EXPECT_EQ(card.take_lamps().sampled, 0u);
}

TEST(ConsoleCard, WaitStatesWeighTheCycleAndLightRdy) {
    Bench b(false, 1);
    b.load({0xEA, 0x4C, 0x00, 0x04});
    b.card.set_lamp_sampling(true);
    b.card.take_lamps();
    b.run(10);
    ConsoleLamps lamps = b.card.take_lamps();
    EXPECT_GT(lamps.sampled, 0u);
    // One wait state makes a cycle two clocks long, and one of the two is waiting: 1/2.
    EXPECT_FLOAT_EQ(lamps.lamps[31], 0.5f) << "every cycle waited as long as it ran";
    EXPECT_FLOAT_EQ(lamps.lamps[10], 1.0f) << "A10 of every address 0400-07FF";
}

// The lamps as the card once counted them: every cycle's report weighed by
// what the decoder says it cost, its display address and data spread onto
// the lines there and then.
class CycleByCycle final : public CycleObserver {
public:
    // Rev 1 has 20 address lines, so its mask keeps bits 20 to 23 out of the count.
    CycleByCycle(Decoder& decoder, bool wide) : decoder_(decoder), mask_(wide ? 0xFFFFFF : 0xFFFFF), wide_(wide) {}

    void on_cycle(const BusCycle& c) override {
        // The decoder describes its latest cycle only, so this must be called before another cycle
        // is made.
        const Decoder::LastCycle& last = decoder_.last_cycle();
        const u32 address = last.display & mask_;
        // Cycles stolen by another master lengthen the processor's cycle, but those the master
        // reported were already counted in their own call and are taken off again. With 1 wait, 4
        // stolen and 3 master cycles the weight is 1 + 1 + 4 - 3 = 3. The floor of 1 keeps the
        // unsigned subtraction from wrapping.
        u64 weight = 1 + decoder_.wait_cycles();
        if (!c.other_master) {
            weight += decoder_.stolen_cycles();
            weight = weight > decoder_.master_cycles() ? weight - decoder_.master_cycles() : 1;
        }
        for (u32 bit = 0; bit < 24; ++bit)
            if (address >> bit & 1) lines_[bit] += weight;
        for (u32 bit = 0; bit < 8; ++bit)
            if (c.data >> bit & 1) lines_[24 + bit] += weight;
        if (c.sync) lines_[32] += weight;
        if (!c.write) lines_[33] += weight;
        if (c.vector_pull) lines_[34] += weight;
        // The processor moves data in one clock of its own cycle and is held for the rest: two
        // waits give weight 3, of which 2 count here. Another master's cycle holds it throughout.
        lines_[35] += c.other_master ? weight : weight - 1;
        if (wide_ && last.alternative) lines_[36] += weight;
        sampled_ += weight;
    }
    // Each line's share since the last take, in the card's order.
    std::vector<float> take() {
        // Lines are counted as 24 address, 8 data, then signals, but the card shows A0-A19, data
        // and signals first and A20-A23 and the alternative line after them. The order must match
        // shown(). At least one cycle must have been counted, since the shares divide by sampled_.
        std::vector<float> shares;
        auto share = [&](u32 line) {
            shares.push_back(static_cast<float>(static_cast<double>(lines_[line]) / static_cast<double>(sampled_)));
        };
        for (u32 line = 0; line < 20; ++line) share(line);
        for (u32 line = 24; line < 36; ++line) share(line);
        for (u32 line = 20; line < 24; ++line) share(line);
        share(36);
        shares.push_back(static_cast<float>(sampled_));
        lines_ = {};
        sampled_ = 0;
        return shares;
    }

private:
    Decoder& decoder_;
    u32 mask_;
    bool wide_;
    std::array<u64, 37> lines_{};
    u64 sampled_ = 0;
};

// Hands each cycle to the card, then to the count.
class Both final : public CycleObserver {
public:
    Both(CycleObserver& first, CycleObserver& second) : first_(first), second_(second) {}
    void on_cycle(const BusCycle& c) override {
        first_.on_cycle(c);
        second_.on_cycle(c);
    }

private:
    CycleObserver& first_;
    CycleObserver& second_;
};

// Flattens the lamps into the same order as CycleByCycle::take(), sample count last, so that two
// takes compare as plain vectors.
std::vector<float> shown(const ConsoleLamps& l) {
    std::vector<float> out(std::begin(l.lamps), std::end(l.lamps));
    out.insert(out.end(), std::begin(l.wide), std::end(l.wide));
    out.push_back(static_cast<float>(l.sampled));
    return out;
}

// The processor's cycles summed by the decoder as they are made, plain
// memory reached straight or not, must light the lamps as the card lit
// them from every cycle's report: every kind of cycle of both processors,
// waits, vector pulls and addresses beyond 16 bits.
TEST(ConsoleCard, SummedLampsShowWhatEachCycleShowed) {
    // W65C02S at 0400: a loop of indexed, page-crossing, indirect,
    // read-modify-write and stack cycles, a subroutine, BRK into an RTI.
    const std::vector<u8> loop6502 = {0xA2, 0x00, 0xBD, 0x00, 0x03, 0x9D, 0xF0, 0x12, 0xE6, 0x40, 0xB1, 0x42,
                                      0x48, 0x68, 0x20, 0x20, 0x04, 0xCA, 0xD0, 0xEE, 0x00, 0x00, 0x4C, 0x00,
                                      0x04, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0x60};
    // W65C816S at 0400: native, 16-bit long-indexed copies between banks 1
    // and 2, a long subroutine, BRK into an RTI.
    const std::vector<u8> loop816 = {0x18, 0xFB, 0xC2, 0x30, 0xA2, 0x00, 0x00, 0xBF, 0x00, 0x00, 0x01, 0x9F,
                                     0x00, 0x80, 0x02, 0xE8, 0xE8, 0xE0, 0x00, 0x02, 0xD0, 0xF1, 0x22, 0x20,
                                     0x04, 0x00, 0x00, 0x00, 0x4C, 0x04, 0x04, 0xEA, 0xEA, 0xEA, 0x6B};
    struct Case {
        const char* name;
        bool w65816;
        bool wide;
        u8 wait;
    };
    const Case cases[] = {
        {"W65C02S, rev 1", false, false, 0}, {"W65C02S, rev 1, waits", false, false, 2},
        {"W65C02S, rev 2", false, true, 0},  {"W65C816S, rev 2", true, true, 0},
        {"W65C816S, rev 2, waits", true, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Indexed by reported: runs[1] is the pass with an observer, runs[0] the one without. The
        // reference is filled in the reported pass alone, as the counter sees no cycles in the
        // other.
        std::vector<std::vector<float>> runs[2];
        std::vector<std::vector<float>> reference;
        for (bool reported : {true, false}) {
            // Each pass gets its own decoder, RAM and card. The programs write to memory, so
            // sharing the RAM would start the second pass from different data.
            Decoder decoder;
            Ram ram{0x40000};
            ConsoleCard card(c.wide);
            decoder.map({0x000000, 0x03FFFF, &ram, 255, c.wait});
            decoder.map({CARD, CARD + 0x7F, &card});
            card.set_decoder(&decoder);
            CycleByCycle by_cycle(decoder, c.wide);
            Both both(card, by_cycle);
            decoder.set_dma_observer(&card);
            std::span<u8> bytes = ram.bytes();
            // i * 37 alone repeats in each 256-byte page; adding the page number makes pages
            // differ. Address 0001 holds 25, 0100 holds 01 and 0101 holds 26.
            for (u32 i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<u8>(i * 37 + (i >> 8));
            const std::vector<u8>& program = c.w65816 ? loop816 : loop6502;
            std::copy(program.begin(), program.end(), bytes.begin() + 0x0400);
            // Reset to 0400; BRK, either mode's, to an RTI at 0600.
            const std::pair<u32, u8> vectors[] = {{0xFFFC, 0x00}, {0xFFFD, 0x04}, {0xFFFE, 0x00},
                                                  {0xFFFF, 0x06}, {0xFFE6, 0x00}, {0xFFE7, 0x06},
                                                  {0x0600, 0x40}, {0x0042, 0x00}, {0x0043, 0x80}};
            // Done after the fill, which would overwrite these bytes. 0042 and 0043 hold the
            // pointer 8000 for the 6502 loop's lda ($42),y, and FFE6 is the BRK vector of the
            // W65C816S in native mode.
            for (auto [at, value] : vectors) bytes[at] = value;
            // Sampling starts before the reset, so in both passes any cycles the reset makes fall
            // into the first take.
            card.set_lamp_sampling(true);
            CycleObserver* observer = reported ? &both : nullptr;
            std::unique_ptr<Cpu6502Core<Decoder>> cpu02;
            std::unique_ptr<Cpu65816Core<Decoder>> cpu816;
            if (c.w65816) {
                cpu816 = std::make_unique<Cpu65816Core<Decoder>>(&decoder);
                cpu816->observer = observer;
                cpu816->reset();
            } else {
                cpu02 = std::make_unique<Cpu6502Core<Decoder>>(&decoder, Cpu6502Core<Decoder>::W65C02S);
                cpu02->observer = observer;
                cpu02->reset();
            }
            // Just one of the two processors exists in a case, and a null cpu816 means the other
            // one is stepped.
            auto step = [&] { cpu816 ? cpu816->step() : cpu02->step(); };
            // Uneven batches take the lamps at different points of the loop. A take clears the
            // counts, so cycles left over from one batch or carried into the next would show as a
            // difference in its row.
            for (int instructions : {1, 7, 120, 2000}) {
                for (int i = 0; i < instructions; ++i) step();
                runs[reported].push_back(shown(card.take_lamps()));
                if (reported) reference.push_back(by_cycle.take());
            }
        }
        EXPECT_EQ(runs[true], reference) << "reported cycle by cycle";
        // Equality is exact, with no tolerance: the counts are whole numbers, so equal sums must
        // give the same floats.
        EXPECT_EQ(runs[false], reference) << "plain memory reached straight";
    }
}

}  // namespace
}  // namespace qze::emu
