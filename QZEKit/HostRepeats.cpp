#include "QZEKit/HostRepeats.h"

#include <utility>

namespace qze::kit {

bool HostRepeats::released(uint16_t keyCode, uint64_t timestamp) {
    flush();
    if (timestamp == 0) return false;
    waiting_ = Waiting{keyCode, timestamp, false};
    return true;
}

bool HostRepeats::pressed(uint16_t keyCode, uint64_t timestamp) {
    if (waiting_ && waiting_->keyCode == keyCode && waiting_->timestamp == timestamp) {
        waiting_.reset();
        return true;
    }
    flush();
    return false;
}

void HostRepeats::flush() {
    if (std::optional<Waiting> w = std::exchange(waiting_, std::nullopt)) release_(w->keyCode);
}

void HostRepeats::refresh() {
    if (!waiting_) return;
    if (waiting_->refreshed)
        flush();
    else
        waiting_->refreshed = true;
}

std::optional<uint16_t> HostRepeats::waiting() const {
    if (!waiting_) return std::nullopt;
    return waiting_->keyCode;
}

}  // namespace qze::kit
