// The frame step on real machines through the model, with a clock the test moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "QZE6502/ContentView.h"
#include "system/qze.h"
#include "tests/QZE6502/app_test.h"

namespace qze::app {
namespace {

using kit::Speed;
using test::World;

struct Stepper {
    World world;
    std::unique_ptr<Emulator> e;
    int frames = 0, darks = 0;
    std::string serial;

    explicit Stepper(const test::Program& program, const std::string& extra = test::usbAndVideo,
                     const std::string& cpu = "w65c02s") {
        e = world.start(test::writeMachine(world.dir, "m", cpu, program, extra));
        e->onFrame = [this](const FrameImage& image) { ++(image ? frames : darks); };
        e->onSerial = [this] { serial = e->terminal.text(); };
    }
    uint64_t step(double seconds) {
        uint64_t before = e->machine.cycles();
        world.advance(seconds);
        e->frameStep();
        return e->machine.cycles() - before;
    }
};

TEST(FrameStep, RunsTheElapsedTimeInSlicesAtMostATenthOfASecond) {
    Stepper s(test::loopProgram);
    s.e->speed.set(Speed::clock(1'020'484));
    uint64_t ran = s.step(0.25);
    EXPECT_GE(ran, 102'048u) << "round(0.1 x 1,020,484)";
    EXPECT_LE(ran, 102'050u);
    // 50,000 + 50,000 + the rest, each slice ending on a whole instruction.
    EXPECT_NEAR(static_cast<double>(s.e->machine.lastRunCycles()), 2'046, 2);
    EXPECT_EQ(s.e->page, 0.1) << "the first gap, capped";

    s.e->speed.set(Speed::native());
    EXPECT_NEAR(static_cast<double>(s.step(1.0 / 60)), 1'020'484 / 60.0, 3);
    s.e->speed.set(Speed::clock(2'000'000));
    EXPECT_NEAR(static_cast<double>(s.step(0.01)), 20'000, 3);
}

TEST(FrameStep, MaxSpeedRunsUntilTheBudgetAndLeavesTheClockAlone) {
    Stepper s(test::loopProgram);
    s.e->speed.set(Speed::max());
    int dates = *s.world.dates;
    *s.world.clockStep = 0.004;  // each slice takes 4 ms: the 10 ms budget ends the third
    uint64_t ran = s.step(0);
    EXPECT_GE(ran, 150'000u);
    EXPECT_LE(ran, 150'006u);
    EXPECT_EQ(*s.world.dates, dates) << "max speed: no clock sync";
    *s.world.clockStep = 0;
    s.e->speed.set(Speed::native());
    s.step(1.0 / 60);
    EXPECT_EQ(*s.world.dates, dates + 1) << "a set speed keeps the clock in step after running";
    s.e->setPower(false);
    s.step(1.0 / 60);
    EXPECT_EQ(*s.world.dates, dates + 1) << "nothing ran";
}

TEST(FrameStep, AHaltOnTheFirstSliceEndsTheRunAndShows) {
    Stepper s(test::loopProgram, "console C200-C27F\n");
    ASSERT_TRUE(s.e->hasPanel.get());
    s.e->machine.setPanelSwitches(true, false);  // HALT
    uint64_t ran = s.step(0.05);
    EXPECT_LT(ran, 10u);
    EXPECT_TRUE(s.e->halted.get());
    s.e->machine.setPanelSwitches(false, false);
    s.step(0.05);
    EXPECT_FALSE(s.e->halted.get());
}

TEST(FrameStep, PausedAndOffStepsRunNothing) {
    Stepper s(test::echoProgram);
    s.e->setPaused(true);
    EXPECT_EQ(s.step(0.05), 0u);
    EXPECT_TRUE(s.e->halted.get()) << "paused is halted";
    // While paused the terminal still gets what the machine sent.
    s.e->machine.usbKey(4, true);
    s.e->machine.run(20'000);
    s.step(0.01);
    EXPECT_EQ(s.serial, "A");
    s.e->setPaused(false);

    s.e->setPower(false);
    s.e->measuredHz.set(1);
    s.e->speedCycles = 5;
    EXPECT_EQ(s.step(0.05), 0u);
    EXPECT_EQ(s.e->speedCycles, 0u) << "the speed window restarts";
    EXPECT_EQ(s.e->measuredHz.get(), 1) << "the last value stays shown";

    s.e->setPower(true);
    s.e->waitingForCard = true;
    EXPECT_EQ(s.step(0.05), 0u);
}

TEST(FrameStep, OneImagePerNewFrameOfTheCore) {
    Stepper s(test::loopProgram);
    EXPECT_EQ(s.darks, 0);
    s.step(1.0 / 60);
    s.step(1.0 / 60);
    int shown = s.frames;
    EXPECT_GE(shown, 1);
    ASSERT_TRUE(s.e->frameImage);
    EXPECT_EQ(s.e->frameImage->size(), QSize(640, 480));
    EXPECT_EQ(s.e->videoSeen, s.e->machine.frameCount());
    s.step(0);  // no time passed, no new frame: no new image
    EXPECT_EQ(s.frames, shown);
    s.e->publishFrame();
    EXPECT_EQ(s.frames, shown);

    s.e->setPower(false);
    EXPECT_FALSE(s.e->frameImage);
    EXPECT_EQ(s.darks, 1);
    s.e->setPower(true);
    s.e->publishFrame();
    EXPECT_EQ(s.frames, shown + 1) << "after power-on the next frame shows whatever its number";
}

TEST(FrameStep, AFrameLikeTheOneOnShowIsNotMadeAgain) {
    Stepper s(test::plainScreenProgram);
    for (int i = 0; i < 3; ++i) s.step(1.0 / 60);
    ASSERT_TRUE(s.e->frameImage);
    const int shown = s.frames;
    const qint64 image = s.e->frameImage->cacheKey();
    const uint64_t counted = s.e->machine.frameCount();
    for (int i = 0; i < 5; ++i) s.step(1.0 / 60);
    ASSERT_GT(s.e->machine.frameCount(), counted);
    EXPECT_EQ(s.e->videoSeen, s.e->machine.frameCount());
    EXPECT_EQ(s.frames, shown) << "the core's frames moved, the picture did not";
    EXPECT_EQ(s.e->frameImage->cacheKey(), image) << "no new image";

    qze_poke_vram(s.e->machine.handle(), 2, 0x0F);  // entry 1 blue
    s.step(1.0 / 60);
    s.step(1.0 / 60);
    EXPECT_EQ(s.frames, shown + 1);
    EXPECT_EQ(s.e->frameImage->pixel(320, 240), qRgb(0, 0, 0xFF));
}

TEST(FrameStep, AFrameChangesByItsColoursAlone) {
    // A frame's fourth bytes as some machine leaves them, and opaque, as the kits' are.
    for (const uint8_t fourth : {uint8_t{0x40}, uint8_t{0xFF}}) {
        SCOPED_TRACE(int{fourth});
        std::vector<uint8_t> pixels(kit::Machine::frameBytes, 0x40);
        for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = fourth;
        const QImage shown = *makeFrameImage(pixels.data(), pixels.size());
        struct Case {
            std::vector<std::pair<size_t, uint8_t>> bytes;  // the bytes changed
            QRect changed;  // the rows, whole
        };
        constexpr size_t row = 4 * kit::Machine::screenWidth;
        const Case cases[] = {
            {{}, {}},
            {{{3, 0x20}}, {}},  // the fourth byte is no colour
            {{{kit::Machine::frameBytes - 1, 0}}, {}},
            {{{0, 0x41}}, QRect(0, 0, 640, 1)},
            {{{200 * row + row - 4, 0x41}}, QRect(0, 200, 640, 1)},           // the last pixel of a row
            {{{kit::Machine::frameBytes - 2, 0x3F}}, QRect(0, 479, 640, 1)},  // the last pixel's blue
            // A cursor's cell of 8 x 16 at column 3, text row 17.
            {{{272 * row + 24 * 4, 0}, {287 * row + 31 * 4 + 1, 0}}, QRect(0, 272, 640, 16)},
            {{{5 * row + 600 * 4, 0}, {7 * row + 3 * 4 + 2, 0}, {7 * row + 3, 0}}, QRect(0, 5, 640, 3)},
        };
        for (const Case& c : cases) {
            std::vector<uint8_t> frame = pixels;
            for (auto [at, value] : c.bytes) frame[at] = value;
            EXPECT_EQ(frameChange(shown, frame.data(), frame.size()), c.changed) << c.bytes.size();
        }
        // Rows the video device says are the same are not looked at.
        std::vector<uint8_t> frame = pixels;
        frame[0] = 0x41;
        frame[200 * row] = 0x41;
        std::array<uint8_t, 480> lines{};
        lines[200] = 1;
        EXPECT_EQ(frameChange(shown, frame.data(), frame.size(), lines.data()), QRect(0, 200, 640, 1));
        const QRect whole(0, 0, 640, 480);
        EXPECT_EQ(frameChange(shown, pixels.data(), pixels.size() - 4), whole) << "not a whole frame";
        EXPECT_EQ(frameChange(QImage(), pixels.data(), pixels.size()), whole) << "nothing on show";
    }
}

TEST(FrameStep, AMachineWithoutVideoNeverShowsAFrame) {
    Stepper s(test::loopProgram, "usb C000-C07F\n");
    for (int i = 0; i < 5; ++i) s.step(1.0 / 60);
    EXPECT_EQ(s.frames, 0);
    EXPECT_FALSE(s.e->frameImage);
}

TEST(FrameStep, SoundGoesToTheQueueOnlyWhenThereIsOne) {
    Stepper s(test::loopProgram, "usb C000-C07F\n");
    s.step(0.05);
    EXPECT_GT(s.e->speaker.queue->frames(), 0);

    World silent;
    silent.audioRate = 0;
    auto e = silent.start(test::writeMachine(silent.dir, "m", "w65c02s", test::loopProgram, "usb C000-C07F\n"));
    EXPECT_FALSE(e->speaker.queue);
    silent.advance(0.05);
    e->frameStep();  // the machine makes no sound without a rate; nothing breaks
    EXPECT_TRUE(e->machine.takeSamples(100).empty());
}

TEST(FrameStep, MeasuredSpeedOverAboutASecond) {
    Stepper s(test::loopProgram);
    for (int i = 0; i < 59; ++i) s.step(1.0 / 60);
    EXPECT_EQ(s.e->measuredHz.get(), 0) << "not a whole second yet";
    s.step(1.0 / 60);
    s.step(1.0 / 60);
    EXPECT_NEAR(s.e->measuredHz.get(), 1'020'484, 500);
    s.e->measureSpeed(1'000, 3.5);  // a long gap restarts the window
    EXPECT_EQ(s.e->speedCycles, 0u);
    uint64_t ran = s.step(4);
    EXPECT_LE(ran, 102'050u) << "at most a tenth of a second after a long gap";
}

// A board clocked at a few Hz is owed a fraction of a cycle a frame, and
// each instruction it runs takes more than that: over ten seconds it runs
// its clock's cycles all the same, a clock written as a fraction too, and
// the status line's speed says so in Hz.
TEST(FrameStep, ABoardRunsAtItsOwnClockHoweverSlow) {
    const double lengths[] = {1.0 / 60, 1.0 / 60, 1.0 / 30, 1.0 / 60, 0.004, 0.029};
    struct Case {
        const char* clock;
        double hz;
        const char* shown;
    };
    for (const Case& c : {Case{"1/2", 0.5, "0.50 Hz"}, Case{"3/2", 1.5, "1.50 Hz"}, Case{"2", 2, "2.00 Hz"},
                          Case{"4", 4, "4.00 Hz"}, Case{"20", 20, "20.00 Hz"}, Case{"100", 100, "100.00 Hz"}}) {
        SCOPED_TRACE(c.clock);
        Stepper s(test::loopProgram, std::string("clock cpu hz=") + c.clock + "\n");
        double time = 0;
        uint64_t ran = 0;
        for (size_t k = 0; time < 10; ++k) {
            time += lengths[k % std::size(lengths)];
            ran += s.step(lengths[k % std::size(lengths)]);
        }
        EXPECT_NEAR(static_cast<double>(ran), c.hz * time, 3) << "within one instruction (a JMP)";
        EXPECT_NEAR(s.e->measuredHz.get(), c.hz, c.hz * 1e-6);
        EXPECT_EQ(statusLine(*s.e), c.shown);
    }
}

// A new speed starts on its own clock: what the old one's last instruction
// ran ahead is cycles of the old clock, and is not paid at the new one.
TEST(FrameStep, ANewSpeedOwesNothingToTheOld) {
    Stepper s(test::loopProgram, "clock cpu hz=2\nspeeds native 4 1000000\n");
    uint64_t ran = 0;
    while (ran == 0) ran = s.step(0.1);
    EXPECT_EQ(ran, 3u) << "a JMP, 2.5 cycles ahead of the 2 Hz clock";
    s.e->speed.set(Speed::clock(4));
    EXPECT_EQ(s.step(0.1), 0u);
    EXPECT_EQ(s.step(0.1), 3u) << "the next JMP once a cycle is due at 4 Hz";
    s.e->speed.set(Speed::clock(1'000'000));
    EXPECT_NEAR(static_cast<double>(s.step(0.001)), 1'000, 3);
}

// A clock the host cannot keep, the steps cut short at their deadline, is
// shown at the speed it reached and named as too fast; one the host keeps
// up with is shown alone.
TEST(FrameStep, AClockFasterThanTheHostSaysSo) {
    struct Case {
        const char* hz;
        double sliceTime;  // host seconds each slice of 50,000 cycles takes
        const char* shown;
    };
    for (const Case& c : {Case{"1000000", 0, "1.00 MHz"},
                          Case{"10000000", 0.1, "324.33 kHz (10.00 MHz is faster than this computer can go)"}}) {
        SCOPED_TRACE(testing::Message() << c.hz << " Hz, slices of " << c.sliceTime << " s");
        Stepper s(test::loopProgram, std::string("clock cpu hz=") + c.hz + "\n");
        for (int i = 0; i < 61; ++i) {
            *s.world.clockStep = 0;
            s.world.advance(1.0 / 60);
            *s.world.clockStep = c.sliceTime;
            s.e->frameStep();
        }
        EXPECT_EQ(statusLine(*s.e), c.shown);
    }
}

// A step the host cut short at its deadline leaves the rest unrun: the next
// step runs its own time, not that rest as well.
TEST(FrameStep, AStepCutShortLeavesTheNextNoDebt) {
    Stepper s(test::loopProgram);
    *s.world.clockStep = 0.5;  // the first slice of 50,000 cycles outlasts the budget
    ASSERT_LT(s.step(0.1), 60'000u);
    *s.world.clockStep = 0;
    EXPECT_NEAR(static_cast<double>(s.step(0.1)), 102'048, 3) << "round(0.1 x 1,020,484), the longest step";
}

TEST(FrameStep, TheBudgetFollowsTheSmoothedGap) {
    Stepper s(test::loopProgram);
    s.step(1.0 / 60);
    EXPECT_NEAR(s.e->page, 1.0 / 60, 1e-9) << "the first gap, since start-up";
    s.step(0.02);
    EXPECT_NEAR(s.e->page, 1.0 / 60 + (0.02 - 1.0 / 60) * 0.0625, 1e-9);
}

TEST(FrameStep, AHeldKeyRepeatsAsOftenAtMaxAsAtNativeOnAnUnevenClock) {
    test::Program echo = test::echoProgram;
    std::fill(echo.begin(), echo.begin() + 5, 0xEA);  // no splash: no video to draw
    // Steps of uneven length on a host whose slices take uneven time: the
    // machine's throughput at max swings from step to step.
    const double lengths[] = {1.0 / 60, 0.004, 0.05, 1.0 / 30, 0.1, 0.01, 1.0 / 60};
    const double sliceTimes[] = {0.002, 0.0005, 0.006, 0.001, 0.004};
    auto typed = [&](Speed speed, uint32_t usage, double seconds) {
        Stepper s(echo, "usb C000-C07F\n");
        s.e->speed.set(speed);
        size_t k = 0;
        auto step = [&] {
            *s.world.clockStep = sliceTimes[k % std::size(sliceTimes)];
            s.step(lengths[k % std::size(lengths)]);
            ++k;
        };
        for (int i = 0; i < 3; ++i) step();
        s.e->machine.usbKey(usage, true);
        const double until = *s.world.clock + seconds;
        while (*s.world.clock < until) step();
        s.e->machine.usbKey(usage, false);
        for (int i = 0; i < 3; ++i) step();
        return s.serial;
    };
    constexpr uint32_t A = 4, B = 5;
    EXPECT_EQ(typed(Speed::max(), A, 0.15), "A") << "a short press types once";
    // The first B, then repeats 500 ms after it and every 33 ms, for as long
    // as the last step of the hold takes it past 650 ms.
    const std::string native = typed(Speed::native(), B, 0.65);
    EXPECT_GE(native.size(), 5u) << native;
    EXPECT_LE(native.size(), 9u) << native;
    const std::string max = typed(Speed::max(), B, 0.65);
    EXPECT_NEAR(static_cast<double>(max.size()), static_cast<double>(native.size()), 1) << max << " at max, " << native
                                                                                      << " native";
}

// Paused by the debugger (no console card) a millisecond after a key went
// down and was read: its release waits in the USB card's queue while the
// machine stands, and the host's time meanwhile owes no repeat.
TEST(FrameStep, AKeyTypedJustBeforeAPauseIsTypedOnce) {
    Stepper s(test::keysProgram, "usb C000-C07F\n");
    for (int i = 0; i < 3; ++i) s.step(1.0 / 60);
    constexpr uint32_t A = 4;
    s.e->machine.usbKey(A, true);
    s.step(0.001);
    s.e->setPaused(true);
    s.e->machine.usbKey(A, false);
    ASSERT_EQ(s.e->machine.usbPendingKeys(), 1);
    for (int i = 0; i < 90; ++i) s.step(1.0 / 60);
    s.e->setPaused(false);
    for (int i = 0; i < 30; ++i) s.step(1.0 / 60);
    EXPECT_EQ(s.e->machine.peek(0x0200), 0xC1);
    EXPECT_EQ(s.e->machine.peek(0x0201), 0x00) << "no second A";
}

// Palette entry 5 white, the rest black; the background turns from one to
// the other in each vertical blank, so each frame is all white or all black.
const test::Program blinkingProgram = {
    0xA9, 0x0A, 0x8D, 0x38, 0xC1,  // lda #$0A / sta POINTER: entry 5
    0xA9, 0xFF, 0x8D, 0x3B, 0xC1,  // lda #$FF / sta DATA
    0xA9, 0x0F, 0x8D, 0x3B, 0xC1,  // lda #$0F / sta DATA
    0xA9, 0x01, 0x8D, 0x00, 0xC1,  // lda #DISPLAY / sta MODE
    0xA9, 0x05,                    // lda #5
    0x2C, 0x08, 0xC1, 0x10, 0xFB,  // blank: bit STATUS / bpl blank
    0x8D, 0x01, 0xC1, 0x49, 0x0C,  // sta BACKGROUND / eor #$0C (5 and 9 in turn)
    0x2C, 0x08, 0xC1, 0x30, 0xFB,  // drawn: bit STATUS / bmi drawn
    0x4C, 0x16, 0xF0,              // jmp blank
};

// The rows of the shown picture as runs: the colour of row 0 and where it first changes.
std::pair<QRgb, int> firstRun(const QImage& image) {
    const QRgb top = image.pixel(0, 0);
    for (int y = 1; y < image.height(); ++y)
        if (image.pixel(0, y) != top) return {top, y};
    return {top, image.height()};
}

TEST(FrameStep, AStoppedMachineShowsTheLinesDrawnSoFar) {
    Stepper s(blinkingProgram, "video C100-C17F\nconsole C200-C27F\n");
    for (int i = 0; i < 10; ++i) s.step(1.0 / 60);
    s.step(0.008);  // halfway down a frame
    ASSERT_TRUE(s.e->frameImage);
    EXPECT_EQ(firstRun(*s.e->frameImage).second, 480) << "running: whole frames only";

    s.e->panelHalt();
    s.step(1.0 / 60);
    ASSERT_TRUE(s.e->halted.get());
    auto [top, split] = firstRun(*s.e->frameImage);
    EXPECT_GT(split, 100) << "HALT: the lines drawn so far";
    EXPECT_LT(split, 400);
    EXPECT_NE(s.e->frameImage->pixel(0, 479), top) << "over the frame before";
    const int frames = s.frames;
    s.step(1.0 / 60);
    EXPECT_EQ(s.frames, frames) << "nothing new while it stays halted";

    // Paused, each step of an instruction shows the beam's progress.
    s.e->panelRun();
    s.step(1.0 / 60);
    s.e->setPaused(true);
    s.step(1.0 / 60);
    int before = firstRun(*s.e->frameImage).second;
    for (int i = 0; i < 40; ++i) s.e->stepInstruction();
    int after = firstRun(*s.e->frameImage).second;
    EXPECT_GT(after, before) << "a line drawn every 32 cycles or so";
    EXPECT_LT(after, before + 10);
}

TEST(FrameStep, MakeFrameImageKeepsTheByteOrder) {
    std::vector<uint8_t> pixels(kit::Machine::frameBytes, 0);
    pixels[0] = 0x12, pixels[1] = 0x34, pixels[2] = 0x56, pixels[3] = 0x00;
    FrameImage image = makeFrameImage(pixels.data(), pixels.size());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixel(0, 0), qRgb(0x12, 0x34, 0x56)) << "the fourth byte is no alpha: opaque";
    pixels[0] = 0x99;
    EXPECT_EQ(qRed(image->pixel(0, 0)), 0x12) << "a copy";
    EXPECT_FALSE(makeFrameImage(pixels.data(), pixels.size() - 1));
    EXPECT_FALSE(makeFrameImage(nullptr, pixels.size()));
}

}  // namespace
}  // namespace qze::app
