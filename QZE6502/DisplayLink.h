// The display link: its handler runs once per refresh of the screen, on the
// main thread. Qt gives widgets no refresh callback, so a precise timer aims
// at the refreshes themselves, whole periods from where the link started:
// each wait is whole milliseconds, yet the ticks keep the screen's rate on
// average (60 Hz, not the 62.5 Hz of a 16 ms timer).
#pragma once

#include <functional>

#include <QObject>
#include <QTimer>

namespace qze::app {

// When the refreshes ahead come: plain arithmetic on seconds.
class RefreshSchedule {
public:
    static constexpr double fallbackHz = 60;

    // The screen's rate; one Qt could not tell (0, or far out of range) counts as 60 Hz.
    void setRate(double hz);
    double rate() const { return 1 / period_; }
    // Counts refreshes from `now`.
    void start(double now) { next_ = now; }
    // After a tick at `now`: the whole milliseconds until the next refresh.
    // Refreshes a slow tick ran past are skipped, not caught up.
    int wait(double now);

private:
    double period_ = 1 / fallbackHz;
    double next_ = 0;
};

class DisplayLink : public QObject {
    Q_OBJECT
public:
    explicit DisplayLink(std::function<void()> tick, QObject* parent = nullptr);

    void start();
    void stop();
    bool isActive() const { return running_; }
    void setRate(double hz) { schedule_.setRate(hz); }
    double rate() const { return schedule_.rate(); }

private:
    void fire();
    static double now();

    std::function<void()> tick_;
    QTimer timer_;  // single shot, to the next refresh
    RefreshSchedule schedule_;
    bool running_ = false;
};

}  // namespace qze::app
