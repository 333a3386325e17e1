#pragma once
// Background tasks owned by the connection state: each runs on its own
// thread, and when the owner goes every task is asked to stop and joined.
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace corvent::client_runtime {

class TaskSet {
public:
    TaskSet() = default;
    TaskSet(const TaskSet&) = delete;
    TaskSet& operator=(const TaskSet&) = delete;
    // Requests every task's stop and waits for all of them.
    ~TaskSet();

    // Starts `task` on a thread of its own. A task must end soon after its
    // stop is requested, and must not hold the owner of this set alive.
    // Once the set is closed, nothing more starts.
    void spawn(std::function<void(std::stop_token)> task);
    // Closes the set, requests every task's stop and waits for all of them
    // but the calling task itself.
    void stop_and_join();
    // Tasks not yet finished.
    std::size_t running() const;

private:
    struct Task;
    void drop_finished_locked();

    mutable std::mutex mutex_;
    bool closed_ = false;
    std::vector<std::shared_ptr<Task>> tasks_;
};

}  // namespace corvent::client_runtime
