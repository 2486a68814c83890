// The model on the kits the build stages, run through the frame step.
#include <gtest/gtest.h>

#include "QZE6502/GpuScreen.h"
#include "tests/QZE6502/app_test.h"
#include "tests/support/built_card.h"
#include "tests/support/frame_text.h"

namespace qze::app {
namespace {

using kit::Speed;
using test::World;

const std::string testRoms = std::string(QZE_ASM_DIR) + "/tests/machines/asm/";

std::unique_ptr<Emulator> startQuietQz1(World& world) {
    auto e = test::startQz1(world);
    if (!e->powered.get()) return e;
    // A quiet cold start: the BIOS writes to the screen at once.
    e->machine.setSwitchRegister(test::quietStart);
    e->setPower(false);
    e->setPower(true);
    return e;
}

TEST(Qz1Kit, OpensFromTheBuildAndBootsThroughTheFrameStep) {
    World world;
    auto e = startQuietQz1(world);
    ASSERT_TRUE(e->powered.get()) << e->failure.get().value_or("");
    EXPECT_EQ(e->choice.get()->title, "QZ-1");
    EXPECT_EQ(e->choice.get()->symbols, std::filesystem::path(test::builtMachines) / "1.0" / "bios.rom.lbl");
    EXPECT_FALSE(e->choice.get()->isBuiltInKit(e->resources())) << "the QZ-2 is the built-in kit";
    EXPECT_TRUE(e->hasPanel.get());
    EXPECT_FALSE(e->is65816.get());
    EXPECT_EQ(e->speeds.get(), (std::vector<Speed>{Speed::native(), Speed::max(), Speed::clock(1'020'484),
                                                   Speed::clock(2'000'000), Speed::clock(4'000'000)}));

    ASSERT_TRUE(test::runUntil(*e, world, "\n*")) << e->terminal.text();
    EXPECT_EQ(e->terminal.text().rfind("QZ-1 BIOS 1.0", 0), 0u) << e->terminal.text();
    uint64_t before = e->machine.cycles();
    test::runFrames(*e, world, 1);
    EXPECT_NEAR(static_cast<double>(e->machine.cycles() - before), 8'181'818 / 60.0, 3) << "native: 8.18 MHz";
    ASSERT_TRUE(e->frameImage);
    std::vector<uint8_t> font = emu::test::kit_font();
    std::vector<std::string> rows = *e->machine.withFrame(
        [&](const uint8_t* pixels, size_t) { return emu::test::kit_text(emu::test::frame_text(pixels, font)); });
    EXPECT_EQ(rows[0].rfind("QZ-1 BIOS 1.0", 0), 0u) << rows[0];

    // The monitor answers what the terminal types.
    size_t from = e->terminal.text().size();
    e->machine.typeBytes("C800\r");
    ASSERT_TRUE(test::runUntil(*e, world, "\n*", from)) << e->terminal.text();
    EXPECT_NE(e->terminal.text().find("C800: ", from), std::string::npos) << e->terminal.text();
}

// Each image the model shows is written over an older one where either
// changed, and of a frame that follows the one on show only the lines the
// video device names are compared: through keys typed, a listing and the
// cursor's blink, every image must be the machine's picture whole, and the
// change it tells the view the rows that differ from the image before.
void everyImageIsThePicture(Emulator& e, World& world, const std::string& keys) {
    ASSERT_TRUE(e.frameImage);
    QImage before = *e.frameImage;
    int images = 0;
    auto check = [&] {
        test::runFrames(e, world, 1);
        ASSERT_TRUE(e.frameImage);
        const QImage& shown = *e.frameImage;
        FrameImage picture = *e.machine.withFrame([](const uint8_t* p, size_t n) { return makeFrameImage(p, n); });
        ASSERT_TRUE(picture);
        ASSERT_EQ(shown, *picture) << "image " << images;
        if (shown.cacheKey() == before.cacheKey()) return;
        ++images;
        // The rows the model tells the view are those the pixels changed in.
        const QRect changed = changedPixels(before.constBits(), shown.constBits());
        const std::optional<QRect> rows = e.frameChangeBetween(before, shown);
        ASSERT_TRUE(rows);
        EXPECT_EQ(rows->top(), changed.top());
        EXPECT_EQ(rows->bottom(), changed.bottom());
        before = shown;
    };
    // Keys three frames apart, then a listing that scrolls, then the blink.
    for (char c : keys) {
        e.machine.typeBytes(std::string(1, c));
        for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(check());
    }
    for (int i = 0; i < 90; ++i) ASSERT_NO_FATAL_FAILURE(check());
    EXPECT_GE(images, 10) << "keys, lines and blinks each made an image";
}

TEST(Qz1Kit, EveryImageShownIsTheMachinesPictureWhole) {
    World world;
    auto e = startQuietQz1(world);
    ASSERT_TRUE(e->powered.get()) << e->failure.get().value_or("");
    ASSERT_TRUE(test::runUntil(*e, world, "\n*")) << e->terminal.text();
    everyImageIsThePicture(*e, world, "C800.C8FF\r");
}

TEST(Qz2Kit, EveryImageShownIsTheMachinesPictureWhole) {
    test::ensureQtApp();
    World world;
    world.builtKits = true;
    const std::filesystem::path card = world.dir.file("card.img");
    std::filesystem::copy_file(emu::test::built_card(), card);
    world.env["QZE_MACHINE"] = test::builtMachines + "/0.12/qz-2.machine";
    world.env["QZE_SD_IMAGE"] = card.string();
    world.env["QZE_QZDOS_LATEST"] = "";
    auto e = world.start();
    ASSERT_TRUE(e->powered.get()) << e->failure.get().value_or("");
    e->machine.setSwitchRegister(test::quietStart);
    e->setPower(false);
    e->setPower(true);
    ASSERT_TRUE(test::runUntil(*e, world, "SD>", 0, 600)) << e->terminal.text();
    everyImageIsThePicture(*e, world, "help\r");
}

TEST(Qz1Kit, AppleIIeModeForcesItsRateEvenAtMaxSpeed) {
    World world;
    auto e = startQuietQz1(world);
    ASSERT_TRUE(e->powered.get()) << e->failure.get().value_or("");
    e->machine.setAppleRoms(testRoms + "iie_test_rom.bin", testRoms + "iie_test_chars.bin", std::nullopt,
                            std::nullopt);
    ASSERT_TRUE(test::runUntil(*e, world, "\n*"));
    e->machine.reset();
    e->machine.typeBytes("C806R\r");
    for (int i = 0; i < 60 && !e->appleMode.get(); ++i) test::runFrames(*e, world, 1);
    ASSERT_TRUE(e->appleMode.get()) << "published by the frame step";
    e->speed.set(Speed::max());
    uint64_t before = e->machine.cycles();
    world.advance(0.05);
    e->frameStep();
    EXPECT_NEAR(static_cast<double>(e->machine.cycles() - before), 51'024, 4) << "0.05 s at 1,020,484 Hz";
    e->machine.reset();  // START leaves the mode
    for (int i = 0; i < 10 && e->appleMode.get(); ++i) test::runFrames(*e, world, 1);
    EXPECT_FALSE(e->appleMode.get());
}

}  // namespace
}  // namespace qze::app
