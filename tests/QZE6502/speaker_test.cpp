// The speaker: the device's rate decides the queue and what the machine is
// told; the render callback only pulls from the queue.
#include <gtest/gtest.h>

#include <SDL.h>

#include <vector>

#include "QZE6502/SdlAudio.h"
#include "QZE6502/Speaker.h"
#include "tests/QZE6502/app_test.h"
#include "tests/QZEKit/kit_machine.h"

namespace qze::app {
namespace {

using test::FakeAudio;

// A rate of 44,099.6 is rounded to 44,100. A rate of zero or below, or an output that won't start,
// leaves no queue and a told rate of 0, yet wasStarted() is still true.
TEST(Speaker, TheDeviceRateDecides) {
    struct Case {
        double rate;
        bool starts;
        bool queue;
        uint32_t told;
        // Frames the queue gathers before it gives any out, 60 ms of the rate: 44,100 × 0.06 =
        // 2,646.
        int64_t start;
    };
    const Case cases[] = {
        {44'100, true, true, 44'100, 2'646},
        {44'099.6, true, true, 44'100, 2'646},
        {48'000, true, true, 48'000, 2'880},
        {0, true, false, 0, 0},
        {-1, true, false, 0, 0},
        {48'000, false, false, 0, 0},  // an output that fails to start stays silent
    };
    for (const Case& c : cases) {
        kit::test::KitMachine k;
        ASSERT_TRUE(k.open("w65c02s", {0x4C, 0x00, 0xF0}, "usb C000-C07F\n"));
        auto output = std::make_unique<FakeAudio>(c.rate, c.starts);
        // Taken before the move, because the speaker owns the output afterwards; the pointer is
        // good only while the speaker lives.
        FakeAudio* audio = output.get();
        Speaker speaker(std::move(output));
        speaker.start(k.machine);
        EXPECT_TRUE(speaker.wasStarted());
        EXPECT_EQ(speaker.queue != nullptr, c.queue) << c.rate;
        EXPECT_EQ(speaker.rate, c.told) << c.rate;
        if (c.queue) {
            EXPECT_EQ(speaker.queue->start(), c.start);
            // The context must be the queue itself, since that is what render takes as its first
            // argument.
            EXPECT_EQ(audio->context, speaker.queue.get());
        }
        // The core makes sound only once it was told a rate.
        k.machine.run(100'000);
        EXPECT_EQ(k.machine.takeSamples(1'000).empty(), c.told == 0) << c.rate;

        speaker.start(k.machine);  // once only
        EXPECT_EQ(speaker.rate, c.told);
    }
}

TEST(Speaker, RenderPullsBothChannelsFromTheQueue) {
    kit::SampleQueue queue(1'000);  // starts after 60 frames
    std::vector<float> values;
    // Opposite signs make swapped channels show, and the rising values make a skipped frame show.
    for (int i = 0; i < 100; ++i) values.insert(values.end(), {float(i), -float(i)});
    queue.push(values);
    float left[8], right[8];
    Speaker::render(&queue, 8, left, right);
    EXPECT_EQ(left[7], 7.0f);
    EXPECT_EQ(right[7], -7.0f);
    Speaker::render(&queue, 8, nullptr, right);  // a missing channel: nothing written
    // Still frame 0 from the first render; a write would have left -8. The next render starts at
    // frame 8, so the call without a left channel took nothing from the queue either.
    EXPECT_EQ(right[0], -0.0f);
    Speaker::render(&queue, 8, left, right);
    EXPECT_EQ(left[0], 8.0f);
}

TEST(SdlAudio, TheDummyDeviceOpensAndStarts) {
    test::ensureQtApp();  // selects SDL's dummy driver
    SdlAudioOutput output;
    double rate = output.deviceRate();
    ASSERT_GT(rate, 0) << SDL_GetError();
    EXPECT_EQ(output.deviceRate(), rate) << "opened once";
    // Filled with 9 so that the zeros below must have been written. The length is passed in bytes:
    // 256 × 4 = 1,024.
    std::vector<float> stream(256, 9.0f);
    SdlAudioOutput::fill(&output, reinterpret_cast<Uint8*>(stream.data()), int(stream.size() * sizeof(float)));
    EXPECT_EQ(stream, std::vector<float>(256, 0.0f)) << "silence before the output is started";
    kit::SampleQueue queue(rate);
    EXPECT_TRUE(output.start(&Speaker::render, &queue));
}

TEST(SdlAudio, ChannelsAreInterleavedAScratchBufferAtATime) {
    kit::SampleQueue queue(100);  // starts after 6 frames
    std::vector<float> values;
    for (int i = 0; i < 10; ++i) values.insert(values.end(), {float(i), float(100 + i)});
    queue.push(values);
    // Room for only 3 frames, so the 8 asked for are pulled as 3, 3 and 2.
    float left[3], right[3];
    std::vector<float> out(2 * 8, -1.0f);
    SdlAudioOutput::interleave(&Speaker::render, &queue, out.data(), 8, left, right);
    EXPECT_EQ(out, (std::vector<float>{0, 100, 1, 101, 2, 102, 3, 103, 4, 104, 5, 105, 6, 106, 7, 107}));
}

}  // namespace
}  // namespace qze::app
