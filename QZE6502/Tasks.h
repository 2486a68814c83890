// Long work off the main thread: downloads, catalog takes, the QZDOS card
// lookup. Each task runs on a thread of its own with a stop token, and its
// outcome comes back to the main thread through the receiver's event queue;
// the receiver must outlive the group. The owner cancels and joins every
// task before it goes (at quit), so no work outlives the application.
//
// The group itself is used on the main thread only.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

#include <QMetaObject>
#include <QObject>

namespace qze::app {

// A value or the error that came instead.
template <typename T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
    bool cancelled = false;  // the task was cancelled before the outcome arrived
};

// What the owner keeps of a task: it can cancel it, and tell its late
// outcome from a current one.
class TaskHandle {
public:
    explicit TaskHandle(std::stop_source stop) : stop_(std::move(stop)) {}
    void cancel() { stop_.request_stop(); }
    bool cancelled() const { return stop_.stop_requested(); }
    std::stop_token token() const { return stop_.get_token(); }

private:
    std::stop_source stop_;
};

class Tasks {
public:
    Tasks() = default;
    ~Tasks() { cancelAll(); }
    Tasks(const Tasks&) = delete;
    Tasks& operator=(const Tasks&) = delete;

    // Runs work(stop) on its own thread; its outcome reaches done on the
    // receiver's (the main) thread, cancelled or not: done decides.
    template <typename T>
    std::shared_ptr<TaskHandle> run(QObject* receiver, std::function<T(std::stop_token)> work,
                                    std::function<void(Outcome<T>)> done) {
        reap();
        auto handle = std::make_shared<TaskHandle>(std::stop_source());
        Runner& runner = runners_.emplace_back();
        runner.finished = std::make_shared<std::atomic<bool>>(false);
        runner.handle = handle;
        runner.thread = std::jthread([receiver, work = std::move(work), done = std::move(done),
                                      stop = handle->token(), finished = runner.finished]() mutable {
            auto outcome = std::make_shared<Outcome<T>>();
            try {
                outcome->value.emplace(work(stop));
            } catch (...) {
                outcome->error = std::current_exception();
            }
            QMetaObject::invokeMethod(
                receiver,
                [done = std::move(done), outcome, stop] {
                    outcome->cancelled = stop.stop_requested();
                    done(std::move(*outcome));
                },
                Qt::QueuedConnection);
            finished->store(true);
        });
        return handle;
    }

    // Asks every task to stop and waits for their threads; outcomes already
    // posted still arrive unless their receiver is gone.
    void cancelAll() {
        for (Runner& runner : runners_) runner.handle->cancel();
        waitAll();
    }
    // Waits for every thread to end (tests, and the quit after cancelAll).
    void waitAll() { runners_.clear(); }
    bool idle() {
        reap();
        return runners_.empty();
    }

private:
    struct Runner {
        std::shared_ptr<std::atomic<bool>> finished;
        std::shared_ptr<TaskHandle> handle;
        std::jthread thread;  // last: joined first
    };

    void reap() {
        runners_.remove_if([](const Runner& r) { return r.finished->load(); });
    }

    std::list<Runner> runners_;
};

}  // namespace qze::app
