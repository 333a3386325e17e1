#pragma once
// The client's shared pool of background workers: every task the shell starts
// off the main thread runs here, so a long task (a sign-in waiting 75 s) never
// holds up a short one (a 1 s poll).
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace corvent::client::app {

// What a task's future holds when the task did not complete: it panicked or let
// an exception escape (its crash record is written), or the runner was shut
// down before it started.
class TaskFailed : public std::runtime_error {
public:
    enum class Reason { Panicked, NotRun };
    TaskFailed(std::string task, Reason reason);
    const std::string& task() const noexcept { return task_; }
    Reason reason() const noexcept { return reason_; }

private:
    std::string task_;
    Reason reason_;
};

struct TaskRunnerOptions {
    // How long a worker with nothing to do waits for work before it ends.
    std::chrono::milliseconds idle_retire{std::chrono::seconds(30)};
};

// A pool that starts another worker whenever a task arrives and every worker is
// busy, and lets workers retire after `idle_retire` without work. Each worker
// carries the task's name as its thread name while the task runs.
class TaskRunner {
public:
    explicit TaskRunner(TaskRunnerOptions options = {});
    ~TaskRunner();  // shutdown()
    TaskRunner(const TaskRunner&) = delete;
    TaskRunner& operator=(const TaskRunner&) = delete;

    // Queues `work`. The future becomes ready when it has run: with nothing
    // when it completed, with TaskFailed when it panicked or threw (recorded
    // in "crash.log" like any panicking thread), or when the runner was shut
    // down before it started.
    std::future<void> spawn(std::string name, std::function<void()> work);

    // Refuses new tasks, fails the queued ones with NotRun, waits for the
    // running ones and joins every worker. Idempotent; must not be called from
    // one of the runner's own tasks.
    void shutdown();

    std::size_t workers() const;  // alive now, busy or idle
    std::size_t idle_workers() const;

private:
    struct Task {
        std::string name;
        std::function<void()> work;
        std::promise<void> done;
    };
    struct Worker;

    void work_loop(Worker* self);
    void reap_retired_locked(std::list<std::thread>& finished);

    TaskRunnerOptions options_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> queue_;
    std::list<Worker> workers_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

// The process's runner, made on first use; never destroyed while the process
// runs (the shell shuts it down on exit).
TaskRunner& shared_task_runner();

}  // namespace corvent::client::app
