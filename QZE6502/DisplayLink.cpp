#include "QZE6502/DisplayLink.h"

#include <chrono>
#include <cmath>

namespace qze::app {

void RefreshSchedule::setRate(double hz) { period_ = 1 / (hz >= 20 && hz <= 1000 ? hz : fallbackHz); }

int RefreshSchedule::wait(double now) {
    next_ += period_;
    if (next_ <= now) next_ += (std::floor((now - next_) / period_) + 1) * period_;
    return static_cast<int>(std::lround((next_ - now) * 1000));
}

DisplayLink::DisplayLink(std::function<void()> tick, QObject* parent)
    : QObject(parent), tick_(std::move(tick)), timer_(this) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &DisplayLink::fire);
}

void DisplayLink::start() {
    running_ = true;
    double t = now();
    schedule_.start(t);
    timer_.start(schedule_.wait(t));
}

void DisplayLink::stop() {
    running_ = false;
    timer_.stop();
}

void DisplayLink::fire() {
    if (tick_) tick_();
    // A tick that stopped the link, or started it afresh, has decided.
    if (!running_ || timer_.isActive()) return;
    timer_.start(schedule_.wait(now()));
}

double DisplayLink::now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace qze::app
