/*
 * Opens sessions on small machine descriptions and checks what the session adds to the machine:
 * keeping disks, SD media, panel settings, pads and the clock, handing out sound, and giving
 * neutral answers where a device is absent. A RegistryLine held by a test supplies the builder for
 * a device keyword; Rig then writes the description and opens the session on it. Kept state is
 * usually checked by changing it, calling power_on and looking at the rebuilt device. The rebuild
 * needs the keyword again, so the builder is declared before the rig and outlives it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "cards/DpVideo.h"
#include "cards/VideoCard.h"
#include "devices/BackplaneBridge.h"
#include "devices/ConsoleCard.h"
#include "devices/Disk2Controller.h"
#include "devices/DiskImage.h"
#include "devices/Ds3231.h"
#include "devices/SdCard.h"
#include "devices/SdMedia.h"
#include "devices/UsbCard.h"
#include "system/builtin_devices.h"
#include "system/session.h"
#include "tests/support/registry_line.h"
#include "tests/system/session_machine.h"

using namespace qze::emu;
using test::RegistryLine;
using test::TempFolder;

namespace {

// The arguments are captured by value, so the builder can run again when power_on rebuilds the
// machine, long after this call has returned. The context, the device line and the error text go
// unused.
template <class T, class... Args>
RegistryLine plain_line(const std::string& keyword, Args... args) {
    return RegistryLine(keyword, [args...](BuildContext&, DeviceLine&, std::string&) {
        Built b;
        b.device = std::make_unique<T>(args...);
        return b;
    });
}

// A machine that loops at $F000, with the given extra lines.
struct Rig {
    // Declared before the session and so destroyed after it: the description lies in this folder
    // and is needed again at a power_on.
    TempFolder dir;
    std::unique_ptr<Session> s;

    // The program is jmp $F000, a loop that writes nothing. A constructor cannot use ASSERT, which
    // returns from the function, so the tests check s themselves before using it.
    explicit Rig(const std::string& lines, const std::string& cpu = "w65c02s") {
        Session::Options o;
        o.description = test::write_rom_machine(dir, cpu, {0x4C, 0x00, 0xF0}, lines);
        std::string error;
        s = Session::open(o, error);
        EXPECT_TRUE(s) << error;
    }
};

TEST(SessionServices, MissingDevicesAreReportedAndNeutral) {
    Rig rig("");
    ASSERT_TRUE(rig.s);
    Session& s = *rig.s;
    std::string error;
    std::vector<u8> disk = std::vector<u8>(143'360, 0x5A);
    EXPECT_FALSE(s.insert_disk(0, disk, "a.dsk", error));
    EXPECT_EQ(error, "this machine has no Disk II card");
    EXPECT_EQ(s.kept_disk(0), nullptr) << "a failure keeps nothing";
    EXPECT_FALSE(s.insert_sd(std::vector<u8>(512), "card.img", error));
    EXPECT_EQ(error, "card.img: " + s.options().description + " has no SD card slot (an sd line)");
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
    // Looked up afresh on each call, since power_on replaces the machine and its cards; a stored
    // pointer would dangle.
    auto card = [&] { return s.machine().first_device<Disk2Card>(); };
    ASSERT_NE(card(), nullptr);
    EXPECT_EQ(card()->controller().disk(1), s.kept_disk(1)) << "drive 3 is the second drive";
    EXPECT_EQ(s.kept_disk(0), nullptr);

    std::shared_ptr<DiskImage> kept = s.kept_disk(1);
    EXPECT_FALSE(s.insert_disk(1, std::vector<u8>(100), "junk.dsk", error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(s.kept_disk(1), kept) << "a failed insert keeps the old image";

    ASSERT_TRUE(s.power_on(error)) << error;
    EXPECT_EQ(card()->controller().disk(1), kept);

    std::vector<u8> bytes;
    for (const char* ext : {"dsk", "po", "PO", ""}) {
        SCOPED_TRACE(ext);
        ASSERT_TRUE(s.export_disk(1, ext, bytes, error)) << error;
        EXPECT_EQ(bytes.size(), 143'360u);
    }
    ASSERT_TRUE(s.export_disk(1, "woz", bytes, error)) << error;
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "WOZ2");
    // bytes still holds the WOZ image from the export before, so finding it empty shows that a
    // failed export clears it. The message counts drives from 1: index 0 is drive 1.
    EXPECT_FALSE(s.export_disk(0, "woz", bytes, error));
    EXPECT_EQ(error, "no disk in drive 1");
    EXPECT_TRUE(bytes.empty());

    // Nothing has written to the disk, so the flag is raised by hand. A save may lower it only
    // once the file is written, or a failure would lose the changes unnoticed.
    kept->changed = true;
    std::string bad = rig.dir.path() + "/missing/game.dsk";
    EXPECT_FALSE(s.save_disk(1, bad, error));
    EXPECT_NE(error.find(bad + ": not saved"), std::string::npos) << error;
    EXPECT_TRUE(kept->changed) << "still waiting to be saved";
    std::string good = rig.dir.write("game.dsk", "old");
    ASSERT_TRUE(s.save_disk(1, good, error)) << error;
    EXPECT_FALSE(kept->changed);
    std::vector<u8> dos;
    ASSERT_TRUE(s.export_disk(1, "dsk", dos, error));
    std::ifstream in(good, std::ios::binary);
    EXPECT_EQ(std::vector<u8>(std::istreambuf_iterator<char>(in), {}), dos);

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
    EXPECT_FALSE(s.insert_sd(std::vector<u8>(511), "tiny.img", error));
    EXPECT_EQ(error, "tiny.img: not an SD card image (less than one 512-byte sector)");
    ASSERT_TRUE(s.insert_sd(std::vector<u8>(512), "one.img", error)) << error;
    ASSERT_NE(s.kept_sd(), nullptr);
    auto card = [&] { return s.machine().first_device<SdCard>(); };
    EXPECT_EQ(card()->media(), s.kept_sd());
    std::vector<u8> bytes;
    // -1 means no card, as after the eject below; otherwise bit 0 tells of changes not yet
    // exported, which a write sets and export_sd clears.
    EXPECT_EQ(s.sd_info(), 0);
    s.kept_sd()->write_sector(0, std::vector<u8>(512, 0xA5).data());
    EXPECT_EQ(s.sd_info() & 1, 1);
    ASSERT_TRUE(s.export_sd(bytes));
    EXPECT_EQ(bytes, std::vector<u8>(512, 0xA5));
    EXPECT_EQ(s.sd_info() & 1, 0) << "exported: nothing left to save";

    ASSERT_TRUE(s.power_on(error)) << error;
    EXPECT_EQ(card()->media(), s.kept_sd()) << "kept media back in the rebuilt card";

    s.eject_sd();
    EXPECT_EQ(s.kept_sd(), nullptr);
    EXPECT_EQ(card()->media(), nullptr);
    EXPECT_EQ(s.sd_info(), -1);
    EXPECT_FALSE(s.export_sd(bytes));
}

TEST(SessionServices, FrontPanelSettingsReachTheCardAndSurviveARebuild) {
    // The panel reaches memory between the wide processor's bus cycles.
    Rig rig("console D100-D17F rev=2\n", "w65c816s");
    ASSERT_TRUE(rig.s);
    Session& s = *rig.s;
    // The top byte 0xAB lies beyond 24 bits and must fall away; the expected value is cut further
    // to the card's own address mask.
    s.set_switch_register(0xAB123456);
    s.set_panel_lock(true);
    s.set_panel_lock(false);
    s.set_lamp_sampling(true);
    std::string error;
    ASSERT_TRUE(s.power_on(error)) << error;
    ConsoleCard* card = s.console_card();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->switch_register(), 0x123456u & card->address_mask());

    s.write_console_reg(21, 0x34);
    EXPECT_EQ(s.peek_console_reg(21), card->peek(21));

    rig.s->machine().write(0x0300, 0x77);
    // Bit 8 marks a completed examine: 0x77 comes back as 0x177, and a byte of 0 can be told from
    // the plain 0 of a machine without a panel.
    EXPECT_EQ(s.panel_examine(0x0300, false), 256 | 0x77);
    // A deposit also changes the switches: their low eight bits take the byte, as the last check
    // shows.
    EXPECT_EQ(s.panel_deposit(0x0301, 0x5C, false), 1);
    EXPECT_EQ(s.machine().peek(0x0301), 0x5C);
    EXPECT_EQ(card->switch_register() & 0xFF, 0x5Cu);
}

TEST(SessionServices, PadsAreKeptAndReconnected) {
    RegistryLine line = plain_line<UsbCard>("usb", u8{2});
    Rig rig("usb C000-C07F\n");
    ASSERT_TRUE(rig.s);
    Session& s = *rig.s;
    // Slots wrap at four: 6 mod 4 = 2 and 5 mod 4 = 1. The mask 0x6 below looks at slots 1 and 2.
    // Of the pad's 0xFFFF the low twelve bits are kept, 0xFFF.
    s.set_usb_pad(6, 0xFFFF);
    s.set_usb_pad(1, 0x123);
    s.remove_usb_pad(5);
    std::string error;
    ASSERT_TRUE(s.power_on(error)) << error;
    UsbCard* usb = s.usb_card();
    EXPECT_EQ(usb->pads_present() & 0x6, 0x4) << "slot 6 is slot 2; slot 5 removed slot 1";
    EXPECT_EQ(usb->pad(2), 0xFFF);
}

TEST(SessionServices, SpeakerFeedsBothChannelsAndKeepsAtMostHalfASecond) {
    RegistryLine line = plain_line<UsbCard>("usb");
    Rig rig("usb C000-C07F\n");
    ASSERT_TRUE(rig.s);
    Session& s = *rig.s;
    s.set_sample_rate(48'000);
    // take_samples counts stereo frames, so 48,000 of them need 96,000 floats. The fill of 2.0 is
    // out of range: past the first hundred frames, a sample counted but not written fails the
    // checks at the end.
    std::vector<float> out(2 * 48'000, 2.0f);
    s.run(20'000);
    size_t first = s.take_samples(out.data(), 100);
    EXPECT_GT(first, 0u);
    for (size_t i = 0; i < first; ++i) EXPECT_EQ(out[2 * i], out[2 * i + 1]);

    s.run(2'100'000);
    size_t pending = s.take_samples(out.data(), 48'000);
    EXPECT_GT(pending, 0u);
    EXPECT_LE(pending, 24'000u);
    for (size_t i = 0; i < 2 * pending; ++i) {
        EXPECT_LE(out[i], 1.0f);
        EXPECT_GE(out[i], -1.0f);
    }
}

}  // namespace

namespace {

TEST(SessionServices, ClockSyncKeepsTheUsersOffset) {
    // A bridge on a plain range line, owning a clock of its own.
    RegistryLine line("usb", [](BuildContext& context, DeviceLine&, std::string&) {
        // The clock comes from the build options and is not made by the bridge, so the bridge
        // built by power_on gets the same one.
        auto bridge = std::make_unique<BackplaneBridge>(false, builtin_options(context.options).real_time_clock);
        // Must come before the move below, which leaves bridge null.
        bridge->set_decoder(&context.decoder);
        Built b;
        b.device = std::move(bridge);
        return b;
    });
    Rig rig("usb C000-C07F\n");
    ASSERT_TRUE(rig.s);
    Session& s = *rig.s;
    ASSERT_NE(s.clock_owner(), nullptr);
    const std::shared_ptr<Ds3231> clock = s.clock_owner()->real_time_clock();
    ASSERT_NE(clock, nullptr);

    const i64 host = 1'000'000'000'000;
    // The first sync takes the distance between this date and the host's as the user's offset, and
    // later ones correct against it. The machine is not run, so the clock stands still: 2,500 ms
    // on it is 2.5 s behind and moves by 3.
    s.set_rtc(CivilTime{2020, 5, 6, 7, 8, 9, 3}, 0);
    const i64 set_at = clock->epoch_seconds();
    s.sync_rtc(host);
    EXPECT_EQ(clock->epoch_seconds(), set_at) << "the first sync after a set only remembers";
    s.sync_rtc(host + 1'500);
    EXPECT_EQ(clock->epoch_seconds(), set_at) << "1.5 s is within the tolerance";
    s.sync_rtc(host + 2'500);
    EXPECT_EQ(clock->epoch_seconds(), set_at + 3) << "2.5 s rounds away from zero";

    std::string error;
    ASSERT_TRUE(s.power_on(error)) << error;
    EXPECT_EQ(s.clock_owner()->real_time_clock(), clock) << "the clock survives the rebuild";
}

TEST(SessionServices, LateWakesAreTheSumOfTheVideoDevicesOwn) {
    // The QZ-2 with a video card beside its video module, before it and
    // after it, running for a few frames: the session tells the line events
    // they let go by, both devices' together.
    const std::string kit = std::string(QZE_BUILD_DIR) + "/machines/0.12/";
    std::ifstream in(kit + "qz-2.machine");
    std::string description((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t flash = description.find("space=rom  qz-2.bin");
    ASSERT_NE(flash, std::string::npos);
    // The image's name is relative to the kit's folder, but the edited description is written
    // elsewhere, so the folder's path goes in front. 11 is the length of "space=rom" and its two
    // spaces.
    description.insert(flash + 11, kit);
    if (!description.ends_with('\n')) description += '\n';
    const size_t module = description.find("\ndpvideo");
    ASSERT_NE(module, std::string::npos);
    // module is the newline before dpvideo, so module + 1 puts the card's line just above it. Each
    // round inserts into a copy of the text, or the second machine would have two cards.
    for (size_t card_at : {module + 1, description.size()}) {
        TempFolder dir;
        Session::Options o;
        o.description = dir.write("two.machine", std::string(description).insert(card_at, "video C000-C07F space=io\n"));
        std::string error;
        std::unique_ptr<Session> session = Session::open(o, error);
        ASSERT_TRUE(session) << error;
        Session& s = *session;
        s.run(500'000);
        std::vector<u64> each;
        for (const auto& d : s.machine().devices()) {
            if (auto* card = dynamic_cast<const VideoCard*>(d.get())) each.push_back(card->late_wakes());
            if (auto* video = dynamic_cast<const DpVideo*>(d.get())) each.push_back(video->late_wakes());
        }
        ASSERT_EQ(each.size(), 2u);
        EXPECT_GT(each[0], 0u);
        EXPECT_GT(each[1], 0u);
        EXPECT_EQ(s.shortcuts().late_wakes, each[0] + each[1]) << (card_at == module + 1 ? "card first" : "card last");
    }
}

}  // namespace
