// Plays the machine's sound: the host's audio output at the device's own
// rate in stereo 32-bit floating point, pulling from a SampleQueue on the
// audio thread, with the machine told that rate. The Emulator makes one and
// starts it once; the frame step pushes into its queue. There is no stop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "QZEKit/Machine.h"
#include "QZEKit/SampleQueue.h"

namespace qze::app {

// The host's audio output. Made on the main thread; the render function runs
// on the output's own thread.
class AudioOutput {
public:
    // Fills frames values into each channel.
    using Render = void (*)(void* context, size_t frames, float* left, float* right);

    virtual ~AudioOutput() = default;
    // The output device's rate in Hz; 0 or less when there is no output.
    virtual double deviceRate() = 0;
    // Starts a two-channel stream at that rate calling render; false when it cannot start.
    virtual bool start(Render render, void* context) = 0;
};

class Speaker {
public:
    explicit Speaker(std::unique_ptr<AudioOutput> engine) : engine(std::move(engine)) {}
    // The output stops before its queue goes.
    ~Speaker() { engine.reset(); }
    Speaker(const Speaker&) = delete;
    Speaker& operator=(const Speaker&) = delete;

    // Once, after the start-up machine was opened; silent on any failure.
    void start(kit::Machine& machine);
    bool wasStarted() const { return started_; }

    // The render callback: touches only the queue.
    static void render(void* queue, size_t frames, float* left, float* right);

    std::unique_ptr<AudioOutput> engine;
    std::unique_ptr<kit::SampleQueue> queue;  // set once the output runs; read by the audio thread
    uint32_t rate = 0;                        // told to the machine; 0 while silent

private:
    bool started_ = false;
};

}  // namespace qze::app
