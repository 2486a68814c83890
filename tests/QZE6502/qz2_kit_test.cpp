// The model on the QZ-2 kit the build stages, run through the frame step.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/QZE6502/app_test.h"
#include "tests/support/frame_text.h"

namespace qze::app {
namespace {

using test::World;

TEST(Qz2Kit, OpensFromTheBuildAndStartsItsFirmwareThroughTheFrameStep) {
    World world;
    world.builtKits = true;
    // A blank card named at start: no QZDOS card is looked up, and the
    // firmware, finding no QZDOS on it, stays in its monitor.
    world.env["QZE_SUPPORT_DIR"] = world.dir.file("support");
    world.env["QZE_SD_IMAGE"] = world.dir.write("blank.img", std::string(1 << 20, '\0'));
    auto e = world.start();
    ASSERT_TRUE(e->powered.get()) << e->failure.get().value_or("");
    EXPECT_FALSE(e->waitingForCard);
    EXPECT_EQ(e->choice.get()->title, "QZ-2");
    EXPECT_TRUE(e->choice.get()->isBuiltInKit(e->resources()));
    EXPECT_EQ(e->choice.get()->symbols, std::filesystem::path(test::builtMachines) / "0.12" / "qz-2.lbl");
    EXPECT_TRUE(e->is65816.get());
    EXPECT_TRUE(e->hasPanel.get());

    // A quiet cold start, so that the screen shows text from the first frame.
    e->machine.setSwitchRegister(test::quietStart);
    e->setPower(false);
    e->setPower(true);
    ASSERT_TRUE(test::runUntil(*e, world, "\n*")) << e->terminal.text();
    EXPECT_EQ(e->terminal.text().rfind("QZ-2 firmware 0.12", 0), 0u) << e->terminal.text();
    test::runFrames(*e, world, 1);
    std::vector<uint8_t> font = emu::test::kit_font();
    std::vector<std::string> rows = *e->machine.withFrame(
        [&](const uint8_t* pixels, size_t) { return emu::test::kit_text(emu::test::frame_text(pixels, font)); });
    EXPECT_EQ(rows[0].rfind("QZ-2 firmware 0.12", 0), 0u) << rows[0];

    // The monitor answers what the terminal types, in 24-bit addresses.
    size_t from = e->terminal.text().size();
    e->machine.typeBytes("FF0000\r");
    ASSERT_TRUE(test::runUntil(*e, world, "\n*", from)) << e->terminal.text();
    EXPECT_NE(e->terminal.text().find("FF0000: 5C", from), std::string::npos) << e->terminal.text();
}

}  // namespace
}  // namespace qze::app
