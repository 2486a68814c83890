// The machine's sound on its way from the frame step (main thread, push and
// clear) to the audio callback (audio thread, pull). Playback starts once a
// small reserve is buffered, the oldest sound is dropped when the main
// thread runs too far ahead, and after running dry it plays silence until a
// fresh reserve has built up. Its lock is the only one the threads share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace qze::kit {

class SampleQueue {
public:
    // Values before head this far in are moved out at the next push.
    static constexpr int64_t compactAfter = 65'536;

    // rate: the output's sample rate in Hz.
    explicit SampleQueue(double rate);

    // Interleaved stereo values, an even count.
    void push(std::span<const float> values);
    // Fills frames values into each channel; never allocates.
    void pull(size_t frames, float* left, float* right);
    void clear();
    int64_t frames() const;

    int64_t start() const { return start_; }
    int64_t most() const { return most_; }
    int64_t target() const { return target_; }

private:
    int64_t buffered() const { return (static_cast<int64_t>(samples_.size()) - head_) / 2; }

    mutable std::mutex lock_;
    std::vector<float> samples_;  // left 0, right 0, left 1, ...
    int64_t head_ = 0;            // first unread value; always even
    bool primed_ = false;
    int64_t start_;   // frames buffered before playback starts
    int64_t most_;    // frames kept before the oldest are dropped
    int64_t target_;  // frames left after a drop
};

}  // namespace qze::kit
