/*
 * Joins the machine to the audio output through a sample queue; the queue and rate are set only
 * once the output runs, so a failed start leaves both unset.
 */
#include "QZE6502/Speaker.h"

#include <cmath>
#include <limits>

namespace qze::app {

void Speaker::start(kit::Machine& machine) {
    if (started_) return;
    started_ = true;
    if (!engine) return;
    double deviceRate = engine->deviceRate();
    // Written as a negation so that a NaN rate is turned away too.
    if (!(deviceRate > 0) || deviceRate > std::numeric_limits<uint32_t>::max()) return;
    auto fresh = std::make_unique<kit::SampleQueue>(deviceRate);
    // The queue must be in place before the first pull can come.
    if (!engine->start(&Speaker::render, fresh.get())) return;
    queue = std::move(fresh);
    rate = static_cast<uint32_t>(std::round(deviceRate));
    machine.setSampleRate(rate);
}

void Speaker::render(void* queue, size_t frames, float* left, float* right) {
    if (!left || !right) return;
    static_cast<kit::SampleQueue*>(queue)->pull(frames, left, right);
}

}  // namespace qze::app
