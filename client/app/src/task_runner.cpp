// The shared worker pool: a worker per waiting task when all are busy, idle
// workers retiring after a while, each task run under the panic catch-all.
#include "corvent/client/app/task_runner.hpp"

#include <utility>

#include "corvent/client/app/panic.hpp"

namespace corvent::client::app {
namespace {

constexpr std::string_view kWorkerName = "task-runner";

std::string failure_text(const std::string& task, TaskFailed::Reason reason) {
    return reason == TaskFailed::Reason::Panicked ? "task \"" + task + "\" panicked"
                                                  : "task \"" + task + "\" was not run: the runner shut down";
}

}  // namespace

TaskFailed::TaskFailed(std::string task, Reason reason)
    : std::runtime_error(failure_text(task, reason)), task_(std::move(task)), reason_(reason) {}

struct TaskRunner::Worker {
    std::thread thread;
    bool retired = false;
};

TaskRunner::TaskRunner(TaskRunnerOptions options) : options_(options) {}

TaskRunner::~TaskRunner() { shutdown(); }

std::future<void> TaskRunner::spawn(std::string name, std::function<void()> work) {
    Task task{std::move(name), std::move(work), {}};
    auto future = task.done.get_future();
    std::list<std::thread> finished;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            task.done.set_exception(std::make_exception_ptr(TaskFailed(task.name, TaskFailed::Reason::NotRun)));
            return future;
        }
        reap_retired_locked(finished);
        queue_.push_back(std::move(task));
        // Every queued task needs a worker of its own that is free to take it.
        if (queue_.size() > idle_) {
            Worker& worker = workers_.emplace_back();
            worker.thread = std::thread([this, self = &worker] { work_loop(self); });
        } else {
            wake_.notify_one();
        }
    }
    for (auto& thread : finished) thread.join();
    return future;
}

void TaskRunner::reap_retired_locked(std::list<std::thread>& finished) {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (!it->retired) {
            ++it;
            continue;
        }
        finished.push_back(std::move(it->thread));
        it = workers_.erase(it);
    }
}

void TaskRunner::work_loop(Worker* self) {
    std::unique_lock lock(mutex_);
    for (;;) {
        set_current_thread_name(kWorkerName);
        while (queue_.empty() && !stopping_) {
            ++idle_;
            const bool woken = wake_.wait_for(lock, options_.idle_retire, [this] { return !queue_.empty() || stopping_; });
            --idle_;
            if (!woken) {
                self->retired = true;  // joined by the next spawn or the shutdown
                return;
            }
        }
        if (queue_.empty()) return;  // stopping with nothing left
        Task task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        set_current_thread_name(task.name);
        const ThreadEnd end = run_catching_panics(task.name, task.work);
        task.work = nullptr;  // what the task holds goes before its owner hears of it
        if (end == ThreadEnd::Completed) {
            task.done.set_value();
        } else {
            task.done.set_exception(std::make_exception_ptr(TaskFailed(task.name, TaskFailed::Reason::Panicked)));
        }
        lock.lock();
    }
}

void TaskRunner::shutdown() {
    std::list<std::thread> threads;
    std::deque<Task> unstarted;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        unstarted.swap(queue_);
        for (auto& worker : workers_) threads.push_back(std::move(worker.thread));
        workers_.clear();
        wake_.notify_all();
    }
    for (auto& task : unstarted) {
        task.done.set_exception(std::make_exception_ptr(TaskFailed(task.name, TaskFailed::Reason::NotRun)));
    }
    for (auto& thread : threads) {
        if (!thread.joinable()) continue;
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();  // called from a task: this worker ends when the task returns
        } else {
            thread.join();
        }
    }
}

std::size_t TaskRunner::workers() const {
    std::lock_guard lock(mutex_);
    std::size_t alive = 0;
    for (const auto& worker : workers_) alive += worker.retired ? 0 : 1;
    return alive;
}

std::size_t TaskRunner::idle_workers() const {
    std::lock_guard lock(mutex_);
    return idle_;
}

TaskRunner& shared_task_runner() {
    static TaskRunner* const runner = new TaskRunner();  // outlives every static that might spawn
    return *runner;
}

}  // namespace corvent::client::app
