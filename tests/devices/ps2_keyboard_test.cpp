/*
 * Checks how typed characters become PS/2 scan codes and reach a VIA port one byte at a time. A
 * byte is put on the pins and raises CA1's flag; reading ORA clears the flag, and pump may then
 * present the next. The fixture's drain plays the program's side of that exchange.
 */
#include "devices/Ps2Keyboard.h"

#include <gtest/gtest.h>

#include <vector>

namespace qze::emu {
namespace {

using Port = Via6522::Port;

class Ps2Test : public ::testing::Test {
protected:
    // Every byte the program would read, taking each as soon as it is strobed.
    std::vector<u8> drain() {
        std::vector<u8> got;
        while (via.peek(Via6522::IFR) & Via6522::IRQ_CA1) {
            got.push_back(via.read(Via6522::ORA));  // the read clears CA1's flag
            keyboard.pump();
        }
        return got;
    }

    Via6522 via;
    Ps2Keyboard keyboard{via, ViaPins{Port::A, 0, 8}};
};

TEST_F(Ps2Test, ScanCodes) {
    struct Case {
        u8 character;
        u8 make;
        bool shift;
    };
    const Case cases[] = {
        {'a', 0x1C, false}, {'A', 0x1C, true},  {'z', 0x1A, false}, {'0', 0x45, false}, {')', 0x45, true},
        {'1', 0x16, false}, {'!', 0x16, true},  {' ', 0x29, false}, {'\n', 0x5A, false}, {'\r', 0x5A, false},
        {8, 0x66, false},   {127, 0x66, false}, {'\t', 0x0D, false}, {27, 0x76, false},  {'/', 0x4A, false},
        {'?', 0x4A, true},  {'"', 0x52, true},  {'~', 0x0E, true},  {'|', 0x5D, true},   {'=', 0x55, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.character));
        auto code = Ps2Keyboard::scan_code(c.character);
        ASSERT_TRUE(code);
        EXPECT_EQ(code->make, c.make);
        EXPECT_EQ(code->shift, c.shift);
    }
    // Characters without a key, including those above 127, have no code.
    for (u8 none : {u8{0}, u8{1}, u8{0x80}, u8{0xE9}}) EXPECT_FALSE(Ps2Keyboard::scan_code(none)) << int(none);
}

TEST_F(Ps2Test, BytesWaitForTheProgramToTakeEach) {
    EXPECT_TRUE(keyboard.type('A'));
    EXPECT_EQ(via.peek(Via6522::ORA), 0x12) << "the first byte is presented at once";
    keyboard.pump();
    EXPECT_EQ(via.peek(Via6522::ORA), 0x12) << "not the next while CA1's flag is set";
    // Shift goes down (12) before the key and comes up (F0 12) after it, so a capital takes six
    // bytes and a small letter three.
    EXPECT_EQ(drain(), (std::vector<u8>{0x12, 0x1C, 0xF0, 0x1C, 0xF0, 0x12}));
    EXPECT_TRUE(keyboard.type('a'));
    EXPECT_EQ(drain(), (std::vector<u8>{0x1C, 0xF0, 0x1C}));
    EXPECT_FALSE(keyboard.waiting() && keyboard.queued());
}

TEST_F(Ps2Test, NarrowPinsGetTheLowBitsAtTheirPlace) {
    Via6522 other;
    Ps2Keyboard narrow(other, ViaPins{Port::B, 4, 4});
    // Pulls all pins low first, so the bits outside the keyboard's four read as zero.
    other.set_inputs(Port::B, 0xFF, 0x00);
    narrow.type('a');
    EXPECT_EQ(other.peek(Via6522::ORB), 0xC0) << "0x1C cut to four bits, at pin 4";
}

TEST_F(Ps2Test, RefusesWhatItCannotEncodeOrHold) {
    EXPECT_FALSE(keyboard.type(0xC1));
    EXPECT_EQ(keyboard.queued(), 0u);
    int typed = 0;
    while (keyboard.type('a')) ++typed;
    // The first byte is presented, so the queue grows 2, 5, ... and takes 1,016 but not 1,019.
    EXPECT_EQ(keyboard.queued(), 1'019u);
    // 340 keys of three bytes make 1,020, less the one already on the pins.
    EXPECT_EQ(typed, 340);
    // Room for eight more bytes is required whatever the key needs, so no key is queued in part.
    EXPECT_TRUE(keyboard.queued() + 8 > Ps2Keyboard::QUEUE_LIMIT);
}

}  // namespace
}  // namespace qze::emu
