/*
 * Checks that cancelling a token reaches its descendants, that semaphore permits come back when
 * they are destroyed, and that a clock wait ends at its deadline or on a stop. The blocking cases
 * run the wait on a second thread and join it before reading what it wrote, so a wait that never
 * ends shows as a hang. They do not make sure the thread is already blocked: the stop or the
 * returned permit may come before or during the wait, and the result must be the same.
 */
#include "corvent/client_runtime/cancellation.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "corvent/runtime/testing/fake_clock.hpp"

namespace corvent::client_runtime {
namespace {

using runtime::testing::FakeClock;
using namespace std::chrono_literals;

TEST(CancellationToken, ParentsFireTheirDescendantsButNotTheOtherWayRound) {
    struct Case {
        const char* name;
        int fired;  // 0 root, 1 child, 2 grandchild, 3 sibling
        std::vector<bool> expected;  // root, child, grandchild, sibling
    };
    const std::vector<Case> cases = {
        {"root", 0, {true, true, true, true}},
        {"child", 1, {false, true, true, false}},
        {"grandchild", 2, {false, false, true, false}},
        {"sibling", 3, {false, false, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CancellationToken root;
        const CancellationToken child = root.child();
        const CancellationToken grandchild = child.child();
        const CancellationToken sibling = root.child();
        // The list holds copies, so the cancel below also relies on a copy firing the descendants
        // made from the original. Firing index 1 must give false, true, true, false.
        std::vector<CancellationToken> all = {root, child, grandchild, sibling};
        all[static_cast<std::size_t>(c.fired)].cancel();
        for (std::size_t i = 0; i < all.size(); ++i) {
            EXPECT_EQ(all[i].is_cancelled(), c.expected[i]) << "token " << i;
            // The flag and the std::stop_token are two views of one state and must agree.
            EXPECT_EQ(all[i].stop_token().stop_requested(), c.expected[i]) << "token " << i;
        }
    }
}

// The child is made after the cancel, so passing the signal on at cancel time alone would miss it.
TEST(CancellationToken, AChildOfAFiredTokenStartsFired) {
    CancellationToken root;
    root.cancel();
    EXPECT_TRUE(root.child().is_cancelled());
}

TEST(CancellationToken, CopiesShareOneFlagAndCompareEqual) {
    CancellationToken token;
    const CancellationToken copy = token;  // NOLINT(performance-unnecessary-copy-initialization)
    const CancellationToken child = token.child();
    EXPECT_TRUE(copy == token);
    // Equality means the same flag, not the same value: nothing is fired yet, and still the child
    // and a fresh token differ.
    EXPECT_FALSE(child == token);
    EXPECT_FALSE(CancellationToken() == token);
    CancellationToken(copy).cancel();
    EXPECT_TRUE(token.is_cancelled());
}

TEST(CancellationToken, AChildOutlivingItsParentStillWorks) {
    std::optional<CancellationToken> parent{std::in_place};
    CancellationToken child = parent->child();
    // Destroying the parent must neither fire the child nor leave it pointing at freed state.
    parent.reset();
    EXPECT_FALSE(child.is_cancelled());
    child.cancel();
    EXPECT_TRUE(child.is_cancelled());
}

TEST(CountingSemaphore, PermitsAreCountedAndGivenBackWhenTheyGo) {
    CountingSemaphore semaphore(2);
    // Never fired, so only the permit count decides the result.
    std::stop_source never;
    auto first = semaphore.acquire(never.get_token());
    ASSERT_TRUE(first);
    auto second = semaphore.try_acquire();
    ASSERT_TRUE(second);
    EXPECT_EQ(semaphore.available(), 0u);
    EXPECT_FALSE(semaphore.try_acquire());

    SemaphorePermit moved = std::move(*second);
    // `second` still contains the emptied permit, so this runs its destructor. `first` and `moved`
    // hold both permits, and the count stays 0.
    second.reset();  // a moved-from permit gives nothing back
    EXPECT_EQ(semaphore.available(), 0u);
    first.reset();
    EXPECT_EQ(semaphore.available(), 1u);
    // The count goes from 1 to 0 for the new permit, then back to 1 as the one in `moved` is
    // replaced.
    moved = std::move(*semaphore.try_acquire());  // assigning gives the old permit back
    EXPECT_EQ(semaphore.available(), 1u);
}

TEST(CountingSemaphore, APermitMayOutliveItsSemaphore) {
    std::optional<SemaphorePermit> permit;
    {
        CountingSemaphore semaphore(1);
        permit = semaphore.try_acquire();
        ASSERT_TRUE(permit);
    }
    // The permit gives itself back after the semaphore is gone, so the count it returns to cannot
    // live in the semaphore object alone.
    permit.reset();  // must not touch freed memory (the sanitizers watch this)
}

TEST(CountingSemaphore, AStopIsCheckedBeforeAFreePermit) {
    CountingSemaphore semaphore(1);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(semaphore.acquire(stop.get_token()));
    // The refused call must not have used up the permit.
    EXPECT_EQ(semaphore.available(), 1u);
}

TEST(CountingSemaphore, AStopEndsAWaitingAcquire) {
    CountingSemaphore semaphore(1);
    auto held = semaphore.try_acquire();
    std::stop_source stop;
    std::optional<SemaphorePermit> result;
    // `result` is empty from the start, so this flag is what shows that `acquire` came back.
    bool returned = false;
    std::jthread waiter([&] {
        result = semaphore.acquire(stop.get_token());
        returned = true;
    });
    stop.request_stop();
    waiter.join();
    EXPECT_TRUE(returned);
    EXPECT_FALSE(result);
    EXPECT_EQ(semaphore.available(), 0u);  // the held permit is still out
}

TEST(CountingSemaphore, AWaitingAcquireGetsThePermitGivenBack) {
    CountingSemaphore semaphore(1);
    auto held = semaphore.try_acquire();
    std::stop_source never;
    std::optional<SemaphorePermit> result;
    std::jthread waiter([&] { result = semaphore.acquire(never.get_token()); });
    held.reset();
    waiter.join();
    EXPECT_TRUE(result);
    // The permit went from `held` to `result`, so none is free.
    EXPECT_EQ(semaphore.available(), 0u);
}

TEST(ClockWaitUntil, OnATestClockTheDeadlineComesInOneSleep) {
    FakeClock clock;
    std::stop_source stop;
    const auto deadline = FakeClock::origin() + 20s;
    EXPECT_TRUE(clock.wait_until(deadline, stop.get_token()));
    EXPECT_EQ(clock.now(), deadline);
    // A single entry equal to the deadline: the wait slept straight to it, not in slices.
    EXPECT_EQ(clock.sleeps(), std::vector{deadline});
}

TEST(ClockWaitUntil, OnATestClockAStopBeforeOrDuringTheSleepWins) {
    FakeClock clock;
    std::stop_source before;
    before.request_stop();
    EXPECT_FALSE(clock.wait_until(FakeClock::origin() + 5s, before.get_token()));
    // No sleep may be recorded when the stop came first.
    EXPECT_TRUE(clock.sleeps().empty());

    std::stop_source during;
    // The hook fires the stop from inside the sleep, without a second thread.
    clock.on_sleep([&] { during.request_stop(); });
    EXPECT_FALSE(clock.wait_until(FakeClock::origin() + 5s, during.get_token()));
}

TEST(ClockWaitUntil, OnTheSteadyClockAStopWakesALongWait) {
    auto clock = runtime::steady_clock_source();
    std::stop_source stop;
    // Starts as true, so a false can only come from the wait.
    bool reached = true;
    // With an hour to go, the join below returns soon only if the stop wakes the sleeper.
    std::jthread waiter([&] { reached = clock->wait_until(clock->now() + 1h, stop.get_token()); });
    stop.request_stop();
    waiter.join();
    EXPECT_FALSE(reached);
    // A deadline already in the past counts as reached.
    EXPECT_TRUE(clock->wait_until(clock->now() - 1s, std::stop_source().get_token()));
}

}  // namespace
}  // namespace corvent::client_runtime
