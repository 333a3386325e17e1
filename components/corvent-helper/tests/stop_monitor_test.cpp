/*
 * Tests when an idle or updated server is told to stop. The decision function idle_stop_due is
 * checked alone with made-up snapshots, then the monitor loop runs on a real thread over a stepped
 * clock. MonitorRun ties the two threads together: it waits until the monitor has begun a wait,
 * moves the clock to that wait's deadline, and repeats until a stop is requested. The results are
 * therefore exact clock times, and real time serves only as a bound against hanging.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "corvent/helper/stop_monitor.hpp"
#include "corvent/helper/testing/stepped_clock.hpp"

namespace corvent::helper {
namespace {

using namespace std::chrono_literals;
using testing::SteppedClock;

const IdleLimits kLimits{60'000ms, 15'000ms};

struct DueCase {
    const char* name;
    std::uint32_t sessions;
    bool tun_at_last_end;
    std::chrono::milliseconds since_activity;
    bool due;
};

// The limits are inclusive: 59'999 ms is too early and 60'000 ms is due. The shorter limit applies
// when the last session ended with TUN running, and one open session is enough to block the stop
// however old the activity is.
TEST(IdleStopDue, PicksTheLimitByTheLastSessionsTunStateAndNeverStopsWithSessions) {
    const std::vector<DueCase> cases = {
        {"idle just under a minute", 0, false, 59'999ms, false},
        {"idle a minute", 0, false, 60'000ms, true},
        {"TUN left running, just under 15 s", 0, true, 14'999ms, false},
        {"TUN left running, 15 s", 0, true, 15'000ms, true},
        {"a session open for an hour", 1, false, 3'600'000ms, false},
        {"sessions open after a TUN session", 3, true, 3'600'000ms, false},
    };
    // Far enough from the clock's zero point that going back an hour still gives a positive time.
    const auto now = std::chrono::steady_clock::time_point{} + 1000h;
    for (const DueCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ServerActivity::Snapshot activity{now - c.since_activity, c.sessions, c.tun_at_last_end};
        EXPECT_EQ(idle_stop_due(activity, kLimits, now), c.due);
    }
}

// The monitor on its own thread over a clock the test moves from one of its
// waits to the next.
class MonitorRun {
public:
    MonitorRun(const StopMonitorSettings& settings, std::atomic<bool>& updated)
        : activity_(clock_), settings_(settings), updated_(updated) {}
    // The request must come before the join, since the clock no longer moves and the monitor would
    // otherwise stay in its wait. A run that was never started has no thread to join.
    ~MonitorRun() {
        stop_.request();
        if (thread_.joinable()) thread_.join();
    }

    ServerActivity& activity() { return activity_; }
    StopSignal& stop() { return stop_; }
    SteppedClock& clock() { return clock_; }

    void start() {
        thread_ = std::thread([this] {
            run_stop_monitor(stop_, activity_, settings_, clock_, updated_);
            ended_ = true;
        });
    }

    // Moves the clock to the end of each wait of the monitor, until it has
    // requested the stop or `horizon` has passed on the clock; the clock's
    // time when the stop was requested, or nullopt.
    std::optional<std::chrono::milliseconds> run_until_stop(std::chrono::milliseconds horizon) {
        std::size_t seen = 0;
        while (clock_.elapsed() <= horizon) {
            if (!progress_after(seen)) return std::nullopt;
            if (stop_.stop_requested()) break;
            // The count is read before the clock moves. Read afterwards, it could already include
            // the monitor's next wait, and progress_after would then look for one that never
            // begins.
            seen = clock_.waits_begun();
            clock_.advance_to_pending_deadline();
        }
        if (!stop_.stop_requested()) return std::nullopt;
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.elapsed());
    }

    // The monitor's thread has returned (within a generous real-time bound).
    bool ended() {
        const auto limit = std::chrono::steady_clock::now() + 60s;
        while (!ended_ && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(1ms);
        return ended_;
    }

private:
    // The monitor has begun a wait after the first `seen`, or requested the stop.
    bool progress_after(std::size_t seen) {
        // Real time, not the stepped clock: this bounds how long the test waits for the other
        // thread to be scheduled.
        const auto limit = std::chrono::steady_clock::now() + 60s;
        while (!stop_.stop_requested() && clock_.waits_begun() <= seen) {
            if (std::chrono::steady_clock::now() > limit) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    // Declared before activity_, which is constructed from it; members are initialised in
    // declaration order.
    SteppedClock clock_;
    ServerActivity activity_;
    StopSignal stop_;
    StopMonitorSettings settings_;
    // Belongs to the caller and must outlive the run, as the monitor's thread reads it until the
    // join.
    std::atomic<bool>& updated_;
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

struct MonitorCase {
    const char* name;
    StopMonitorSettings settings;
    void (*setup)(ServerActivity&, SteppedClock&);
    bool updated;
    std::optional<std::chrono::milliseconds> stops_at;  // on the clock; nullopt: not within the horizon
};

// Times count from the clock's start, setup included: a session that ends at 100 ms with a 600 ms
// limit stops at 700 ms. The 20 ms limit shows that a wait is cut short when the limit comes
// before the next 50 ms look. The updated server stops at 250 ms, 50 + 200, although a session is
// open.
TEST(StopMonitor, StopsAnIdleOrUpdatedServerAtItsLimit) {
    const StopMonitorSettings usual{{600ms, 300ms}, 50ms, 200ms};
    const StopMonitorSettings short_after_tun{{600ms, 20ms}, 50ms, 200ms};
    const std::vector<MonitorCase> cases = {
        {"no client since the start", usual, [](ServerActivity&, SteppedClock&) {}, false, 600ms},
        {"a session ended later", usual,
         [](ServerActivity& a, SteppedClock& c) {
             a.session_started();
             c.advance(100ms);
             a.session_ended(false);
         },
         false, 700ms},
        {"the last session left TUN running", usual,
         [](ServerActivity& a, SteppedClock&) {
             a.session_started();
             a.session_ended(true);
         },
         false, 300ms},
        {"a limit after TUN shorter than a look", short_after_tun,
         [](ServerActivity& a, SteppedClock&) {
             a.session_started();
             a.session_ended(true);
         },
         false, 20ms},
        {"a session stays open", usual, [](ServerActivity& a, SteppedClock&) { a.session_started(); }, false,
         std::nullopt},
        {"self-updated with a session open", usual, [](ServerActivity& a, SteppedClock&) { a.session_started(); },
         true, 250ms},
    };
    for (const MonitorCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> updated{c.updated};
        MonitorRun run(c.settings, updated);
        // Done before start, so the monitor's first look already sees these sessions and any clock
        // time the setup used up.
        c.setup(run.activity(), run.clock());
        run.start();
        EXPECT_EQ(run.run_until_stop(3000ms), c.stops_at);
    }
}

TEST(StopMonitor, EndsAtOnceWhenTheStopComesFromElsewhere) {
    std::atomic<bool> updated{false};
    MonitorRun run({{600ms, 300ms}, 50ms, 200ms}, updated);
    run.start();
    // Makes sure the monitor is inside a wait, so that the request has to interrupt it.
    ASSERT_TRUE(run.clock().wait_for_waits(1));
    run.stop().request();
    // The clock never moves: the monitor's wait ends with the request.
    EXPECT_TRUE(run.ended());
}

}  // namespace
}  // namespace corvent::helper
