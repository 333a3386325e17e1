#include "corvent/helper/stop_signal.hpp"

namespace corvent::helper {

bool WorkerWaits::begin(const StopSignal& stop) {
    std::lock_guard lock(mutex_);
    if (stop.stop_requested()) return false;
    waiting_ = true;
    return true;
}

void WorkerWaits::end() {
    std::lock_guard lock(mutex_);
    waiting_ = false;
}

void WorkerWaits::cancel_if_waiting() {
    // Under the worker's own lock, so a worker that has left its wait (and may
    // be on its way into the back end) is never cancelled.
    std::lock_guard lock(mutex_);
    if (waiting_) cancel_();
}

StopSignal::~StopSignal() {
    mark_done();
    std::thread canceller;
    {
        std::lock_guard lock(mutex_);
        canceller = std::move(canceller_);
    }
    if (canceller.joinable()) canceller.join();
}

void StopSignal::request() {
    if (!source_.request_stop()) return;
    std::lock_guard lock(mutex_);
    if (done_.load()) return;
    canceller_ = std::thread([this] { cancel_until_done(); });
}

void StopSignal::add_worker(std::shared_ptr<WorkerWaits> worker) {
    std::lock_guard lock(mutex_);
    workers_.push_back(std::move(worker));
}

void StopSignal::mark_done() {
    {
        std::lock_guard lock(mutex_);
        done_.store(true);
    }
    done_changed_.notify_all();
}

void StopSignal::cancel_until_done() {
    // No round limit: a worker that leaves a long back-end call after the
    // request finds the stop before its next wait, and one that was already
    // waiting is cancelled in the next round, however late that is.
    std::unique_lock lock(mutex_);
    while (!done_.load()) {
        for (const auto& worker : workers_) worker->cancel_if_waiting();
        done_changed_.wait_for(lock, round_, [this] { return done_.load(); });
    }
}

}  // namespace corvent::helper
