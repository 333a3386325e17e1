#pragma once
// A fixed set of worker threads that run submitted jobs in order of arrival.
// The controller requests of every handle share one, so at most that many
// requests reach the core at once.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace corvent::helper {

class WorkerPool {
public:
    explicit WorkerPool(std::size_t workers);
    // Lets the queued jobs finish, then joins the workers. Must not be the
    // last owner's release from inside a job.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs `job` on a worker and waits for its result on the calling thread.
    template <class Job>
    std::invoke_result_t<Job> run(Job job) {
        auto task = std::make_shared<std::packaged_task<std::invoke_result_t<Job>()>>(std::move(job));
        auto result = task->get_future();
        post([task] { (*task)(); });
        return result.get();
    }

private:
    void post(std::function<void()> job);
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool closing_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace corvent::helper
