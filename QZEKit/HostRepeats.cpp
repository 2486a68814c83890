/*
 * Holds back at most one key release. A new release is parked in waiting_, a matching press
 * cancels it, and other events or a second refresh send it on through release_. The last real
 * press is kept in press_ so that a release can be timed against it.
 */
#include "QZEKit/HostRepeats.h"

#include <algorithm>
#include <utility>

namespace qze::kit {

bool HostRepeats::released(uint16_t keyCode, uint64_t timestamp, double at) {
    flush();
    if (timestamp == 0) return false;
    // With a matching press, the stamps give the hold: pressed at 5.0 with stamp 1000 and released
    // with stamp 1300 gives 5.3, even if the release arrives at 5.9.
    double since = at;
    if (press_ && press_->keyCode == keyCode && press_->timestamp != 0 && press_->timestamp <= timestamp)
        since = std::clamp(press_->at + static_cast<double>(timestamp - press_->timestamp) / 1000, press_->at, at);
    waiting_ = Waiting{keyCode, timestamp, since, false};
    return true;
}

bool HostRepeats::pressed(uint16_t keyCode, uint64_t timestamp, double at) {
    if (waiting_ && waiting_->keyCode == keyCode && waiting_->timestamp == timestamp) {
        // press_ is left alone here, so the hold is still measured from the original press.
        waiting_.reset();
        return true;
    }
    flush();
    press_ = Press{keyCode, timestamp, at};
    return false;
}

void HostRepeats::flush() {
    // The exchange empties waiting_ before the callback runs, so a call back into this object
    // can't send the same release twice.
    if (std::optional<Waiting> w = std::exchange(waiting_, std::nullopt)) release_(w->keyCode);
}

void HostRepeats::refresh() {
    if (!waiting_) return;
    if (waiting_->refreshed)
        flush();
    else
        waiting_->refreshed = true;
}

std::optional<double> HostRepeats::upSince() const {
    if (!waiting_) return std::nullopt;
    return waiting_->since;
}

std::optional<uint16_t> HostRepeats::waiting() const {
    if (!waiting_) return std::nullopt;
    return waiting_->keyCode;
}

}  // namespace qze::kit
