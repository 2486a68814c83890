/*
 * Exercises the optional devices of a Machine through its public calls: video, USB keys and mouse,
 * SD card, disk drives, joysticks and sound. Each test opens a small machine through KitMachine,
 * with description lines that add the devices it needs, and several run it for some cycles so that
 * the program or a device can act before the state is read. A device that is absent gives an empty
 * or neutral answer to a query, while an action that needs it throws MachineError with a text for
 * the user.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "QZEKit/FileWrite.h"
#include "QZEKit/Machine.h"
#include "tests/QZEKit/kit_machine.h"

namespace qze::kit {
namespace {

using test::KitMachine;

TEST(MachineDevices, WithoutTheDevicesEverythingIsNeutral) {
    KitMachine k;
    ASSERT_TRUE(k.open("w65c02s"));
    Machine& m = k.machine;
    EXPECT_FALSE(m.hasVideo());
    bool called = false;
    // Asked once with a callback that returns nothing and once with one that returns a value;
    // without video both must come back false.
    EXPECT_FALSE(m.withFrame([&](const uint8_t*, size_t) { called = true; }));
    EXPECT_FALSE(m.withFrame([&](const uint8_t*, size_t) { return 1; }));
    EXPECT_FALSE(called);
    EXPECT_FALSE(m.hasUsb());
    EXPECT_FALSE(m.usbLeds());
    EXPECT_FALSE(m.mouseAbsolute());
    Machine::MouseBox box = m.mouseBox();
    EXPECT_EQ(std::tuple(box.absolute, box.maxX, box.maxY), std::tuple(false, 0, 0));
    EXPECT_FALSE(m.sdInfo());
    EXPECT_FALSE(m.exportSd());
    // Without a card the export reports false before it creates a file, so no empty image is left
    // behind.
    EXPECT_FALSE(m.exportSdToFile(k.dir.file("never.img")));
    EXPECT_FALSE(std::filesystem::exists(k.dir.file("never.img")));
    EXPECT_FALSE(m.diskInfo(0));
    EXPECT_FALSE(m.disk2Status());
    EXPECT_FALSE(m.appleSwitches());
    EXPECT_FALSE(m.isAppleMode());
    EXPECT_FALSE(m.takesAppleRom());
    EXPECT_FALSE(m.takesDiskProms());
    EXPECT_EQ(m.peekConsoleReg(12), 255);
    // An open machine without lamps still gives full-size lists of zeros, 32 and 37 long; a
    // Machine with nothing open gives no list at all.
    EXPECT_EQ(m.lamps(), std::vector<float>(32, 0.0f));
    EXPECT_EQ(m.lampsWide(), std::vector<float>(37, 0.0f));
    EXPECT_TRUE(m.takeSamples(100).empty()) << "no rate set, no source";
    EXPECT_FALSE(m.videoApertureMapped());
}

TEST(MachineDevices, FailuresThrowTheCoresText) {
    KitMachine k;
    ASSERT_TRUE(k.open("w65c02s"));
    const uint8_t image[600] = {};
    struct Case {
        std::function<void()> call;
        const char* message;
    };
    // The cases keep a pointer into this string, so it must outlive them.
    const std::string no_slot = "card.img: " + k.dir.file("m.machine") + " has no SD card slot (an sd line)";
    const Case cases[] = {
        {[&] { k.machine.insertSd(image, "card.img"); }, no_slot.c_str()},
        {[&] { k.machine.insertDisk(2, image, "d.dsk"); }, "this machine has no Disk II card"},
        {[&] { k.machine.exportDisk(3, "woz"); }, "no disk in drive 2"},
    };
    for (const Case& c : cases) {
        // Caught by hand rather than with EXPECT_THROW because the text itself is compared.
        // ADD_FAILURE does not throw, so a call that succeeds is reported once.
        try {
            c.call();
            ADD_FAILURE() << "no error: " << c.message;
        } catch (const MachineError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    Machine closed;
    EXPECT_FALSE(closed.lamps()) << "no machine open";
}

// Sets the USB card at $C000 to absolute mouse mode in a 0-32767 box and
// copies the mouse position to $0200 over and over; lights Caps Lock.
const std::vector<unsigned char> MOUSE = {
    0xA9, 0x01, 0x8D, 0x10, 0xC0,              // mode: absolute
    0xA9, 0x02, 0x8D, 0x05, 0xC0,              // LEDs: Caps Lock
    0xA9, 0xFF, 0x8D, 0x17, 0xC0, 0x8D, 0x19, 0xC0,  // box width and height, low
    0xA9, 0x7F, 0x8D, 0x18, 0xC0, 0x8D, 0x1A, 0xC0,  // and high
    0xAD, 0x12, 0xC0, 0x8D, 0x00, 0x02,        // loop: x low (latches) ...
    0xAD, 0x13, 0xC0, 0x8D, 0x01, 0x02,
    0xAD, 0x14, 0xC0, 0x8D, 0x02, 0x02,
    0xAD, 0x15, 0xC0, 0x8D, 0x03, 0x02,
    0x4C, 0x1A, 0xF0,
};

TEST(MachineDevices, UsbMouseScalesToTheCardsBox) {
    KitMachine k;
    // The program sits at $F000 and its setup takes 5 + 5 + 8 + 8 = 26 bytes, so the loop starts
    // at $F01A, the target of its last jump. A change to the setup's length has to change that
    // target too.
    ASSERT_TRUE(k.open("w65c02s", MOUSE, "usb C000-C07F\n"));
    Machine& m = k.machine;
    ASSERT_TRUE(m.hasUsb());
    // The box and the LEDs are set by the program, so it needs cycles before they can be read.
    m.run(2'000);
    Machine::MouseBox box = m.mouseBox();
    EXPECT_TRUE(box.absolute);
    EXPECT_EQ(box.maxX, 32767);
    EXPECT_EQ(box.maxY, 32767);
    EXPECT_TRUE(m.mouseAbsolute());
    EXPECT_EQ(m.usbLeds(), UsbLeds::capsLock);

    struct Case {
        int x, y;
        uint16_t cardX, cardY;
    };
    // Positions are clamped to a 640 by 480 picture, then scaled and rounded: 700 becomes 639, and
    // 639 * 32767 / 640 = 32715.8 gives 32716; 479 * 32767 / 480 = 32698.7 gives 32699. The
    // middle, 320, is 16383.5 and rounds up to 16384. -5 becomes 0.
    const Case cases[] = {{700, -5, 32716, 0}, {0, 479, 0, 32699}, {320, 240, 16384, 16384}};
    for (const Case& c : cases) {
        m.mouseAt(c.x, c.y);
        // Gives the loop time to copy the new position; without it $0200 to $0203 would still hold
        // the previous one.
        m.run(2'000);
        EXPECT_EQ(m.peek(0x200) | m.peek(0x201) << 8, c.cardX) << c.x;
        EXPECT_EQ(m.peek(0x202) | m.peek(0x203) << 8, c.cardY) << c.y;
    }
}

TEST(MachineDevices, UsbKeysQueueEightMillisecondsApart) {
    KitMachine k;
    ASSERT_TRUE(k.open("w65c02s", {0x4C, 0x00, 0xF0}, "usb C000-C07F\n"));
    k.machine.usbKey(4, true);
    k.machine.usbKey(4, false);
    k.machine.usbKey(5, true);
    // The first event goes to the card at once and the other two wait, since no cycles run in
    // between. Releasing the keys also empties that queue.
    EXPECT_EQ(k.machine.usbPendingKeys(), 2);
    k.machine.usbReleaseKeys();
    EXPECT_EQ(k.machine.usbPendingKeys(), 0);
}


// A 1 KB card: two sectors, each byte its offset's low byte.
std::vector<uint8_t> cardImage(size_t size = 1024) {
    std::vector<uint8_t> image(size);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i);
    return image;
}

TEST(MachineDevices, SdCardInAndOut) {
    KitMachine k;
    ASSERT_TRUE(k.open("w65c02s", {0xDB}, "sd C100-C17F\n"));
    Machine& m = k.machine;
    ASSERT_TRUE(m.hasSd());
    // Refused for its size, below one sector of 512 bytes. The card inserted next has 1024, hence
    // two sectors.
    try {
        m.insertSd(cardImage(100), "tiny.img");
        ADD_FAILURE() << "took 100 bytes";
    } catch (const MachineError& e) {
        EXPECT_STREQ(e.what(), "tiny.img: not an SD card image (less than one 512-byte sector)");
    }
    const std::vector<uint8_t> image = cardImage();
    m.insertSd(image, "card.img");
    EXPECT_EQ(m.sdSectors(), 2u);
    ASSERT_TRUE(m.sdInfo());
    EXPECT_FALSE(m.sdInfo()->changed);
    EXPECT_FALSE(m.sdInfo()->writeProtected);
    // No cycles are run in this test, so the program has sent the card no command.
    EXPECT_EQ(m.sdCommandCount(), 0u);
    EXPECT_EQ(m.exportSd(), image);

    size_t seen = 0;
    EXPECT_TRUE(m.withExportedSd([&](std::span<const uint8_t> bytes) { seen = bytes.size(); }));
    EXPECT_EQ(seen, image.size());
    std::string file = k.dir.file("card.img");
    EXPECT_TRUE(m.exportSdToFile(file));
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}), image);
    // A file that cannot be written throws FileError, which keeps it apart from the false that
    // means no card.
    EXPECT_THROW(m.exportSdToFile(k.dir.file("missing/card.img")), FileError);

    m.setSdWriteProtect(true);
    EXPECT_TRUE(m.sdInfo()->writeProtected);
    m.ejectSd();
    EXPECT_FALSE(m.sdInfo());
    EXPECT_FALSE(m.exportSd());
}

TEST(MachineDevices, DiskInAndOut) {
    KitMachine k;
    ASSERT_TRUE(k.open("w65c02s", {0xDB}, "northbridge backplane\ndisk2 600-67F space=io\n"));
    Machine& m = k.machine;
    ASSERT_TRUE(m.disk2Status());
    EXPECT_EQ(*m.disk2Status() & 1, 0) << "motor off";
    // 35 tracks of 16 sectors of 256 bytes make 143,360. The one byte that is not 0 lets the
    // export below show that contents are kept.
    std::vector<uint8_t> image(143'360, 0);
    image[5] = 0x42;
    m.insertDisk(2, image, "blank.dsk");  // drive 2 is drive 0
    EXPECT_EQ(m.diskInfo(0), (DiskInfo{false, false, DiskFormat::dos}));
    EXPECT_FALSE(m.diskInfo(1));
    EXPECT_EQ(m.diskWriteCount(0), 0u);
    EXPECT_EQ(m.exportDisk(0, "dsk"), image);
    EXPECT_EQ(m.exportDisk(0, "woz").size() % 512, 0u);
    m.setDiskWriteProtect(0, true);
    EXPECT_TRUE(m.diskInfo(0)->writeProtected);
    // 1000 bytes fit no disk image, so this throws; drive 1 was empty before and must still be.
    EXPECT_THROW(m.insertDisk(1, std::vector<uint8_t>(1000, 0), "odd.dsk"), MachineError);
    EXPECT_FALSE(m.diskInfo(1)) << "a refused image leaves the drive as it was";
    m.ejectDisk(0);
    EXPECT_FALSE(m.diskInfo(0));
    EXPECT_FALSE(m.isAppleMode());
    EXPECT_TRUE(m.appleSwitches());
    EXPECT_TRUE(m.takesDiskProms());
    EXPECT_FALSE(m.takesAppleRom()) << "no ROM A";
}

TEST(MachineDevices, SticksVideoAndSound) {
    KitMachine k;
    ASSERT_TRUE(k.open("w65c02s", {0xDB},
                       "northbridge backplane\nvideo 100-17F space=io\nvia6522 200-20F space=io name=sticks\n"
                       "joyports via=sticks\nusb 080-0FF space=io\n"));
    Machine& m = k.machine;
    ASSERT_TRUE(m.hasSticks());
    // The port number wraps to two ports and the value is cut to five lines: 0xFF becomes 0x1F on
    // port 0. In the same way port 3 below reads port 1.
    m.setStick(2, StickBits(0xFF));
    EXPECT_EQ(m.stick(0), 0x1F) << "port 2 is port 0; five lines";
    m.setStick(1, StickBits::right);
    EXPECT_EQ(m.stick(3), 0x08);

    ASSERT_TRUE(m.hasVideo());
    // Long enough for the video card to finish at least one frame.
    m.run(200'000);
    EXPECT_GT(m.frameCount(), 0u);
    // The callback returns 0 for a null pointer, so this one comparison checks both that there are
    // pixels and that the frame has its full size.
    EXPECT_EQ(m.withFrame([](const uint8_t* pixels, size_t length) { return pixels ? length : 0; }),
              Machine::frameBytes);

    // The USB card's speaker is a sound source: fewer frames than asked come as twice as many values.
    m.setSampleRate(48'000);
    // 24,000 frames are half a second at 48 kHz, or 48,000 values in pairs; these cycles make less
    // than that, so the call returns what there is rather than filling up.
    m.run(100'000);
    std::vector<float> samples = m.takeSamples(24'000);
    EXPECT_GT(samples.size(), 0u);
    EXPECT_LT(samples.size(), 48'000u);
    EXPECT_EQ(samples.size() % 2, 0u);
    EXPECT_TRUE(m.takeSamples(0).empty());
}
}  // namespace
}  // namespace qze::kit
