/*
 * Opens small real machines through Session and checks the services a host calls on them: disks,
 * SD images, pads, panel and sound. A test first registers the device keyword it needs, then
 * builds a Rig whose description uses that keyword, then compares what the session keeps with what
 * the card in the machine holds. Several tests call power_on in between, which rebuilds the
 * machine, so the kept media and pads must find their way into a new card.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/session.h"
#include "devices/ConsoleCard.h"
#include "devices/Disk2Controller.h"
#include "devices/DiskImage.h"
#include "devices/SdCard.h"
#include "devices/SdMedia.h"
#include "devices/UsbCard.h"
#include "tests/core/temp_folder.h"
#include "tests/support/registry_line.h"

using namespace qze::emu;
using test::RegistryLine;
using test::TempFolder;

namespace {

// Registers a keyword whose builder ignores its line and makes a default-constructed T, so T must
// need no constructor arguments. The result has to exist before the Rig, because Session::open
// looks the keyword up.
template <class T>
RegistryLine plain_line(const std::string& keyword) {
    return RegistryLine(keyword, [](BuildContext&, DeviceLine&, std::string&) {
        Built b;
        b.device = std::make_unique<T>();
        return b;
    });
}

// A machine that loops at $F000, with the given extra lines.
struct Rig {
    // Declared before the session, so the folder with the description and ROM is destroyed after
    // it.
    TempFolder dir;
    std::unique_ptr<Session> s;

    // The ROM is 4 KB of NOPs mapped at $F000 with JMP $F000 at its start; offsets $FFC and $FFD
    // become the reset vector at $FFFC, low byte first.
    explicit Rig(const std::string& lines) {
        std::vector<u8> rom(0x1000, 0xEA);
        const u8 loop[] = {0x4C, 0x00, 0xF0};
        std::copy(std::begin(loop), std::end(loop), rom.begin());
        rom[0xFFC] = 0x00;
        rom[0xFFD] = 0xF0;
        Session::Options o;
        o.description = dir.write("m.machine", "cpu w65c02s\nram 0000-7FFF\nrom F000-FFFF " +
                                                   dir.write("prog.rom", rom) +
                                                   "\npia6821 D010-D013 name=terminal\n" + lines);
        std::string error;
        s = Session::open(o, error);
        // A constructor cannot use ASSERT_TRUE, which returns from the function, so the tests
        // check rig.s again before they dereference it.
        EXPECT_TRUE(s) << error;
    }
};

TEST(SessionServices, MissingDevicesAreReportedAndNeutral) {
    Rig rig("");
    ASSERT_TRUE(rig.s);
    Session& s = *rig.s;
    std::string error;
    // 143,360 bytes are 35 tracks of 16 sectors of 256 bytes, a full-size image, so the refusal
    // comes from the lacking card and not from the data.
    std::vector<u8> disk = std::vector<u8>(143'360, 0x5A);
    EXPECT_FALSE(s.insert_disk(0, disk, "a.dsk", error));
    EXPECT_EQ(error, "this machine has no Disk II card");
    EXPECT_EQ(s.kept_disk(0), nullptr) << "a failure keeps nothing";
    EXPECT_FALSE(s.insert_sd(std::vector<u8>(512), "card.img", error));
    EXPECT_EQ(error, "this machine has no SD card slot (an sd line)");
    EXPECT_EQ(s.kept_sd(), nullptr);
    EXPECT_FALSE(s.load_tune({}, 0, error));
    EXPECT_EQ(error, "this machine has no sound card");

    s.set_sample_rate(48'000);
    float out[8];
    EXPECT_EQ(s.take_samples(out, 4), 0u);
    EXPECT_EQ(s.peek_console_reg(0), 255);
    ConsoleLamps lamps = s.panel_lamps();
    for (float f : lamps.lamps) EXPECT_EQ(f, 0.0f);
    EXPECT_EQ(s.panel_examine(0x1234, false), 0);
    EXPECT_EQ(s.panel_deposit(0x1234, 7, false), 0);
    // From here on nothing is returned to compare; the calls only have to come back without a
    // device to act on.
    s.set_stick(0, 0xFF);
    s.set_usb_pad(1, 0xFFFF);
    s.eject_disk(1);
    s.eject_sd();
    s.sync_rtc(0);
}

TEST(SessionServices, DisksGoToDriveModuloTwoAndSurviveARebuild) {
    RegistryLine line = plain_line<Disk2Card>("disk2");
    Rig rig("disk2 C080-C0FF\n");
    ASSERT_TRUE(rig.s);
    Session& s = *rig.s;
    std::string error;
    std::vector<u8> disk = std::vector<u8>(143'360, 0x5A);
    ASSERT_TRUE(s.insert_disk(3, disk, "game.dsk", error)) << error;
    // Looks the card up at every use, since power_on replaces the devices and a pointer held
    // across it would dangle.
    auto card = [&] { return s.machine().first_device<Disk2Card>(); };
    ASSERT_NE(card(), nullptr);
    EXPECT_EQ(card()->controller().disk(1), s.kept_disk(1)) << "drive 3 is the second drive";
    EXPECT_EQ(s.kept_disk(0), nullptr);

    // Holding a reference keeps the image alive, so the pointer comparisons below cannot match a
    // new image at a reused address.
    std::shared_ptr<DiskImage> kept = s.kept_disk(1);
    EXPECT_FALSE(s.insert_disk(1, std::vector<u8>(100), "junk.dsk", error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(s.kept_disk(1), kept) << "a failed insert keeps the old image";

    ASSERT_TRUE(s.power_on(error)) << error;
    EXPECT_EQ(card()->controller().disk(1), kept);

    s.eject_disk(1);
    EXPECT_EQ(s.kept_disk(1), nullptr);
    ASSERT_NE(card()->controller().disk(1), nullptr);
    EXPECT_NE(card()->controller().disk(1), kept) << "an empty disk in its place";
}

TEST(SessionServices, SdImagesNeedOneSectorAndComeBackWithoutAChangeNotice) {
    RegistryLine line = plain_line<SdCard>("sd");
    Rig rig("sd C100-C17F\n");
    ASSERT_TRUE(rig.s);
    Session& s = *rig.s;
    std::string error;
    // 511 bytes are one short of a sector; the 512 bytes below are the smallest image accepted.
    EXPECT_FALSE(s.insert_sd(std::vector<u8>(511), "tiny.img", error));
    EXPECT_EQ(error, "tiny.img: not an SD card image (less than one 512-byte sector)");
    ASSERT_TRUE(s.insert_sd(std::vector<u8>(512), "one.img", error)) << error;
    ASSERT_NE(s.kept_sd(), nullptr);
    auto card = [&] { return s.machine().first_device<SdCard>(); };
    EXPECT_EQ(card()->media(), s.kept_sd());

    ASSERT_TRUE(s.power_on(error)) << error;
    EXPECT_EQ(card()->media(), s.kept_sd()) << "kept media back in the rebuilt card";

    s.eject_sd();
    EXPECT_EQ(s.kept_sd(), nullptr);
    EXPECT_EQ(card()->media(), nullptr);
}

TEST(SessionServices, PadsAreKeptAndReconnected) {
    RegistryLine line("usb", [](BuildContext&, DeviceLine&, std::string&) {
        Built b;
        b.device = std::make_unique<UsbCard>(2);
        return b;
    });
    Rig rig("usb C000-C07F\n");
    ASSERT_TRUE(rig.s);
    Session& s = *rig.s;
    // Slot numbers wrap modulo 4: 6 becomes 2 and 5 becomes 1, so removing slot 5 takes away the
    // pad set on slot 1.
    s.set_usb_pad(6, 0xFFFF);
    s.set_usb_pad(1, 0x123);
    s.remove_usb_pad(5);
    std::string error;
    ASSERT_TRUE(s.power_on(error)) << error;
    // Fetched only after the rebuild, so the pad state seen here was handed over by the session.
    UsbCard* usb = s.usb_card();
    EXPECT_EQ(usb->pads_present() & 0x6, 0x4) << "slot 6 is slot 2; slot 5 removed slot 1";
    // Set as 0xFFFF, the pad reads 0xFFF: only the low 12 bits survive.
    EXPECT_EQ(usb->pad(2), 0xFFF);
}

TEST(SessionServices, SpeakerFeedsBothChannelsAndKeepsAtMostHalfASecond) {
    RegistryLine line = plain_line<UsbCard>("usb");
    Rig rig("usb C000-C07F\n");
    ASSERT_TRUE(rig.s);
    Session& s = *rig.s;
    s.set_sample_rate(48'000);
    // Room for 48,000 stereo frames; the fill of 2.0 lies outside the range checked below, so a
    // frame counted but not written would show.
    std::vector<float> out(2 * 48'000, 2.0f);
    s.run(20'000);
    size_t first = s.take_samples(out.data(), 100);
    EXPECT_GT(first, 0u);
    for (size_t i = 0; i < first; ++i) EXPECT_EQ(out[2 * i], out[2 * i + 1]);

    s.run(2'100'000);
    size_t pending = s.take_samples(out.data(), 48'000);
    EXPECT_GT(pending, 0u);
    // 24,000 frames are half a second at 48,000 Hz.
    EXPECT_LE(pending, 24'000u);
    for (size_t i = 0; i < 2 * pending; ++i) {
        EXPECT_LE(out[i], 1.0f);
        EXPECT_GE(out[i], -1.0f);
    }
}

}  // namespace
