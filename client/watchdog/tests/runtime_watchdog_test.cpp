// The watchdog over a real connection state running the stand-in core: a
// reconnect brings a dead core back in the wanted mode, and a user's
// disconnect or connect between the reading and the reconnect wins.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

#include "corvent/watchdog/watchdog.hpp"
#include "runtime_test_support.hpp"

namespace corvent::watchdog {
namespace runtime_watchdog_test {

using client_runtime::ConnectRequest;
using client_runtime::IsolatedStateTest;
using client_runtime::RuntimeProfile;
using client_runtime::ScriptedProfileSource;
using Kind = runtime::RuntimePhase::Kind;

// Polls `done` every 20 ms and gives up after a minute. The condition is tested before the
// deadline, so one that already holds returns without sleeping; the deadline is looked at only
// between calls.
bool within_a_minute(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Ends a process the way a crash would.
void kill_process(std::uint64_t pid) {
#ifdef _WIN32
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    // A process that is already gone cannot be opened, and there is then nothing left to end.
    if (process == nullptr) return;
    TerminateProcess(process, 9);
    CloseHandle(process);
#else
    ::kill(static_cast<pid_t>(pid), SIGKILL);
#endif
}

std::uint64_t core_pid(const client_runtime::RuntimeAppState& state) {
    return json::as_u64(client_runtime::standin_state(state)["pid"]).value_or(0);
}

class RuntimeWatchdogTest : public IsolatedStateTest {
protected:
    void SetUp() override {
        // The base set-up comes first because the target below is built from the inherited
        // `state`.
        IsolatedStateTest::SetUp();
        profiles->answer = std::optional<RuntimeProfile>(client_runtime::standin_profile());
        target = runtime_watchdog_target(*state, profiles);
        // Each test starts from a live connection; a fatal failure here keeps the test body from
        // running.
        ASSERT_TRUE(state->connect(ConnectRequest{runtime::ConnectionMode::LocalProxy, std::nullopt},
                                   client_runtime::standin_profile()));
    }
    Kind phase() const { return state->engine().snapshot().phase.kind; }

    // Shared with the target, so a test can change `answer` after the target was built.
    std::shared_ptr<ScriptedProfileSource> profiles = std::make_shared<ScriptedProfileSource>();
    std::unique_ptr<WatchdogTarget> target;
};

TEST_F(RuntimeWatchdogTest, AReconnectRevivesADeadCoreInTheWantedMode) {
    ASSERT_TRUE(target->healthy());
    const auto before = core_pid(*state);
    // Must stop the test on 0: on POSIX, a kill aimed at pid 0 would hit the test's own process
    // group.
    ASSERT_NE(before, 0u);
    kill_process(before);
    // The death is noticed with a delay, so the test waits for it instead of checking once.
    ASSERT_TRUE(within_a_minute([&] { return !target->healthy(); }));
    (void)state->snapshot();
    const WatchdogReading reading = target->read();
    EXPECT_EQ(reading.desired, runtime::ConnectionMode::LocalProxy);
    EXPECT_FALSE(reading.current);
    target->reconnect(reading);
    EXPECT_EQ(phase(), Kind::Connected);
    EXPECT_TRUE(target->healthy());
    // A different id shows that a new process was started, not that the old one survived.
    EXPECT_NE(core_pid(*state), before);
}

TEST_F(RuntimeWatchdogTest, TheUsersActionBetweenReadingAndReconnectWins) {
    struct Case {
        const char* name;
        std::function<void(client_runtime::RuntimeAppState&)> user;
        Kind phase;
        bool same_core;
    };
    const Case cases[] = {
        {"disconnect", [](auto& s) { (void)s.disconnect(); }, Kind::Disconnected, false},
        {"connect again",
         [](auto& s) {
             (void)s.connect(ConnectRequest{runtime::ConnectionMode::LocalProxy, std::nullopt},
                             client_runtime::standin_profile());
         },
         Kind::Connected, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one connection, and the disconnect case leaves it down for the next one.
        if (phase() != Kind::Connected) {
            ASSERT_TRUE(state->connect(ConnectRequest{runtime::ConnectionMode::LocalProxy, std::nullopt},
                                       client_runtime::standin_profile()));
        }
        // The tick saw an unhealthy connection and decided to reconnect.
        const WatchdogReading reading = target->read();
        // From here on `reading` is out of date, which `reconnect` has to notice.
        c.user(*state);
        // Taken after the user's action, so the comparison below concerns only what `reconnect`
        // does to the core. After a disconnect there is no core to ask.
        const auto pid = phase() == Kind::Connected ? core_pid(*state) : 0;
        target->reconnect(reading);
        EXPECT_EQ(phase(), c.phase);
        if (c.same_core) {
            EXPECT_EQ(core_pid(*state), pid);
        }
        if (c.phase == Kind::Disconnected) {
            EXPECT_FALSE(state->desired_mode());
        }
    }
}

TEST_F(RuntimeWatchdogTest, ExitOrAMissingProfileStartsNothing) {
    (void)state->disconnect();
    // The wanted mode is set by hand after the disconnect, so that the missing profile is what
    // holds the reconnect back.
    state->set_desired_mode(runtime::ConnectionMode::LocalProxy);
    profiles->answer = std::optional<RuntimeProfile>{};
    target->reconnect(target->read());
    EXPECT_EQ(phase(), Kind::Disconnected);
    // With the profile available again, the exit flag is the remaining reason to start nothing.
    profiles->answer = std::optional<RuntimeProfile>(client_runtime::standin_profile());
    state->set_exit_authorised();
    const WatchdogReading reading = target->read();
    EXPECT_TRUE(reading.exiting);
    target->reconnect(reading);
    EXPECT_EQ(phase(), Kind::Disconnected);
}

}  // namespace runtime_watchdog_test
}  // namespace corvent::watchdog
