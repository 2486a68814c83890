#include "QZEKit/SampleQueue.h"

#include <algorithm>
#include <cmath>

#include "QZEKit/Fatal.h"

namespace qze::kit {

namespace {

int64_t framesFor(double seconds, double rate) {
    double frames = std::round(seconds * rate);
    // A negative count would move head past the end of the buffer.
    if (!(frames >= 0.0 && frames < 9.2233720368547758e18)) fatalError("sample rate out of range");
    return static_cast<int64_t>(frames);
}

// The largest push the frame step makes: 24,000 frames.
constexpr int64_t largestPush = 2 * 24'000;

}  // namespace

SampleQueue::SampleQueue(double rate)
    : start_(framesFor(0.06, rate)), most_(framesFor(0.25, rate)), target_(framesFor(0.1, rate)) {
    // Room for what a push can hold at most, so pushes do not grow the
    // buffer while the audio thread waits for the lock.
    int64_t room = compactAfter + 2 * most_ + 2 * largestPush;
    if (room < (int64_t{1} << 28)) samples_.reserve(static_cast<size_t>(room));
}

void SampleQueue::push(std::span<const float> values) {
    std::lock_guard<std::mutex> hold(lock_);
    samples_.insert(samples_.end(), values.begin(), values.end());
    int64_t frames = buffered();
    if (frames > most_) head_ += (frames - target_) * 2;
    if (head_ > compactAfter) {
        samples_.erase(samples_.begin(), samples_.begin() + head_);
        head_ = 0;
    }
}

void SampleQueue::pull(size_t frames, float* left, float* right) {
    std::lock_guard<std::mutex> hold(lock_);
    int64_t wanted = static_cast<int64_t>(frames);
    int64_t available = buffered();
    int64_t k = 0;
    if (primed_) {
        k = std::min(wanted, available);
    } else if (available >= start_) {
        primed_ = true;
        k = std::min(wanted, available);
    }
    const float* from = samples_.data() + head_;
    for (int64_t i = 0; i < k; ++i) {
        left[i] = from[2 * i];
        right[i] = from[2 * i + 1];
    }
    head_ += 2 * k;
    if (k < wanted) {
        std::fill(left + k, left + wanted, 0.0f);
        std::fill(right + k, right + wanted, 0.0f);
        primed_ = false;
    }
}

void SampleQueue::clear() {
    std::lock_guard<std::mutex> hold(lock_);
    samples_.clear();
    head_ = 0;
    primed_ = false;
}

int64_t SampleQueue::frames() const {
    std::lock_guard<std::mutex> hold(lock_);
    return buffered();
}

}  // namespace qze::kit
