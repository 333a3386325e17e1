#pragma once
// How the pipe server is told to end: one stop request shared by the workers,
// the stop monitor, the service control handler and the console, and the
// canceller that breaks the workers' waits on the pipe.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace corvent::helper {

class StopSignal;

// One worker's waits on its pipe (for a client, for a request) as the
// canceller sees them. Only these waits are ever cancelled: a worker inside a
// back-end call keeps whatever I/O that call does, so a stop cannot cut a
// start or a journal write short.
class WorkerWaits {
public:
    // `cancel_pending_io` cancels the worker thread's pending synchronous call
    // (CancelSynchronousIo on its thread); the canceller calls it only while
    // the worker is inside `begin`/`end`.
    explicit WorkerWaits(std::function<void()> cancel_pending_io) : cancel_(std::move(cancel_pending_io)) {}

    // Enters a wait on the pipe; false, without entering, once the stop was
    // requested: a worker looks at the stop before each wait.
    bool begin(const StopSignal& stop);
    void end();
    // Cancels the pending call if the worker waits on the pipe now.
    void cancel_if_waiting();

private:
    std::mutex mutex_;
    bool waiting_ = false;
    std::function<void()> cancel_;
};

class StopSignal {
public:
    // How often the canceller cancels the waits it finds.
    static constexpr std::chrono::milliseconds kCancelRound{20};

    explicit StopSignal(std::chrono::milliseconds cancel_round = kCancelRound) : round_(cancel_round) {}
    // Releases the canceller and waits for it.
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    // Requests the stop; the first call starts the canceller. Safe from any
    // thread, any number of times.
    void request();
    bool stop_requested() const { return source_.stop_requested(); }
    // Fires with the request: for waits that should end with it.
    std::stop_token token() const { return source_.get_token(); }

    // A worker's waits, registered when the worker starts; never removed.
    void add_worker(std::shared_ptr<WorkerWaits> worker);

    // Set by the server once its back end was stopped: ends the canceller,
    // which until then cancels the pipe waits it finds in every round.
    void mark_done();
    bool done() const { return done_.load(); }

private:
    void cancel_until_done();

    std::chrono::milliseconds round_;
    std::stop_source source_;
    std::atomic<bool> done_{false};
    std::mutex mutex_;  // the worker list, the canceller thread and its wake-up
    std::condition_variable done_changed_;
    std::vector<std::shared_ptr<WorkerWaits>> workers_;
    std::thread canceller_;
};

}  // namespace corvent::helper
