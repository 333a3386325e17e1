// The watchdog's rules over a scripted connection on a fake clock: when a
// reconnect comes, the budget of three in ten minutes, the phases it keeps
// out of, and the rhythm of its ticks.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "corvent/runtime/testing/fake_clock.hpp"
#include "corvent/watchdog/watchdog.hpp"

namespace corvent::watchdog {
namespace watchdog_rules_test {

using runtime::ConnectionMode;
using runtime::testing::FakeClock;
using Kind = runtime::RuntimePhase::Kind;
using namespace std::chrono_literals;

// A connection in local-proxy mode whose health answers come from a list
// (healthy once it runs out); a reconnect brings it back connected.
class ScriptedConnection final : public WatchdogTarget {
public:
    // Starts with the wanted and the current mode equal, so a tick has nothing to do unless a test
    // changes `reading` or scripts a failed check.
    ScriptedConnection() {
        reading.phase = Kind::Connected;
        reading.current = ConnectionMode::LocalProxy;
        reading.desired = ConnectionMode::LocalProxy;
    }

    // Public so that tests can alter it between ticks; the ticks see it only through `read`.
    WatchdogReading reading;
    std::deque<bool> health;
    std::vector<std::string> calls;

    WatchdogReading read() override { return reading; }
    bool healthy() override {
        // Logged before the answer is chosen, so checks past the end of the script show up in
        // `calls` too.
        calls.push_back("check");
        if (health.empty()) return true;
        const bool answer = health.front();
        health.pop_front();
        return answer;
    }
    void give_up() override {
        calls.push_back("give up");
        // Forgetting the wanted mode is what makes later ticks see a connection nobody asked for.
        reading.desired.reset();
    }
    void reconnect(const WatchdogReading& seen) override {
        calls.push_back("reconnect");
        reading.phase = Kind::Connected;
        // The mode comes from the reading passed in, not from the member, so a test can tell that
        // the tick handed over what it had read.
        reading.current = seen.desired;
    }
    // The core died: the engine reports "failed".
    void lose() {
        reading.phase = Kind::Failed;
        reading.current.reset();
    }
    std::size_t reconnects() const { return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), "reconnect")); }
};

class WatchdogRulesTest : public ::testing::Test {
protected:
    // One tick, then the clock moves one period on.
    void tick() {
        // The tick gets the time as an argument and runs before the clock moves, so the first tick
        // of a test falls on the clock's starting instant and the next one 5 s later.
        watchdog_tick(state, connection, clock.now());
        clock.advance(5s);
    }

    FakeClock clock;
    WatchdogState state;
    ScriptedConnection connection;
};

TEST_F(WatchdogRulesTest, OnlyTheThirdConsecutiveFailedCheckReconnects) {
    struct Case {
        const char* name;
        std::deque<bool> health;
        std::vector<std::string> calls;
    };
    // The number of answers is also the number of ticks. In the first case three ticks give four
    // calls, because the reconnect comes in the same tick as the third failed check.
    const Case cases[] = {
        {"third failure", {false, false, false}, {"check", "check", "check", "reconnect"}},
        {"two failures", {false, false, true}, {"check", "check", "check"}},
        {"a good check resets", {false, false, true, false, false},
         {"check", "check", "check", "check", "check"}},
        {"reset then three", {false, true, false, false, false},
         {"check", "check", "check", "check", "check", "reconnect"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // State and connection start afresh for each case, or failures and restarts from the
        // previous one would count here; the clock simply runs on.
        state = {};
        connection = ScriptedConnection();
        connection.health = c.health;
        for (std::size_t i = 0; i < c.health.size(); ++i) tick();
        EXPECT_EQ(connection.calls, c.calls);
    }
}

TEST_F(WatchdogRulesTest, ALostOrWrongConnectionReconnectsAtTheNextTick) {
    struct Case {
        const char* name;
        Kind phase;
        std::optional<ConnectionMode> current;
    };
    const Case cases[] = {
        {"core died, tun wanted", Kind::Failed, std::nullopt},
        {"disconnected", Kind::Disconnected, std::nullopt},
        {"connected in another mode", Kind::Connected, ConnectionMode::SystemProxy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state = {};
        connection = ScriptedConnection();
        // Differs from the fixture's local-proxy mode, so the last case is connected and still
        // wrong.
        connection.reading.desired = ConnectionMode::Tun;
        connection.reading.phase = c.phase;
        connection.reading.current = c.current;
        tick();
        // One tick is enough and no "check" comes before it: a connection known to be lost or in
        // the wrong mode is not asked about its health.
        EXPECT_EQ(connection.calls, (std::vector<std::string>{"reconnect"}));
        EXPECT_EQ(connection.reading.current, ConnectionMode::Tun);
    }
}

TEST_F(WatchdogRulesTest, OperationsInProgressAndExitAreLeftAlone) {
    struct Case {
        const char* name;
        Kind phase;
        bool exiting;
    };
    const Case cases[] = {
        {"checking", Kind::Checking, false},         {"starting", Kind::Starting, false},
        {"stopping", Kind::Stopping, false},         {"recovery required", Kind::RecoveryRequired, false},
        {"exiting while failed", Kind::Failed, true}, {"exiting while connected", Kind::Connected, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state = {};
        connection = ScriptedConnection();
        connection.reading.phase = c.phase;
        connection.reading.current.reset();
        connection.reading.exiting = c.exiting;
        // Three failures would already bring a reconnect, so four ticks with failing answers prove
        // that these phases are skipped. The empty call list shows that health is not even asked.
        connection.health = {false, false, false, false};
        for (int i = 0; i < 4; ++i) tick();
        EXPECT_TRUE(connection.calls.empty());
    }
}

TEST_F(WatchdogRulesTest, FourLossesWithinTheWindowGiveThreeReconnectsThenGiveUp) {
    for (int loss = 0; loss < 4; ++loss) {
        connection.lose();
        tick();
        // With the 5 s from `tick`, the losses are seen at 0, 65, 130 and 195 s, all inside the
        // ten-minute window, so the fourth finds the budget of three spent.
        clock.advance(60s);
    }
    EXPECT_EQ(connection.calls, (std::vector<std::string>{"reconnect", "reconnect", "reconnect", "give up"}));
    EXPECT_FALSE(connection.reading.desired);
    // Nothing more: the wanted connection is forgotten and the state reset.
    connection.lose();
    // The connection is still reported as failed, but without a wanted mode these ticks clear the
    // state instead of reconnecting.
    for (int i = 0; i < 3; ++i) tick();
    EXPECT_EQ(connection.reconnects(), 3u);
    EXPECT_FALSE(state.suspended);
    EXPECT_TRUE(state.restarts.empty());
}

TEST_F(WatchdogRulesTest, AReconnectAfterTheOldestLeftTheWindowIsAllowed) {
    const auto first = clock.now();
    // Three reconnects at 0, 5 and 10 s use up the budget.
    for (int loss = 0; loss < 3; ++loss) {
        connection.lose();
        tick();
    }
    ASSERT_EQ(connection.reconnects(), 3u);
    // Moves to 601 s after the first reconnect. That one has left the window while the other two,
    // 596 and 591 s old, still count, so one place is free.
    clock.advance(first + 601s - clock.now());
    connection.lose();
    tick();
    EXPECT_EQ(connection.calls.back(), "reconnect");
    EXPECT_TRUE(connection.reading.desired);
}

TEST_F(WatchdogRulesTest, TheUserDisconnectingResetsCountsAndBudget) {
    for (int loss = 0; loss < 2; ++loss) {
        connection.lose();
        tick();
    }
    // Both reconnects left the connection up, so the next two ticks check health and fail twice,
    // one short of the third failure that would reconnect.
    connection.health = {false, false};
    tick();
    tick();
    // Makes sure there is something to reset before the user disconnects.
    ASSERT_EQ(state.restarts.size(), 2u);
    ASSERT_EQ(state.failures, 2u);
    connection.reading.desired.reset();
    connection.reading.phase = Kind::Disconnected;
    tick();
    EXPECT_EQ(state.failures, 0u);
    EXPECT_FALSE(state.suspended);
    EXPECT_TRUE(state.restarts.empty());
}

TEST(WatchdogRestartWindow, InstantsSixHundredSecondsOldOrMoreLeave) {
    const auto now = FakeClock::origin();
    // Covers both sides of the limit: 600 s old goes, 599 s stays. An instant later than `now`
    // stays as well.
    std::deque<TimePoint> restarts = {now - 601s, now - 600s, now - 599s, now - 1ms, now, now + 1s};
    prune_restarts(restarts, now);
    EXPECT_EQ(restarts, (std::deque<TimePoint>{now - 599s, now - 1ms, now, now + 1s}));
}

// A connection whose checks take as long as the test says.
class SlowConnection final : public WatchdogTarget {
public:
    explicit SlowConnection(FakeClock& clock) : clock_(clock) {}
    std::vector<std::chrono::seconds> check_lengths;
    std::vector<TimePoint> checked_at;

    WatchdogReading read() override {
        WatchdogReading reading;
        reading.phase = Kind::Connected;
        // Wanted and current mode agree in every reading, so each tick goes on to the health
        // check.
        reading.current = reading.desired = ConnectionMode::LocalProxy;
        return reading;
    }
    bool healthy() override {
        checked_at.push_back(clock_.now());
        // The instant was pushed just above, so check number n uses entry n - 1. Checks beyond the
        // list take no time.
        if (checked_at.size() <= check_lengths.size()) clock_.advance(check_lengths[checked_at.size() - 1]);
        return true;
    }
    void give_up() override {}
    void reconnect(const WatchdogReading&) override {}

private:
    FakeClock& clock_;
};

TEST(WatchdogTicks, FirstTickAtOnceAndMissedTicksSkipped) {
    FakeClock clock;
    SlowConnection connection(clock);
    // The second check takes 12 s: the ticks it overran are not made up.
    connection.check_lengths = {0s, 12s, 0s};
    std::stop_source stop;
    // The loop is ended from inside its own sleep: once four checks are recorded, the next sleep
    // requests the stop.
    clock.on_sleep([&] {
        if (connection.checked_at.size() >= 4) stop.request_stop();
    });
    run_watchdog(connection, clock, 5000ms, stop.get_token());
    const auto t0 = FakeClock::origin();
    // The second check runs from 5 to 17 s, so the ticks at 10 and 15 s are lost. The next comes
    // at 20 s, on the original 5 s grid, not at once at 17 s or a period later at 22 s.
    EXPECT_EQ(connection.checked_at, (std::vector<TimePoint>{t0, t0 + 5s, t0 + 20s, t0 + 25s}));
}

}  // namespace watchdog_rules_test
}  // namespace corvent::watchdog
