// The host's audio output through SDL2: the default device at its own rate
// (or the rate SDL settles on), stereo 32-bit floating point. SDL's audio
// thread calls back into the render function, which interleaves the two
// channels it fills. Made and started on the main thread.
#pragma once

#include <SDL.h>

#include <span>
#include <vector>

#include "QZE6502/Speaker.h"

namespace qze::app {

class SdlAudioOutput final : public AudioOutput {
public:
    SdlAudioOutput() = default;
    ~SdlAudioOutput() override;

    // Opens the device (paused) on the first call.
    double deviceRate() override;
    bool start(Render render, void* context) override;

    // SDL's callback: the stream is interleaved stereo.
    static void fill(void* self, Uint8* stream, int length);
    // Fills frames interleaved stereo frames from render, a scratch buffer's worth at a time.
    static void interleave(Render render, void* context, float* out, size_t frames, std::span<float> left,
                           std::span<float> right);

private:
    bool subsystem_ = false;
    SDL_AudioDeviceID device_ = 0;
    int rate_ = 0;
    Render render_ = nullptr;
    void* context_ = nullptr;
    std::vector<float> left_, right_;  // one callback's worth, made at open
};

// SDL must leave SIGINT and SIGTERM to the application; call before any SDL_Init.
void prepareSdl();

}  // namespace qze::app
