/*
 * Workers sleep on one condition variable and take jobs from the front of a shared queue, with the
 * queue and the closing flag guarded by one mutex.
 */
#include "worker_pool.hpp"

namespace corvent::helper {

WorkerPool::WorkerPool(std::size_t workers) {
    workers_.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    wake_.notify_all();
    for (auto& worker : workers_) worker.join();
}

void WorkerPool::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void WorkerPool::work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
            // Empty after the wait means closing. Testing the queue and not the flag lets the jobs
            // still queued run first.
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Runs without the lock, so other workers can take jobs and new ones can be posted
        // meanwhile.
        job();
    }
}

}  // namespace corvent::helper
