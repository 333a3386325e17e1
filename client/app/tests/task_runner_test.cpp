/*
 * Checks a runner that executes named tasks on worker threads and reports each result through a
 * future. Workers are started when none is idle, reused while they wait, and retired after an idle
 * period. A task that panics or throws leaves a record in the crash log and fails its own future
 * without costing the worker. Shutdown waits for a running task, and a task spawned afterwards is
 * refused through its future.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <stdexcept>
#include <thread>

#include "corvent/client/app/identity.hpp"
#include "corvent/client/app/panic.hpp"
#include "corvent/client/app/task_runner.hpp"
#include "corvent/testing/scoped_environment.hpp"
#include "corvent/testing/temp_dir.hpp"

namespace corvent::client::app {
namespace task_runner_test {

using namespace std::chrono_literals;
using corvent::testing::read_text;
using corvent::testing::TempDir;

// Waits until `done` holds or 10 s have passed; the result says which.
template <typename Predicate>
bool eventually(Predicate done) {
    // A steady clock is used, so a change of the system time can neither shorten nor stretch the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A task that blocks until released, so a test can hold a worker busy.
struct Gate {
    std::promise<void> open;
    // Must stay declared after `open`, whose future it takes when the gate is built. The shared
    // future can be copied into several tasks, and one set_value releases them together.
    std::shared_future<void> opened = open.get_future().share();
};

TEST(TaskRunner, AShortTaskRunsWhileEveryWorkerIsBlocked) {
    TaskRunner runner;
    Gate sign_in, second_sign_in;
    auto long_one = runner.spawn("sign-in", [f = sign_in.opened] { f.wait(); });
    auto long_two = runner.spawn("sign-in-2", [f = second_sign_in.opened] { f.wait(); });
    std::atomic<bool> polled{false};
    auto poll = runner.spawn("poll", [&] { polled = true; });
    EXPECT_EQ(poll.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(polled);
    // The first task is still blocked at this point, so the short one cannot have waited for its
    // worker.
    EXPECT_EQ(long_one.wait_for(0s), std::future_status::timeout);
    // Both gates must be opened before the get() calls below, which would otherwise wait forever.
    sign_in.open.set_value();
    second_sign_in.open.set_value();
    long_one.get();
    long_two.get();
}

TEST(TaskRunner, TasksRunUnderTheirOwnNames) {
    TaskRunner runner;
    std::string seen;
    // Waiting on the future keeps `seen` alive while the task writes it and orders that write
    // before the read below.
    runner.spawn("bundle-sync", [&] { seen = current_thread_name(); }).get();
    EXPECT_EQ(seen, "bundle-sync");
}

class TaskRunnerFailureTest : public ::testing::Test {
protected:
    std::string crash_log() const { return read_text(dir_ / std::string(kAppIdentifier) / "crash.log"); }

    TempDir dir_;
    // Declared after the folder because it needs its path. It is also destroyed first, so the
    // variable stops pointing there before the folder goes.
    corvent::testing::ScopedEnvironment local_{"LOCALAPPDATA", dir_.path().string()};
};

// What a failing task leaves: its owner's future fails, and crash.log names the task's thread.
TEST_F(TaskRunnerFailureTest, AFailingTaskLeavesItsRecordAndFailsItsFuture) {
    struct Case {
        const char* name;
        std::function<void()> work;
        const char* recorded;
    };
    // A panic's text is recorded word for word, but for a thrown exception just the type is. Its
    // message may carry private data, and the check after the loop proves it stays out.
    const std::vector<Case> cases = {
        {"panicking-task", [] { panic("the watcher lost its window"); }, "the watcher lost its window"},
        {"throwing-task", [] { throw std::runtime_error("secret=1"); }, "uncaught exception of type"},
    };
    TaskRunner runner;
    for (const auto& c : cases) {
        auto future = runner.spawn(c.name, c.work);
        try {
            future.get();
            ADD_FAILURE() << c.name << ": the future reported success";
        } catch (const TaskFailed& failed) {
            EXPECT_EQ(failed.task(), c.name);
            EXPECT_EQ(failed.reason(), TaskFailed::Reason::Panicked) << c.name;
        }
        // The log is read right after the future failed, so the record must already be written by
        // then.
        const std::string log = crash_log();
        EXPECT_NE(log.find(std::string("thread=") + c.name + " panicked"), std::string::npos) << log;
        EXPECT_NE(log.find(c.recorded), std::string::npos) << log;
    }
    EXPECT_EQ(crash_log().find("secret=1"), std::string::npos);
    // The worker that ran them is still of use.
    bool ran = false;
    runner.spawn("after", [&] { ran = true; }).get();
    EXPECT_TRUE(ran);
}

TEST(TaskRunner, IdleWorkersRetireAndNewOnesComeWhenNeeded) {
    TaskRunner runner(TaskRunnerOptions{.idle_retire = 50ms});
    Gate gate;
    // Two tasks blocked on one gate cannot share a worker, which forces the count to 2.
    auto one = runner.spawn("one", [f = gate.opened] { f.wait(); });
    auto two = runner.spawn("two", [f = gate.opened] { f.wait(); });
    EXPECT_TRUE(eventually([&] { return runner.workers() == 2; })) << runner.workers();
    gate.open.set_value();
    one.get();
    two.get();
    // The idle limit of 50 ms lets the count fall to 0 well within the wait, and the next spawn
    // must then start a worker again.
    EXPECT_TRUE(eventually([&] { return runner.workers() == 0; })) << runner.workers();
    bool ran = false;
    runner.spawn("later", [&] { ran = true; }).get();
    EXPECT_TRUE(ran);
}

TEST(TaskRunner, AnIdleWorkerIsReusedRatherThanAnotherStarted) {
    TaskRunner runner;
    runner.spawn("first", [] {}).get();
    EXPECT_TRUE(eventually([&] { return runner.idle_workers() == 1; }));
    for (int i = 0; i < 5; ++i) {
        // The future can be ready before the worker has marked itself idle. Spawning in that gap
        // could start a second worker and break the count of 1, so each round waits first.
        ASSERT_TRUE(eventually([&] { return runner.idle_workers() == 1; }));
        runner.spawn("again", [] {}).get();
    }
    EXPECT_EQ(runner.workers(), 1u);
}

TEST(TaskRunner, ShutdownWaitsForRunningTasksAndRefusesNewOnes) {
    TaskRunner runner;
    std::latch started(1);
    std::atomic<bool> finished{false};
    auto running = runner.spawn("running", [&] {
        started.count_down();
        std::this_thread::sleep_for(100ms);
        finished = true;
    });
    // The task must be running before the shutdown begins; otherwise the test could not tell
    // waiting for a running task from handling a queued one.
    started.wait();
    runner.shutdown();
    EXPECT_TRUE(finished);
    running.get();
    // The refusal does not come from spawn itself: it returns a future as usual, and get() throws
    // with the reason NotRun.
    auto refused = runner.spawn("too-late", [] { ADD_FAILURE() << "ran after the shutdown"; });
    try {
        refused.get();
        ADD_FAILURE() << "a task after the shutdown reported success";
    } catch (const TaskFailed& failed) {
        EXPECT_EQ(failed.reason(), TaskFailed::Reason::NotRun);
    }
}

TEST(TaskRunner, TheSharedRunnerIsOneForTheProcess) {
    EXPECT_EQ(&shared_task_runner(), &shared_task_runner());
    std::thread::id where;
    shared_task_runner().spawn("shared", [&] { where = std::this_thread::get_id(); }).get();
    // The task ran on a worker and not on the calling thread.
    EXPECT_NE(where, std::this_thread::get_id());
}

}  // namespace task_runner_test
}  // namespace corvent::client::app
