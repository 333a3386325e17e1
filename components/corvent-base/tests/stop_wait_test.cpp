// Cancellation throughout the tree rests on std::stop_token waking a waiter:
// a condition wait tied to a token, and a stop callback whose removal waits
// for the callback running on the stopping thread. A lost wake-up in either
// leaves a cancelled operation asleep for good (the test then hangs until
// its time limit), so the race is run many times.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

namespace corvent {
namespace {

constexpr int kRounds = 2000;

TEST(StopTokenWaits, AConditionWaitTiedToATokenAlwaysWakesWhenItFires) {
    for (int round = 0; round < kRounds; ++round) {
        std::mutex mutex;
        std::condition_variable_any changed;
        std::stop_source stop;
        bool woken_by_stop = false;
        std::thread waiter([&] {
            std::unique_lock lock(mutex);
            woken_by_stop = !changed.wait(lock, stop.get_token(), [] { return false; });
        });
        if (round % 2 == 0) std::this_thread::yield();
        stop.request_stop();
        waiter.join();
        ASSERT_TRUE(woken_by_stop) << "round " << round;
    }
}

TEST(StopTokenWaits, RemovingACallbackWhileItRunsWaitsForItAndGoesOn) {
    for (int round = 0; round < kRounds; ++round) {
        std::mutex mutex;
        std::condition_variable changed;
        std::stop_source stop;
        bool stopped = false;
        std::thread waiter([&] {
            const std::stop_token token = stop.get_token();
            const std::stop_callback wake(token, [&] {
                std::lock_guard lock(mutex);
                changed.notify_all();
            });
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return token.stop_requested(); });
            stopped = true;
        });
        if (round % 2 == 0) std::this_thread::yield();
        stop.request_stop();
        waiter.join();
        ASSERT_TRUE(stopped) << "round " << round;
    }
}

}  // namespace
}  // namespace corvent
