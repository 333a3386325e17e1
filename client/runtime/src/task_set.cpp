#include "corvent/client_runtime/task_set.hpp"

#include <atomic>

namespace corvent::client_runtime {

struct TaskSet::Task {
    // Shared with the task's thread rather than the whole entry: a thread
    // holding the entry could end up destroying its own std::jthread (a join
    // of itself) when the set dropped the entry as finished meanwhile.
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
    std::jthread thread;
};

TaskSet::~TaskSet() { stop_and_join(); }

void TaskSet::stop_and_join() {
    std::vector<std::shared_ptr<Task>> tasks;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        tasks.swap(tasks_);
    }
    for (auto& task : tasks) task->thread.request_stop();
    // A task that drops the last owner itself cannot join its own thread.
    for (auto& task : tasks) {
        if (task->thread.get_id() == std::this_thread::get_id()) {
            task->thread.detach();
        } else if (task->thread.joinable()) {
            task->thread.join();
        }
    }
}

void TaskSet::spawn(std::function<void(std::stop_token)> task) {
    auto entry = std::make_shared<Task>();
    std::lock_guard lock(mutex_);
    if (closed_) return;
    drop_finished_locked();
    entry->thread = std::jthread([done = entry->done, body = std::move(task)](std::stop_token stop) {
        body(stop);
        *done = true;
    });
    tasks_.push_back(std::move(entry));
}

std::size_t TaskSet::running() const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& task : tasks_) count += task->done->load() ? 0 : 1;
    return count;
}

void TaskSet::drop_finished_locked() {
    std::erase_if(tasks_, [](const std::shared_ptr<Task>& task) { return task->done->load(); });
}

}  // namespace corvent::client_runtime
