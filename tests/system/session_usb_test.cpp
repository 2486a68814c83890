/*
 * Boots a small ROM program in an emulated machine and presses keys on its USB card, checking what
 * reaches the processor. The program counts resets at $0200 and NMIs at $0201, so each test step
 * runs the session briefly and peeks at those two bytes. A second machine without the card shows
 * that the session then reports none and still runs.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/registry.h"
#include "devices/UsbCard.h"
#include "system/session.h"
#include "tests/support/registry_line.h"
#include "tests/support/temp_folder.h"

using namespace qze::emu;
using test::TempFolder;

namespace {

// A usb line that builds a plain card.
class UsbLine : public test::RegistryLine {
public:
    UsbLine()
        : RegistryLine("usb", [](BuildContext&, DeviceLine&, std::string&) {
              Built b;
              b.device = std::make_unique<UsbCard>();
              return b;
          }) {}
};

constexpr u8 LEFT_CTRL = 224, DELETE = 76, PAUSE = 72;

// reset: inc $0200 / lda #$80 / sta $C007 (Pause may raise NMI) / jmp *
// nmi:   inc $0201 / rti
std::vector<u8> program() {
    std::vector<u8> rom(0x1000, 0xEA);
    // The jmp sits at offset 8 and targets $F008, itself; the NMI handler starts at offset 11.
    // Adding a byte before either one means changing the jump operand or the vector too.
    const u8 code[] = {0xEE, 0x00, 0x02, 0xA9, 0x80, 0x8D, 0x07, 0xC0, 0x4C, 0x08, 0xF0, 0xEE, 0x01, 0x02, 0x40};
    std::copy(std::begin(code), std::end(code), rom.begin());
    // With the ROM mapped at F000, offset 0xFFA is $FFFA: the NMI vector, low byte first, gives
    // $F00B, and the reset vector after it gives $F000.
    rom[0xFFA] = 0x0B;
    rom[0xFFB] = 0xF0;
    rom[0xFFC] = 0x00;
    rom[0xFFD] = 0xF0;
    return rom;
}

TEST(SessionUsb, CtrlDeleteResetsTheProcessorAndPauseRaisesNmi) {
    UsbLine usb;
    for (const char* cpu : {"w65c02s", "w65c816s"}) {
        SCOPED_TRACE(cpu);
        TempFolder dir;
        Session::Options o;
        o.description = dir.write("m.machine", std::string("cpu ") + cpu + "\nram 0000-7FFF\nrom F000-FFFF " +
                                                   dir.write("prog.rom", program()) +
                                                   "\npia6821 D010-D013 name=terminal\nusb C000-C07F\n");
        std::string error;
        auto s = Session::open(o, error);
        ASSERT_TRUE(s) << error;
        UsbCard* card = s->usb_card();
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(card, s->machine().first_device<UsbCard>());
        Machine& m = s->machine();

        s->run(100);
        EXPECT_EQ(m.peek(0x0200), 1);
        EXPECT_EQ(m.peek(0x0201), 0);

        card->apply_key(LEFT_CTRL, true);
        card->apply_key(DELETE, true);
        s->run(100);
        EXPECT_EQ(m.peek(0x0200), 2) << "the processor restarted once; RAM kept";
        // Both keys are still down, so a second run shows that holding them does not reset again.
        s->run(100);
        EXPECT_EQ(m.peek(0x0200), 2);

        card->apply_key(PAUSE, true);
        s->run(100);
        EXPECT_EQ(m.peek(0x0201), 1);
        s->run(100);
        EXPECT_EQ(m.peek(0x0201), 1) << "one NMI per request";
        EXPECT_EQ(m.peek(0x0200), 2);

        // From here the card is fetched through the session again, since the earlier pointer and
        // reference belong to the machine before the rebuild.
        ASSERT_TRUE(s->power_on(error)) << error;
        EXPECT_NE(s->usb_card(), nullptr);
        EXPECT_EQ(s->usb_card(), s->machine().first_device<UsbCard>()) << "found again in the rebuilt machine";
    }
}

TEST(SessionUsb, MachineWithoutUsbCard) {
    TempFolder dir;
    Session::Options o;
    o.description = dir.write("m.machine", "cpu w65c02s\nram 0000-7FFF\nrom F000-FFFF " +
                                               dir.write("prog.rom", program()) +
                                               "\npia6821 D010-D013 name=terminal\n");
    std::string error;
    auto s = Session::open(o, error);
    ASSERT_TRUE(s) << error;
    EXPECT_EQ(s->usb_card(), nullptr);
    EXPECT_EQ(s->run(100).reason, Session::BUDGET);
}

}  // namespace
