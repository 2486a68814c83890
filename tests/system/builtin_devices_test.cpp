// The device types of video, apertures, USB, Disk II, sound, SD, serial and the
// VIA-pin peripherals: their options, messages and link steps.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cards/SoundCard3.h"
#include "cards/VideoCard.h"
#include "core/machine.h"
#include "devices/AppleIo.h"
#include "devices/BackplaneBridge.h"
#include "devices/Disk2Controller.h"
#include "devices/JoystickPorts.h"
#include "devices/Ps2Keyboard.h"
#include "devices/Qz2Bridge.h"
#include "devices/SdCard.h"
#include "devices/SerialCard.h"
#include "devices/UsbCard.h"
#include "devices/Via6522.h"
#include "devices/ViaLcd.h"
#include "system/apertures.h"
#include "system/builtin_devices.h"
#include "system/builtin_links.h"
#include "tests/support/temp_folder.h"

using namespace qze::emu;
using test::TempFolder;

namespace {

// The options default to none, as most machines here need only their text.
std::unique_ptr<Machine> build(const std::string& text, std::string& error, const BuildOptions& options = {}) {
    return Machine::parse(text, "m.machine", options, error, builtin_registry());
}

// For descriptions that should be accepted. EXPECT_NE records a failure with the text and the
// parser's message but does not stop the test, so null can still come back and callers check
// before they dereference.
std::unique_ptr<Machine> must_build(const std::string& text, const BuildOptions& options = {}) {
    std::string error;
    auto m = build(text, error, options);
    EXPECT_NE(m, nullptr) << text << "\n" << error;
    return m;
}

// Gives the first range mapped to the device, or null when the device exists but is not on the
// bus. The pointer is into the machine's own list and is good only while the machine lives.
const DeviceRange* range_of(const Machine& m, const Device* device) {
    for (const DeviceRange& r : m.ranges())
        if (r.device == device) return &r;
    return nullptr;
}

// Finds the first line with this keyword, including lines whose device was never mapped, which
// range_of cannot see.
const DeviceInstance& instance_of(const Machine& m, const std::string& keyword) {
    for (const DeviceInstance& i : m.instances())
        if (i.keyword == keyword) return i;
    ADD_FAILURE() << "no " << keyword << " line";
    // Static, so that the reference returned after a failure still refers to a live, empty object.
    static DeviceInstance none;
    return none;
}

// Compares whole messages, so a changed word, line number or quote fails the case. The number
// after m.machine: is the line at fault: for a second card of a kind it is the later line, not the
// first.
TEST(DeviceTypes, EveryMessageWordForWord) {
    const std::string qz2 = "cpu w65c816s\nnorthbridge qz2\n";
    // Some rows pin down less obvious rules. A name counts only if its line stands above the one
    // that uses it, and the message lists the names that could have been meant. Pin ranges must
    // rise, so PB7-0 is refused, and port letters must be capitals. Control characters are printed
    // as escapes, byte 0x1B as \x1B. With zebra= and colour= both unknown, colour is the one
    // reported although zebra comes first in the line.
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {"video 0-7F\nvideo 80-FF", "m.machine:2: video: only one per machine"},
        {"video 0-7F memsize=2", "m.machine:1: memsize: only the sound card takes a memory size"},
        // aperture without the QZ-2 bridge: the video card's 64 KB
        {"aperture E00000-E0FFFF video=v",
         "m.machine:1: unknown option 'video' (an aperture onto the video card takes none)"},
        {"aperture E00000-E0FFFE", "m.machine:1: aperture: want 64 KB at E00000-E0FFFF"},
        {"aperture 0-FFFF", "m.machine:1: aperture: want 64 KB at E00000-E0FFFF"},
        {"aperture 00000-0FFFF space=flash", "m.machine:1: aperture: want 64 KB at E00000-E0FFFF"},
        // behind the QZ-2 bridge: the video module's 512 KB
        {qz2 + "aperture E00000-E0FFFF", "m.machine:3: aperture: want 512 KB at F00000-F7FFFF"},
        {qz2 + "ram 0-FF name=v\naperture F00000-F7FFFF video=v",
         "m.machine:4: aperture: video='v' names no dpvideo described above (no dpvideo is described above)"},
        {qz2 + "aperture F00000-F7FFFF video=nothing",
         "m.machine:3: aperture: video='nothing' names no dpvideo described above (no dpvideo is described above)"},
        {qz2 + "dpvideo 1000-1FFF space=io\naperture F00000-F7FFFF video=v",
         "m.machine:4: aperture: video='v' names no dpvideo described above (no dpvideo above has a name= to give)"},
        // usb
        {"usb 0-3F rev=3", "m.machine:1: usb: rev= wants 1 or 2"},
        {"usb 0-3F fw=1.1", "m.machine:1: usb: fw= is revision 2's (rev=2)"},
        {"usb 0-3F rev=2 fw=2.0", "m.machine:1: usb: fw= wants 1.0 or 1.1"},
        {"usb 0-3F fw=1.1 rev=1", "m.machine:1: usb: fw= is revision 2's (rev=2)"},
        {"usb 0-3F\nusb 40-7F", "m.machine:2: usb: only one per machine"},
        {"ram 0-FF fw=1.0", "m.machine:1: unknown option 'fw' (only a usb line, rev=2, takes a firmware: 1.0 or 1.1)"},
        // disk2
        {"disk2 0-7F\ndisk2 80-FF", "m.machine:2: disk2: only one per machine"},
        {"clock master hz=6300000000/22\nclock cpu ticks=35\ndisk2 0-7F",
         "m.machine:3: disk2: needs 'clock disk2' (its sequencer's clock)"},
        // sound
        {"sound 0-7F memsize=16", "m.machine:1: memsize: want the sound card's store in MB, 2, 4 or 8"},
        {"sound 0-7F memsize=3", "m.machine:1: memsize: want the sound card's store in MB, 2, 4 or 8"},
        {"sound 0-7F\nsound 80-FF", "m.machine:2: sound: only one per machine"},
        // sd
        {"sd 0-7F rev=0", "m.machine:1: sd: rev= wants 1 or 2"},
        {"sd 0-7F\nsd 80-FF", "m.machine:2: sd: only one per machine"},
        // serial
        {"serial 0-FF com1=terminal", "m.machine:1: com1: want nocable (with none given, a terminal is attached)"},
        {"serial 0-FF com2=", "m.machine:1: com2: want nocable (with none given, a terminal is attached)"},
        {"serial 0-FF lpt=offline", "m.machine:1: lpt: want nocable, paperout or selectin"},
        {"ram 0-FF lpt=nocable", "m.machine:1: lpt: only the serial card has an LPT"},
        {"ram 0-FF com2=nocable", "m.machine:1: com2: only the serial card has COM ports"},
        // the VIA-pin peripherals
        {"hd44780 data=PB0-7 rs=PA0 rw=PA1 e=PA2",
         "m.machine:1: hd44780: via=NAME must name a via6522 described above (no via6522 is described above)"},
        {"ram 0-F name=v\nhd44780 via=v",
         "m.machine:2: hd44780: via='v' names no via6522 described above (no via6522 is described above)"},
        {"ps2kbd via=v data=PA0-7\nvia6522 0-F name=v",
         "m.machine:1: ps2kbd: via='v' names no via6522 described above (no via6522 is described above)"},
        {"via6522 0-F\nhd44780 via=v",
         "m.machine:2: hd44780: via='v' names no via6522 described above (no via6522 above has a name= to give)"},
        {"via6522 0-F name=sticks\nram 100-1FF name=v\nvia6522 10-1F name=lcd_port\nhd44780 via=v",
         "m.machine:4: hd44780: via='v' names no via6522 described above (want 'sticks' or 'lcd_port')"},
        {"via6522 0-F name=v\nhd44780 via=v data=PB0-2 rs=PA0 rw=PA1 e=PA2",
         "m.machine:2: hd44780: data= wants 4 or 8 pins, like PB0-7 or PB0-3"},
        {"via6522 0-F name=v\nhd44780 via=v rs=PA0 rw=PA1 e=PA2",
         "m.machine:2: hd44780: data= wants 4 or 8 pins, like PB0-7 or PB0-3"},
        {"via6522 0-F name=v\nhd44780 via=v data=PB7-0 rs=PA0 rw=PA1 e=PA2",
         "m.machine:2: hd44780: data= wants 4 or 8 pins, like PB0-7 or PB0-3"},
        {"via6522 0-F name=v\nhd44780 via=v data=PB0-7 rs=PA0-1 rw=PA1 e=PA2",
         "m.machine:2: hd44780: rs=, rw= and e= each want one pin, like PA5"},
        {"via6522 0-F name=v\nhd44780 via=v data=PB0-7 rs=PA0 rw=PA8 e=PA2",
         "m.machine:2: hd44780: rs=, rw= and e= each want one pin, like PA5"},
        {"via6522 0-F name=v\nhd44780 via=v data=PB0-7 rs=PA0 rw=PA1",
         "m.machine:2: hd44780: rs=, rw= and e= each want one pin, like PA5"},
        {"via6522 0-F name=v\nhd44780 via=v data=PB0-7 rs=pa0 rw=PA1 e=PA2",
         "m.machine:2: hd44780: rs=, rw= and e= each want one pin, like PA5"},
        {"via6522 0-F name=v\nhd44780 via=v data=PB0-3 rs=PA0 rw=PA1 e=PA2 size=20x3",
         "m.machine:2: hd44780: size= wants COLSxROWS, like 16x2 or 20x4"},
        {"via6522 0-F name=v\nhd44780 via=v data=PB0-3 rs=PA0 rw=PA1 e=PA2 size=41x2",
         "m.machine:2: hd44780: size= wants COLSxROWS, like 16x2 or 20x4"},
        {"via6522 0-F name=v\nhd44780 via=v data=PB0-3 rs=PA0 rw=PA1 e=PA2 size=0x1",
         "m.machine:2: hd44780: size= wants COLSxROWS, like 16x2 or 20x4"},
        {"via6522 0-F name=v\nhd44780 via=v data=PB0-3 rs=PA0 rw=PA1 e=PA2 size=16x2x",
         "m.machine:2: hd44780: size= wants COLSxROWS, like 16x2 or 20x4"},
        {"via6522 0-F name=v\nhd44780 via=v data=PB0-3 rs=PA0 rw=PA1 e=PA2 size=+16x2",
         "m.machine:2: hd44780: size= wants COLSxROWS, like 16x2 or 20x4"},
        {"via6522 0-F name=v\nhd44780 via=v data=PB0-3 rs=PA0 rw=PA1 e=PA2 colour=blue",
         "m.machine:2: hd44780: unknown option 'colour' (hd44780 takes via=, data=, rs=, rw=, e=, size= or name=)"},
        {"via6522 0-F name=v\nhd44780 via=v data=PB0-3 rs=PA0 rw=PA1 e=PA2 col\x1bour=blue",
         "m.machine:2: hd44780: unknown option 'col\\x1Bour' (hd44780 takes via=, data=, rs=, rw=, e=, size= or name=)"},
        {"via6522 0-F name=v\x07\nhd44780 via=v\x07 data=PB0-3 rs=PA0 rw=PA1 e=PA2\njoyports via=v\x07",
         "m.machine:3: joyports: via 'v\\x07' already has hd44780 on it, and joyports needs a VIA of its own"},
        {"via6522 0-F name=v\nhd44780 via=v data=PB0-3 rs=PA0 rw=PA1 e=PA2 zebra=1 colour=blue",
         "m.machine:2: hd44780: unknown option 'colour' (hd44780 takes via=, data=, rs=, rw=, e=, size= or name=)"},
        {"via6522 0-F name=v\nhd44780 via=v data=PB0-3 rs=PA0 rw=PA1 e=PA2\njoyports via=v",
         "m.machine:3: joyports: via 'v' already has hd44780 on it, and joyports needs a VIA of its own"},
        {"via6522 0-F name=v\njoyports via=v\nps2kbd via=v data=PB0-7",
         "m.machine:3: ps2kbd: via 'v' already has joyports on it, and joyports needs a VIA of its own"},
        {"via6522 0-F name=v\nps2kbd via=v data=PB0-3", "m.machine:2: ps2kbd: data= wants 8 pins, like PA0-7"},
        {"via6522 0-F name=v\nps2kbd via=v data=PB0-7 rs=PA0", "m.machine:2: ps2kbd: unknown option 'rs' (ps2kbd takes via=, data= or name=)"},
        {"via6522 0-F name=v\njoyports via=v port=2", "m.machine:2: joyports: unknown option 'port' (joyports takes via= or name=)"},
        {"via6522 0-F name=v\nvia6522 10-1F name=w\njoyports via=v\njoyports via=w",
         "m.machine:4: joyports: only one per machine"},
        {"via6522 0-F name=v\nhd44780 via=v data=PB0-3 rs=PA0 rw=PA1 e=PA2 name=lcd\n"
         "hd44780 via=v data=PB4-7 rs=PA3 rw=PA4 e=PA5 name=lcd",
         "m.machine:3: name 'lcd' is already used"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A new string for each case, so that a message left by the previous row cannot satisfy
        // this one.
        std::string error;
        EXPECT_FALSE(build(c.text, error));
        EXPECT_EQ(error, c.message);
    }
}

// Main RAM has to start at 0 and reach at least 1FFFF: 0-1FFFE is one byte short and gives none.
// Of the ranges that start below 20000 the last one decides, so a later RAM from 0 takes over from
// an earlier one, while a later RAM at 10000 leaves the machine without main RAM.
TEST(DeviceTypes, MainRamIsTheLastRangeBelow128KWhenItIsAWholeRam) {
    struct Case {
        std::string text;
        int ram;  // index of the device that is the main RAM, -1 for none
    } cases[] = {
        {"ram 0-1FFFF", 0},
        {"ram 0-FFFFF", 0},
        {"ram 0-1FFFE", -1},
        {"ram 0-FFFF", -1},
        {"ram 0-1FFFF\nram 10000-1FFFF", -1},         // the later range starts below 20000 but not at 0
        {"ram 0-1FFFF\nram 20000-2FFFF", 0},          // ranges at 20000 and above are passed over
        {"rom 0-1FFFF -", -1},                         // not a Ram
        {"ram 0-1FFFF\nram 0-3FFFF", 1},
        {"ram 100000-1FFFFF", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto m = must_build(c.text);
        // must_build has already recorded the failure, so the remaining cases can still run.
        if (!m) continue;
        Ram* ram = main_ram(*m);
        // Checked first, because -1 stands for no main RAM and is no index into the devices.
        if (c.ram < 0)
            EXPECT_EQ(ram, nullptr);
        else
            EXPECT_EQ(ram, m->devices()[static_cast<size_t>(c.ram)].get());
    }
}

// The same machine is built twice with only the size of the RAM changed. 64 KB does not count as
// main RAM, so the second build has a bridge and a card but no IIe screen to show.
TEST(DeviceTypes, VideoCardShowsTheIIeScreenOnlyWithABridgeAndMainRam) {
    for (bool with_ram : {true, false}) {
        SCOPED_TRACE(with_ram ? "main RAM" : "64 KB only");
        auto m = must_build(std::string("cpu w65c02s\nnorthbridge backplane\n") +
                            (with_ram ? "ram 000000-0FFFFF\n" : "ram 000000-00FFFF\n") +
                            "video 100-17F space=io\naperture E00000-E0FFFF\n");
        ASSERT_NE(m, nullptr);
        // Powered on before the card and the bridge are touched, so both start from their reset
        // state.
        m->power_on();
        auto* card = m->first_device<VideoCard>();
        auto* bridge = m->first_device<BackplaneBridge>();
        ASSERT_NE(card, nullptr);
        // Poked straight into video memory, past the bus; reading it back through the aperture at
        // E00010 then proves the link between the two.
        card->vram_poke(0x10, 0x5A);
        EXPECT_EQ(m->peek_physical(0xE00010), 0x5A) << "the aperture shows video memory";
        // Written to the bridge directly, so the test does not depend on where the bridge sits on
        // the bus.
        bridge->write(BackplaneBridge::MODE, BackplaneBridge::MODE_APPLE);
        ASSERT_TRUE(bridge->apple_mode());
        // In Apple II mode a card that shows the IIe screen closes its aperture.
        EXPECT_EQ(m->peek_physical(0xE00010), with_ram ? 0xFF : 0x5A);
    }
}

// The aperture device, its line's instance and its mapped range are separate things: the first two
// exist as soon as the line is read, the range only when a target has been found.
TEST(DeviceTypes, ApertureIsMappedOnlyOnceItHasATarget) {
    // Without a video device it is built and kept but never mapped.
    auto lone = must_build("ram 0-FFFF\naperture E00000-E0FFFF");
    ASSERT_NE(lone, nullptr);
    auto* aperture = lone->first_device<VideoAperture>();
    ASSERT_NE(aperture, nullptr);
    EXPECT_EQ(aperture->target(), nullptr);
    // Null here means that no bus address leads to the aperture, although the machine owns it.
    EXPECT_EQ(range_of(*lone, aperture), nullptr);
    EXPECT_EQ(instance_of(*lone, "aperture").range.first, 0xE00000u) << "the instance keeps its range";

    // A video card anywhere in the file becomes its target, even below the line.
    auto m = must_build("ram 0-FFFF\naperture E00000-E0FFFF name=ap\nvideo F000-F07F");
    // The video line stands last, so the target cannot be settled while the aperture's line is
    // read; it must be looked up after the whole text is known.
    ASSERT_NE(m, nullptr);
    aperture = m->first_device<VideoAperture>();
    EXPECT_EQ(aperture->target(), m->first_device<VideoCard>());
    EXPECT_EQ(m->find_device("ap"), aperture);
    const DeviceRange* r = range_of(*m, aperture);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->first, 0xE00000u);
    EXPECT_EQ(r->last, 0xE0FFFFu);
    m->power_on();
    // E04001 less the base E00000 is offset 0x4001 in video memory, where the next check finds the
    // byte.
    m->write_long(0xE04001, 0x77);
    EXPECT_EQ(m->first_device<VideoCard>()->vram_peek(0x4001), 0x77) << "page 1 of the aperture";

    // Behind the QZ-2 bridge the video module's aperture: built, kept, unmapped
    // while no video module exists.
    auto q = must_build("cpu w65c816s\nnorthbridge qz2\nram 0-FFFFF\naperture F00000-F7FFFF\n");
    ASSERT_NE(q, nullptr);
    const DeviceInstance& module_aperture = instance_of(*q, "aperture");
    ASSERT_NE(module_aperture.device, nullptr);
    // F00000 to F7FFFF is 0x80000 bytes, or 512 KB, against the 64 KB of the other aperture.
    EXPECT_EQ(module_aperture.device->size(), 0x80000u);
    EXPECT_EQ(range_of(*q, module_aperture.device), nullptr);
}

// When an option is repeated the last value stands: fw=1.0 fw=1.1 gives 1.1, and rev=1 rev=2 gives
// revision 2, which then allows fw=. Without fw= the firmware reads 0, for revision 2 as well.
TEST(DeviceTypes, UsbRevisionFirmwareAndTheBridgesInput) {
    struct Case {
        const char* options;
        u8 revision;
        u16 firmware;
    } cases[] = {
        {"", 1, 0}, {"rev=2", 2, 0}, {"rev=2 fw=1.0", 2, UsbCard::FW_1_0}, {"rev=2 fw=1.0 fw=1.1", 2, UsbCard::FW_1_1},
        {"rev=1 rev=2 fw=1.1", 2, UsbCard::FW_1_1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        auto m = must_build(std::string("usb 0-3F ") + c.options);
        ASSERT_NE(m, nullptr);
        auto* card = m->first_device<UsbCard>();
        EXPECT_EQ(card->revision(), c.revision);
        EXPECT_EQ(card->firmware(), c.firmware);
    }
    // Both kinds of bridge must take the machine's USB card as the input of their Apple II I/O.
    // The pointers are compared, so a second card object would not pass.
    auto qz1 = must_build("cpu w65c02s\nnorthbridge backplane\nram 0-FFFFF\nusb 080-0FF space=io");
    ASSERT_NE(qz1, nullptr);
    EXPECT_EQ(qz1->first_device<BackplaneBridge>()->apple_io().input(), qz1->first_device<UsbCard>());
    auto qz2 = must_build("cpu w65c816s\nnorthbridge qz2\nram 0-FFFFF\nusb B000-B07F space=io rev=2");
    ASSERT_NE(qz2, nullptr);
    EXPECT_EQ(qz2->first_device<Qz2Bridge>()->apple_io().input(), qz2->first_device<UsbCard>());
}

// Follows one card type through its link step: alone on the bus, behind either bridge, with a
// clock line, and with PROM files good and bad.
TEST(DeviceTypes, Disk2LinksToTheBridgeLoadsPromsAndTakesItsClock) {
    // The bus face.
    auto plain = must_build("disk2 0-7F");
    ASSERT_NE(plain, nullptr);
    auto* card = plain->first_device<Disk2Card>();
    ASSERT_NE(card, nullptr);
    // Only the last register of the 128 has a fixed value here; the two other offsets tried read
    // 0xFF.
    EXPECT_EQ(card->peek(0x7F), 0xC1);
    EXPECT_EQ(card->peek(1), 0xFF);
    EXPECT_EQ(card->peek(0x20), 0xFF);
    EXPECT_EQ(card->size(), 128u);
    // No PROM option was given, so none may be reported as present.
    EXPECT_FALSE(card->controller().boot_prom_present());

    // QZ-1: the Apple II I/O reaches it and it follows the bridge's mode.
    auto qz1 = must_build("cpu w65c02s\nnorthbridge backplane\nram 0-FFFFF\ndisk2 600-67F space=io");
    ASSERT_NE(qz1, nullptr);
    card = qz1->first_device<Disk2Card>();
    // The bridge must point at the controller inside this very card, not at one of its own.
    EXPECT_EQ(qz1->first_device<BackplaneBridge>()->apple_io().disk2(), &card->controller());
    EXPECT_TRUE(card->controller().free_running()) << "the bridge starts out of Apple II mode";
    EXPECT_EQ(card->controller().clock().num, 140u) << "the north bridge's default disk2 clock";

    // QZ-2: its own clock, always.
    auto qz2 = must_build("cpu w65c816s\nnorthbridge qz2\nram 0-FFFFF\ndisk2 C000-C07F space=io");
    // The same card behind the other bridge, at a different I/O address.
    ASSERT_NE(qz2, nullptr);
    card = qz2->first_device<Disk2Card>();
    EXPECT_EQ(qz2->first_device<Qz2Bridge>()->apple_io().disk2(), &card->controller());
    EXPECT_TRUE(card->controller().free_running());

    // The described clock replaces its own.
    auto clocked = must_build("clock master hz=6300000000/22\nclock cpu ticks=35\nclock disk2 ticks=150\ndisk2 0-7F");
    ASSERT_NE(clocked, nullptr);
    // 150 is the ticks= value of the disk2 clock line; without such a line the machine above had
    // 140.
    EXPECT_EQ(clocked->first_device<Disk2Card>()->controller().clock().num, 150u);

    // PROMs: loaded by the link step; a bad one ends the build with its message.
    TempFolder dir;
    // The same options object serves the rest of the test, so the good boot PROM stays in place
    // and the later errors can come only from the sequencer PROM.
    BuildOptions options;
    builtin_options(options).disk2_boot_prom = dir.write("boot.rom", std::vector<unsigned char>(256, 0xA2));
    builtin_options(options).disk2_seq_prom = dir.write("seq.rom", std::vector<unsigned char>(256, 0x18));
    auto proms = must_build("disk2 0-7F", options);
    ASSERT_NE(proms, nullptr);
    EXPECT_TRUE(proms->first_device<Disk2Card>()->controller().boot_prom_present());
    // The first byte is the fill of boot.rom, not the 0x18 of seq.rom, so the two files were not
    // swapped.
    EXPECT_EQ(proms->first_device<Disk2Card>()->controller().boot_prom()[0], 0xA2);
    // One byte short of the required 256, to show that the size must match exactly.
    builtin_options(options).disk2_seq_prom = dir.write("short.rom", std::vector<unsigned char>(255, 0x18));
    std::string error;
    EXPECT_FALSE(build("disk2 0-7F", error, options));
    EXPECT_EQ(error, builtin_options(options).disk2_seq_prom + ": want a 256-byte Disk II PROM, got 255 bytes");
    // file forms a path without creating anything, so this one cannot be opened.
    builtin_options(options).disk2_seq_prom = dir.file("missing.rom");
    EXPECT_FALSE(build("disk2 0-7F", error, options));
    EXPECT_EQ(error, builtin_options(options).disk2_seq_prom + ": cannot read it");
    // A folder can exist and still hold no bytes to load, so it has its own message, apart from
    // the one for a missing file.
    builtin_options(options).disk2_seq_prom = dir.path();
    EXPECT_FALSE(build("disk2 0-7F", error, options));
    EXPECT_EQ(error, dir.path() + ": a folder, not a file") << "a folder is no PROM";
}

// Here too the later rev= wins, so the second machine has a revision 2 card, whose identification
// byte is one higher than that of revision 1.
TEST(DeviceTypes, SdRevisionTwoIsWordWide) {
    auto one = must_build("sd 0-7F");
    auto two = must_build("sd 0-7F rev=1 rev=2");
    // Both pointers are checked before the next line follows them.
    ASSERT_TRUE(one && two);
    EXPECT_EQ(one->first_device<SdCard>()->peek(SdCard::IDENT), two->first_device<SdCard>()->peek(SdCard::IDENT) - 1)
        << "the identification byte tells the revisions apart";
}

// The store is counted in units of 64 KB, 16 to the megabyte: memsize=2 gives 32 and memsize=4
// gives 64. With no memsize the card has 128 units, the same as 8 MB. The last row proves that a
// later memsize replaces an earlier one.
TEST(DeviceTypes, SoundStoreSizeIsTheLastMemsize) {
    struct Case {
        const char* line;
        u32 units;
    } cases[] = {{"sound 0-7F", 128}, {"sound 0-7F memsize=2", 32}, {"sound 0-7F memsize=8 memsize=4", 64}};
    for (const Case& c : cases) {
        auto m = must_build(c.line);
        ASSERT_NE(m, nullptr);
        auto* card = m->first_device<SoundCard3>();
        ASSERT_NE(card, nullptr) << c.line;
        EXPECT_EQ(card->firmware().store_units(), c.units) << c.line;
        // The same count must be readable by a program through the card's register, where the
        // largest value, 128, still fits in a byte.
        EXPECT_EQ(card->peek(SoundCard3::REG_STORE), c.units) << c.line;
    }
}

// Unlike a repeated rev= or memsize=, two lpt= values add up: paperout sets the printer's state
// and selectin a separate flag, and both hold at once.
TEST(DeviceTypes, SerialOptionsWaitAndTheVIAOfItsModule) {
    auto m = must_build("serial 0-FF com2=nocable lpt=paperout lpt=selectin");
    ASSERT_NE(m, nullptr);
    auto* card = m->first_device<SerialCard>();
    EXPECT_TRUE(card->com1().cable());
    EXPECT_FALSE(card->com2().cable());
    EXPECT_EQ(card->printer().state(), PrinterPort::PAPER_OUT);
    EXPECT_TRUE(card->printer().select_in());
    // The default wait is checked in the instance and again in the mapped range, since the range
    // is what the bus uses.
    EXPECT_EQ(instance_of(*m, "serial").range.wait, 1) << "one wait state by default";
    EXPECT_EQ(range_of(*m, card)->wait, 1);
    // This machine has no via6522 line, so the card has none to link to.
    EXPECT_EQ(card->via(), nullptr);

    // wait=0 must not be mistaken for a missing option, which would bring back the default of 1.
    auto plain = must_build("serial 0-FF lpt=nocable com1=nocable wait=0");
    ASSERT_NE(plain, nullptr);
    card = plain->first_device<SerialCard>();
    EXPECT_EQ(card->printer().state(), PrinterPort::NO_CABLE);
    EXPECT_FALSE(card->printer().select_in());
    EXPECT_FALSE(card->com1().cable());
    EXPECT_EQ(range_of(*plain, card)->wait, 0) << "a given wait stands";

    // The VIA of the card's module, the last one mapped there, even below the line.
    auto qz1 = must_build(
        "cpu w65c02s\nnorthbridge backplane\nram 0-FFFFF\nvia6522 000-00F space=io name=a\n"
        "serial 080-0FF space=io module=0\nvia6522 010-01F space=io name=b\nvia6522 100-10F space=io name=c");
    ASSERT_NE(qz1, nullptr);
    // Lines a and b lie below 100 like the card, and c starts at 100. The expected answer is b:
    // not a, which comes first, nor c, which is last in the file.
    EXPECT_EQ(qz1->first_device<SerialCard>()->via(), qz1->find_device("b"));
}

// Two panels and a keyboard share VIA v, while the joystick ports have w to themselves as they
// must. The rs=PA3-3 of the second panel shows that a range of one pin counts as a single pin.
TEST(DeviceTypes, ViaPinPeripherals) {
    auto m = must_build(
        "via6522 0-F name=v\nvia6522 10-1F name=w\n"
        "hd44780 via=v data=PB0-3 rs=PA0 rw=PA1 e=PA2 name=lcd\n"
        "ps2kbd via=v data=PA0-7 name=keyboard\n"
        "hd44780 via=v data=PB4-7 rs=PA3-3 rw=PA4 e=PA5 size=20x4\n"
        "joyports via=w name=sticks");
    ASSERT_NE(m, nullptr);
    // Four lines attach something to a VIA, and they are kept in the order of the text.
    ASSERT_EQ(m->peripherals().size(), 4u);
    auto* lcd = dynamic_cast<ViaLcd*>(m->find_peripheral("lcd"));
    ASSERT_NE(lcd, nullptr);
    // 16 x 2 is the size of a panel whose line has no size=.
    EXPECT_EQ(lcd->columns(), 16u);
    EXPECT_EQ(lcd->lines(), 2u);
    // The second panel has no name, so it is reached by its place: index 2, after the first panel
    // and the keyboard.
    auto* wide = dynamic_cast<ViaLcd*>(m->peripherals()[2].get());
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide->columns(), 20u);
    EXPECT_EQ(wide->lines(), 4u);
    auto* keyboard = dynamic_cast<Ps2Keyboard*>(m->find_peripheral("keyboard"));
    ASSERT_NE(keyboard, nullptr);
    // The keyboard must hold the VIA that its via= names, not merely one of the same type.
    EXPECT_EQ(&keyboard->via(), m->find_device("v"));
    auto* sticks = dynamic_cast<JoystickPorts*>(m->find_peripheral("sticks"));
    ASSERT_NE(sticks, nullptr);
    EXPECT_EQ(m->devices().size(), 2u) << "attachments are no bus devices";
    for (const DeviceInstance& i : m->instances())
        if (i.peripheral) {
            // An attachment has no place on the bus; module 255 in its instance marks that.
            EXPECT_EQ(i.range.module, 255);
        }
    // Sticks pull the second VIA's port A lines low.
    sticks->set_port(0, JoystickPorts::UP | JoystickPorts::FIRE);
    // Register 1 is port A. A pressed direction or button pulls its line to 0, so the expected
    // value is the five low bits with those two cleared; the mask drops the port's upper three
    // lines.
    EXPECT_EQ(m->find_device("w")->peek(1) & 0x1F, 0x1F & ~(JoystickPorts::UP | JoystickPorts::FIRE));
}

// The panel and the keyboard work on exactly the pins their lines name: a
// program that drives those pins through the VIA's registers writes the
// panel, and typed bytes appear on the named port.
TEST(DeviceTypes, PanelAndKeyboardUseThePinsTheirLinesName) {
    // The pins are scattered on purpose: data start at PB2 rather than PB0, and the control lines
    // are split over both ports, so code that assumed a usual wiring would fail.
    auto m = must_build(
        "via6522 0-F name=v\nvia6522 10-1F name=w\n"
        "hd44780 via=v data=PB2-5 rs=PA6 rw=PB0 e=PA1 size=20x4 name=lcd\n"
        "ps2kbd via=w data=PB0-7 name=keyboard\n");
    ASSERT_NE(m, nullptr);
    Device& v = *m->find_device("v");
    // Registers 2 and 3 are the 6522's direction registers for ports B and A. Until their bits are
    // 1 the pins are inputs and writes to the ports would not drive the panel.
    v.write(2, 0xFF);  // both ports out
    v.write(3, 0xFF);
    // Port B (register 0) and port A (register 1): every pin the panel does
    // not use stays high, so a pin taken from the wrong place reads 1; E starts low.
    u8 out[2] = {0xFF, 0xFD};
    // Changes one pin and leaves the others alone: out remembers both ports, since a write
    // replaces all eight bits of a port. With port A at 0xFD, raising bit 1 writes 0xFF.
    auto pin = [&](int port, int bit, bool level) {
        out[port] = static_cast<u8>(level ? out[port] | 1 << bit : out[port] & ~(1 << bit));
        v.write(static_cast<u32>(port), out[port]);
    };
    // The values are the register numbers of the two ports as well as the indexes into out.
    constexpr int B = 0, A = 1;
    // RS, RW and the data lines must be settled before E pulses, because the panel takes the
    // nibble when E falls.
    auto nibble = [&](bool rs, u8 n) {
        pin(A, 6, rs);
        pin(B, 0, false);  // rw: write
        // Bit i goes to pin PB(2 + i), as data=PB2-5 says: for n = 0x2 only PB3 is high.
        for (int i = 0; i < 4; ++i) pin(B, 2 + i, (n >> i) & 1);
        pin(A, 1, true);  // e
        pin(A, 1, false);
    };
    // In 4-bit mode the high half goes first: 'P', 0x50, is sent as 5 and then 0. RS is 0 for an
    // instruction and 1 for a character.
    auto byte = [&](bool rs, u8 b) {
        nibble(rs, b >> 4);
        nibble(rs, b & 0x0F);
    };
    // An HD44780 starts with an 8-bit bus and takes one E pulse as a whole instruction. This
    // single nibble switches it over; sent through byte it would count as two instructions.
    nibble(false, 0x2);  // to a 4-bit bus
    // Two-line mode, display on, cursor moving right, then clear, so that the text starts at the
    // first cell.
    for (u8 instruction : {0x28, 0x0C, 0x06, 0x01}) byte(false, instruction);
    for (char c : std::string("Pins in place")) byte(true, static_cast<u8>(c));
    auto* lcd = dynamic_cast<ViaLcd*>(m->find_peripheral("lcd"));
    ASSERT_NE(lcd, nullptr);
    // The text is 13 characters long, so seven blanks fill the row to the 20 columns of size=20x4.
    EXPECT_EQ(lcd->line_text(0), "Pins in place       ");
    EXPECT_EQ(lcd->line_text(1), std::string(20, ' '));

    auto* keyboard = dynamic_cast<Ps2Keyboard*>(m->find_peripheral("keyboard"));
    ASSERT_NE(keyboard, nullptr);
    Device& w = *m->find_device("w");
    // type reports whether the key was accepted; without that the port checks below would mean
    // nothing.
    ASSERT_TRUE(keyboard->type('a'));
    // Register 0 is port B, where data=PB0-7 puts the keyboard; 0x1C is the PS/2 make code of the
    // A key.
    EXPECT_EQ(w.peek(0), 0x1C) << "the make code on port B";
    // Register 13 holds the interrupt flags and bit 1 is that of CA1. The keyboard signals on CA1
    // even though its data are on port B.
    EXPECT_EQ(w.peek(13) & 0x02, 0x02) << "CA1 pulsed";
}

}  // namespace
