/*
 * Tests how a stop request frees workers blocked on a pipe. A worker marks its blocking stretch
 * with begin and end on WorkerWaits, and after a request StopSignal keeps calling the cancel
 * function of the registered workers that are inside such a stretch, round after round, until
 * mark_done. Counters stand in for the real cancellation, so the tests see how often and for whom
 * it is called.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "corvent/helper/stop_signal.hpp"

namespace corvent::helper {
namespace {

using namespace std::chrono_literals;

// Waits up to a generous real-time bound for `condition`.
template <class Condition>
bool eventually(Condition condition) {
    const auto limit = std::chrono::steady_clock::now() + 60s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(WorkerWaits, AreCancelledOnlyWhileTheWorkerWaitsOnThePipe) {
    std::atomic<int> cancels{0};
    StopSignal stop;
    WorkerWaits waits([&] { ++cancels; });

    waits.cancel_if_waiting();
    EXPECT_EQ(cancels, 0) << "not yet waiting";
    ASSERT_TRUE(waits.begin(stop));
    waits.cancel_if_waiting();
    EXPECT_EQ(cancels, 1) << "waiting";
    waits.end();
    waits.cancel_if_waiting();
    EXPECT_EQ(cancels, 1) << "back in its own work, e.g. a back-end call";
}

// begin returns false after a request, so a worker that arrives late does not start a wait.
TEST(WorkerWaits, AreNotEnteredOnceTheStopIsRequested) {
    StopSignal stop;
    WorkerWaits waits([] {});
    stop.request();
    EXPECT_FALSE(waits.begin(stop));
}

TEST(StopSignal, CancelsWaitingWorkersUntilDoneHoweverLongThatTakes) {
    // Rounds of 1 ms: the canceller goes on far beyond the 150 rounds (3 s at
    // 20 ms) after which a capped canceller would leave a late waiter blocked.
    std::atomic<int> cancels{0};
    // Held by pointer so that the test can destroy it early and then read the counter with no
    // canceller thread left.
    auto stop = std::make_unique<StopSignal>(1ms);
    auto waits = std::make_shared<WorkerWaits>([&] { ++cancels; });
    stop->add_worker(waits);
    ASSERT_TRUE(waits->begin(*stop));
    stop->request();
    EXPECT_TRUE(eventually([&] { return cancels.load() > 400; }));
    stop->mark_done();
    stop.reset();  // joins the canceller
    const int after_done = cancels.load();
    // Time enough for about twenty more rounds of 1 ms, had the canceller still been running.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(cancels.load(), after_done);
}

TEST(StopSignal, LeavesWorkersOutsideTheirWaitsAlone) {
    std::atomic<int> busy_cancels{0};
    std::atomic<int> waiting_cancels{0};
    StopSignal stop(1ms);
    auto busy = std::make_shared<WorkerWaits>([&] { ++busy_cancels; });
    auto waiting = std::make_shared<WorkerWaits>([&] { ++waiting_cancels; });
    stop.add_worker(busy);
    stop.add_worker(waiting);
    ASSERT_TRUE(waiting->begin(stop));
    stop.request();
    // Twenty cancels of the waiting worker prove that many rounds have passed, which gives the
    // zero for the busy one its meaning.
    EXPECT_TRUE(eventually([&] { return waiting_cancels.load() > 20; }));
    EXPECT_EQ(busy_cancels.load(), 0);
    stop.mark_done();
}

// Repeated and overlapping requests count as one, and both the signal and its token must report
// it.
TEST(StopSignal, RequestIsSafeFromManyThreadsAtOnce) {
    StopSignal stop;
    std::vector<std::thread> requesters;
    for (int i = 0; i < 8; ++i) requesters.emplace_back([&] { stop.request(); });
    for (auto& t : requesters) t.join();
    EXPECT_TRUE(stop.stop_requested());
    EXPECT_TRUE(stop.token().stop_requested());
}

}  // namespace
}  // namespace corvent::helper
