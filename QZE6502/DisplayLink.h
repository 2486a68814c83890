// The display link: its handler runs once per refresh of the screen, on the
// main thread. Qt gives widgets no refresh callback, so a kernel timer aims
// at the refreshes themselves, whole periods from where the link started: it
// keeps the screen's rate to the nanosecond (60 Hz, not the 62.5 Hz of a
// 16 ms timer) and is armed once, not again at every tick.
#pragma once

#include <ctime>
#include <functional>
#include <memory>

#include <QObject>
#include <QSocketNotifier>

namespace qze::app {

class DisplayLink : public QObject {
    Q_OBJECT
public:
    static constexpr double fallbackHz = 60;

    explicit DisplayLink(std::function<void()> tick, QObject* parent = nullptr);
    ~DisplayLink() override;

    void start();
    void stop();
    bool isActive() const { return running_; }
    // The screen's rate; one Qt could not tell (0, or far out of range) counts as 60 Hz.
    void setRate(double hz);
    double rate() const { return hz_; }

    // The time between two ticks at a screen's rate.
    static timespec period(double hz);
    static double linkRate(double screenHz);

private:
    void fire();
    void arm(bool on);

    std::function<void()> tick_;
    int timer_ = -1;  // a timerfd
    std::unique_ptr<QSocketNotifier> ready_;
    double hz_ = fallbackHz;
    bool running_ = false;
};

}  // namespace qze::app
