#include <gtest/gtest.h>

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
    EXPECT_FALSE(m.exportSdToFile(k.dir.file("never.img")));
    EXPECT_FALSE(std::filesystem::exists(k.dir.file("never.img")));
    EXPECT_FALSE(m.diskInfo(0));
    EXPECT_FALSE(m.disk2Status());
    EXPECT_FALSE(m.appleSwitches());
    EXPECT_FALSE(m.isAppleMode());
    EXPECT_EQ(m.peekConsoleReg(12), 255);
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
    const Case cases[] = {
        {[&] { k.machine.insertSd(image, "card.img"); }, "this machine has no SD card slot (an sd line)"},
        {[&] { k.machine.insertDisk(2, image, "d.dsk"); }, "this machine has no Disk II card"},
        {[&] { k.machine.exportDisk(3, "woz"); }, "no disk in drive 2"},
    };
    for (const Case& c : cases) {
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

}  // namespace
}  // namespace qze::kit
