// The idle-read limit: when it runs out and how long the transfer loop may wait, on given times.
#include <gtest/gtest.h>

#include "idle_deadline.hpp"

namespace corvent::http::detail {
namespace {

using std::chrono::milliseconds;
// Every time is passed in as an argument, so the tests use a fixed starting point and never sleep.
const IdleDeadline::TimePoint t0{std::chrono::seconds(100)};
// The longest wait the caller accepts. wait() returns this or the time left, whichever is shorter.
constexpr milliseconds kCap{1000};

TEST(IdleDeadline, WithoutALimitNeverRunsOut) {
    IdleDeadline idle(std::nullopt);
    idle.activity(t0);
    EXPECT_FALSE(idle.expired(t0 + std::chrono::hours(1)));
    EXPECT_EQ(idle.wait(t0 + std::chrono::hours(1), kCap), kCap);
}

TEST(IdleDeadline, CountsOnlyOnceTheRequestStarted) {
    // activity() is never called here, so even an hour later the 300 ms limit has not begun to
    // count.
    const IdleDeadline idle(milliseconds(300));
    EXPECT_FALSE(idle.expired(t0 + std::chrono::hours(1)));
    EXPECT_EQ(idle.wait(t0, kCap), kCap);
}

TEST(IdleDeadline, RunsOutAtTheLimitAfterTheLatestActivity) {
    struct Case {
        milliseconds last_activity;  // after t0
        milliseconds now;            // after t0
        bool expired;
        milliseconds wait;
    };
    // The limit is 300 ms after the latest activity. Activity at 250 moves the end to 550: at 500
    // there are 50 ms left, and at exactly 550 it has run out. Past the end the wait stays at 0
    // and never goes negative.
    const std::vector<Case> cases = {
        {milliseconds(0), milliseconds(0), false, milliseconds(300)},
        {milliseconds(0), milliseconds(299), false, milliseconds(1)},
        {milliseconds(0), milliseconds(300), true, milliseconds(0)},
        {milliseconds(0), milliseconds(5000), true, milliseconds(0)},
        {milliseconds(250), milliseconds(500), false, milliseconds(50)},
        {milliseconds(250), milliseconds(550), true, milliseconds(0)},
    };
    for (const auto& c : cases) {
        IdleDeadline idle(milliseconds(300));
        idle.activity(t0);
        idle.activity(t0 + c.last_activity);
        EXPECT_EQ(idle.expired(t0 + c.now), c.expired) << c.last_activity.count() << " " << c.now.count();
        EXPECT_EQ(idle.wait(t0 + c.now, kCap), c.wait) << c.last_activity.count() << " " << c.now.count();
    }
    // With 5000 ms left the cap decides, so the wait is 1000 ms.
    IdleDeadline long_limit(milliseconds(5000));
    long_limit.activity(t0);
    EXPECT_EQ(long_limit.wait(t0, kCap), kCap);
}

}  // namespace
}  // namespace corvent::http::detail
