/*
 * Opens SDL's default output device on demand and feeds it from a render function handed over
 * later. deviceRate() has to succeed first, since start() refuses without a device; the open
 * leaves the device paused and start() unpauses it. From then on SDL's audio thread enters fill(),
 * so start() changes the render function and its context only under the device lock.
 */
#include "QZE6502/SdlAudio.h"

#include <algorithm>
#include <cstring>

namespace qze::app {

void prepareSdl() {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetMainReady();
}

SdlAudioOutput::~SdlAudioOutput() {
    if (device_) SDL_CloseAudioDevice(device_);  // waits for a callback under way
    if (subsystem_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

// Returns 0 on failure; a later call tries again, without initialising the subsystem twice.
double SdlAudioOutput::deviceRate() {
    if (device_) return rate_;
    if (!subsystem_) {
        prepareSdl();
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return 0;
        subsystem_ = true;
    }
    SDL_AudioSpec preferred{};
    int wanted = SDL_GetDefaultAudioInfo(nullptr, &preferred, 0) == 0 && preferred.freq > 0 ? preferred.freq : 48'000;
    SDL_AudioSpec want{};
    want.freq = wanted;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    // About 21 ms a callback: half the wake-ups of 512 at rest, and still
    // well inside the queue's reserve of 60 ms.
    want.samples = 1024;
    want.callback = &SdlAudioOutput::fill;
    want.userdata = this;
    SDL_AudioSpec have{};
    // Only the frequency may differ from the request; SDL converts the rest, so fill() can count
    // on stereo floats.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (!device_) return 0;
    rate_ = have.freq;
    // Sized while the device is still paused, so no callback sees the buffers move.
    left_.assign(std::max<size_t>(have.samples, 256), 0.0f);
    right_.assign(left_.size(), 0.0f);
    return rate_;
}

bool SdlAudioOutput::start(Render render, void* context) {
    if (!device_) return false;
    SDL_LockAudioDevice(device_);
    render_ = render;
    context_ = context;
    SDL_UnlockAudioDevice(device_);
    SDL_PauseAudioDevice(device_, 0);
    if (SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_PLAYING) return true;
    // The caller drops its queue: the callback must not reach it.
    SDL_LockAudioDevice(device_);
    render_ = nullptr;
    context_ = nullptr;
    SDL_UnlockAudioDevice(device_);
    return false;
}

void SdlAudioOutput::fill(void* self, Uint8* stream, int length) {
    auto* out = static_cast<SdlAudioOutput*>(self);
    size_t bytes = static_cast<size_t>(std::max(length, 0));
    if (!out->render_ || out->left_.empty()) {
        std::memset(stream, 0, bytes);
        return;
    }
    // A stereo frame takes 8 bytes: a stream of 8192 bytes is 1024 frames.
    interleave(out->render_, out->context_, reinterpret_cast<float*>(stream), bytes / (2 * sizeof(float)), out->left_,
               out->right_);
}

void SdlAudioOutput::interleave(Render render, void* context, float* out, size_t frames, std::span<float> left,
                                std::span<float> right) {
    size_t chunk = std::min(left.size(), right.size());
    // With 1000 frames and a chunk of 256, render runs for 256, 256, 256 and 232. An empty chunk
    // must end the loop, as done would never advance.
    for (size_t done = 0; chunk != 0 && done < frames;) {
        size_t n = std::min(frames - done, chunk);
        render(context, n, left.data(), right.data());
        for (size_t i = 0; i < n; ++i) {
            out[2 * (done + i)] = left[i];
            out[2 * (done + i) + 1] = right[i];
        }
        done += n;
    }
}

}  // namespace qze::app
