/*
 * Collects work under a mutex and runs it in batches outside the lock, calling a wake callback
 * after each accepted push.
 */
#include "corvent/client/app/main_queue.hpp"

#include <utility>

namespace corvent::client::app {

void MainThreadQueue::set_wake(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
}

bool MainThreadQueue::push(Work work) {
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        queue_.push_back(std::move(work));
        wake = wake_;
    }
    // The callback is copied under the lock but called after its release, so it may use the queue
    // itself without deadlock.
    if (wake) wake();
    return true;
}

void MainThreadQueue::run_pending() {
    std::deque<Work> batch;
    {
        std::lock_guard lock(mutex_);
        // Taking the whole queue at once means that work pushed by a running item waits for the
        // next call.
        batch.swap(queue_);
    }
    while (!batch.empty()) {
        Work work = std::move(batch.front());
        batch.pop_front();
        if (closed()) return;  // the rest of the batch is dropped with it
        work();
    }
}

void MainThreadQueue::close() {
    // Declared outside the locked scope so that the dropped work is destroyed after the mutex is
    // released; its destructors may then call the queue.
    std::deque<Work> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(queue_);
        wake_ = nullptr;
    }
}

bool MainThreadQueue::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

}  // namespace corvent::client::app
