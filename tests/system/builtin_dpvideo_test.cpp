#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cards/DpVideo.h"
#include "core/machine.h"
#include "devices/Qz2Bridge.h"
#include "system/apertures.h"
#include "system/builtin_devices.h"
#include "system/qze.h"
#include "system/session.h"
#include "tests/cards/dp_test_card.h"
#include "tests/support/registry_line.h"
#include "tests/support/temp_folder.h"

using namespace qze::emu;

namespace {

const std::string QZ2 = "cpu w65c816s\nnorthbridge qz2\n";
const std::string BLOCK = "dpvideo: want a module's 4 KB block under northbridge qz2 (space=io n000-nFFF)";

std::unique_ptr<Machine> build(const std::string& text, std::string& error) {
    return Machine::parse(text, "m.machine", {}, error, builtin_registry());
}

TEST(DpVideoType, TakesOneWholeBlockUnderTheQz2Bridge) {
    struct Case {
        std::string text;
        std::string message;  // empty: accepted
    } cases[] = {
        {QZ2 + "dpvideo 1000-1FFF space=io", ""},
        {QZ2 + "dpvideo 1000-17FF space=io", "m.machine:3: " + BLOCK},
        {QZ2 + "dpvideo 1800-27FF space=io", "m.machine:3: dpvideo: 1800-27FF crosses a module's 4 KB block"},
        {QZ2 + "dpvideo 1000-1FFF", "m.machine:3: " + BLOCK},
        {"dpvideo 1000-1FFF space=io", "m.machine:1: dpvideo: the I/O hole is 000-7FF"},
        {"cpu w65c02s\nnorthbridge backplane\ndpvideo 000-07F space=io", "m.machine:3: " + BLOCK},
        {QZ2 + "dpvideo 1000-1FFF space=io\ndpvideo 2000-2FFF space=io", "m.machine:4: dpvideo: only one per machine"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        auto m = build(c.text, error);
        EXPECT_EQ(error, c.message);
        EXPECT_EQ(m != nullptr, c.message.empty());
        if (m) {
            EXPECT_NE(m->first_device<DpVideo>(), nullptr);
        }
    }
}

// Behind the QZ-2 bridge the aperture shows the named video module, else
// the first one of the file, and is mapped only then.
TEST(DpVideoType, ApertureShowsTheVideoModule) {
    struct Case {
        const char* what;
        std::string text;
        bool mapped;
    } cases[] = {
        {"named", QZ2 + "ram 0-FFFF\ndpvideo 1000-1FFF space=io name=v\naperture F00000-F7FFFF video=v", true},
        {"the first, below the line", QZ2 + "aperture F00000-F7FFFF\ndpvideo 2000-2FFF space=io", true},
        {"none", QZ2 + "ram 0-FFFF\naperture F00000-F7FFFF", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        auto m = build(c.text, error);
        ASSERT_TRUE(m) << error;
        m->power_on();
        auto* aperture = m->first_device<DpAperture>();
        ASSERT_NE(aperture, nullptr);
        DpVideo* video = m->first_device<DpVideo>();
        EXPECT_EQ(aperture->target(), video);
        m->write_long(0xF7FFFF, 0x5A);
        if (video) {
            EXPECT_EQ(video->memory()[0x7FFFF], c.mapped ? 0x5A : 0);
            video->memory()[0x10] = 0xC3;
            EXPECT_EQ(m->peek_physical(0xF00010), 0xC3);
        }
    }
    std::string error;
    EXPECT_FALSE(build(QZ2 + "dpvideo 1000-1FFF space=io name=v\naperture F00000-F7FFFF video=w", error));
    EXPECT_EQ(error, "m.machine:4: aperture: video='w' names no dpvideo described above (want 'v')");
}

// With main RAM the module follows the bridge into Apple II mode and shows the
// IIe screen, whose border is black; its own picture here is a red background.
TEST(DpVideoType, LinkShowsTheAppleScreenInAppleMode) {
    for (bool with_ram : {true, false}) {
        SCOPED_TRACE(with_ram);
        std::string error;
        auto m = build(QZ2 + (with_ram ? "ram 0-1FFFF\n" : "ram 0-FFFF\n") + "dpvideo 1000-1FFF space=io", error);
        ASSERT_TRUE(m) << error;
        m->power_on();
        DpVideo& video = *m->first_device<DpVideo>();
        ASSERT_EQ(video.create_object(1, 512, DpCard::CREATE_ZERO), DpCard::DONE);
        const u8 red[2] = {0x00, 0x0F};
        ASSERT_TRUE(video.write_object(1, 0, red));
        video.module_write(10, 1);
        video.module_write(11, 0);
        video.module_write(0, MODE_DISPLAY);
        m->first_device<Qz2Bridge>()->write(Qz2Bridge::MODE, Qz2Bridge::MODE_APPLE);
        ASSERT_TRUE(m->first_device<Qz2Bridge>()->apple_mode());
        video.sync(DpVideo::DOT.to_master(3 * 800 * 525));
        EXPECT_EQ(video.frame()[0], with_ram ? BLACK : COLOUR12[0xF00]);
    }
}

// A rebuild hands each module's firmware slots to the module at the same
// place in the new machine, but only to the same product.
TEST(DpVideoType, FirmwareSlotsSurviveAPowerCycle) {
    test::TempFolder dir;
    const std::string head = QZ2 + "ram 0-FFFF\npia6821 0-3 space=io name=terminal\n";
    const std::string path = dir.write("m.machine", head + "dpvideo 1000-1FFF space=io\n");
    test::RegistryLine other("dpsound", [](BuildContext&, DeviceLine&, std::string&) {
        return Built{std::make_unique<test::TestCard>(), nullptr};
    });
    Session::Options options;
    options.description = path;
    std::string error;
    auto session = Session::open(options, error);
    ASSERT_TRUE(session) << error;
    DpCard::FirmwareState installed = session->video_module()->firmware_state();
    installed[8] = DpCard::SLOT_INSTALLED;
    installed[9] = 0x22;
    installed[14] = 1;
    installed[16] = 1;
    session->video_module()->set_firmware_state(installed);

    ASSERT_TRUE(session->power_on(error)) << error;
    EXPECT_EQ(session->video_module()->firmware_state(), installed);

    // Another product now sits first: it keeps its own slots, and the video
    // module, now second, has no counterpart.
    dir.write("m.machine", head + "dpsound 1000-1FFF space=io\ndpvideo 2000-2FFF space=io\n");
    ASSERT_TRUE(session->power_on(error)) << error;
    const DpCard::FirmwareState fresh = DpVideo().firmware_state();
    EXPECT_EQ(session->video_module()->firmware_state(), fresh);
    const DpCard* first = session->machine().first_device<test::TestCard>();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->firmware_state(), test::TestCard().firmware_state());
}

// The interface hands out the module's frame when there is no video card;
// its video memory counts, though only a video card's can be peeked.
TEST(DpVideoType, InterfaceFrameComesFromTheModule) {
    test::TempFolder dir;
    const std::string path = dir.write(
        "m.machine", QZ2 + "ram 0-FFFF\npia6821 0-3 space=io name=terminal\ndpvideo 1000-1FFF space=io\n");
    QzeHandle* h = qze_create();
    ASSERT_TRUE(qze_open(h, path.c_str(), nullptr, nullptr)) << qze_error(h);
    EXPECT_TRUE(qze_has_video(h));
    EXPECT_EQ(qze_vram_size(h), 0x200000u);
    EXPECT_EQ(qze_peek_vram(h, 0x10), 255);
    while (qze_frame_count(h) < 2 && qze_cycles(h) < 2'000'000) qze_run(h, 10'000);
    EXPECT_EQ(qze_frame_count(h), 2u);
    const uint8_t* pixels = qze_frame_pixels(h);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(pixels[3], 0xFF);  // opaque black
    qze_destroy(h);
}

}  // namespace
