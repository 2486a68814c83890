#include "QZE6502/DisplayLink.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace qze::app {

double DisplayLink::linkRate(double screenHz) { return screenHz >= 20 && screenHz <= 1000 ? screenHz : fallbackHz; }

timespec DisplayLink::period(double hz) {
    const auto ns = static_cast<long>(std::lround(1e9 / linkRate(hz)));
    return timespec{0, ns};
}

DisplayLink::DisplayLink(std::function<void()> tick, QObject* parent) : QObject(parent), tick_(std::move(tick)) {
    timer_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timer_ < 0) throw std::runtime_error("no timer for the display's refreshes");
    ready_ = std::make_unique<QSocketNotifier>(timer_, QSocketNotifier::Read);
    ready_->setEnabled(false);
    connect(ready_.get(), &QSocketNotifier::activated, this, &DisplayLink::fire);
}

DisplayLink::~DisplayLink() {
    ready_.reset();
    ::close(timer_);
}

void DisplayLink::start() {
    running_ = true;
    arm(true);
}

void DisplayLink::stop() {
    running_ = false;
    arm(false);
}

void DisplayLink::setRate(double hz) {
    hz_ = linkRate(hz);
    if (running_) arm(true);
}

void DisplayLink::arm(bool on) {
    itimerspec when{};
    if (on) when.it_value = when.it_interval = period(hz_);
    timerfd_settime(timer_, 0, &when, nullptr);
    // Refreshes that passed while it was off are not owed.
    uint64_t passed;
    while (::read(timer_, &passed, sizeof passed) < 0 && errno == EINTR) {
    }
    ready_->setEnabled(on);
}

void DisplayLink::fire() {
    // However many refreshes passed since the last tick, one tick: a slow
    // tick skips the refreshes it ran past, it does not catch them up.
    uint64_t passed = 0;
    if (::read(timer_, &passed, sizeof passed) != sizeof passed || !running_) return;
    if (tick_) tick_();
}

}  // namespace qze::app
