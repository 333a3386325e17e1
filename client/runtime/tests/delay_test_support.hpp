#pragma once
// What the delay-test and probe-core tests share: an isolated state on a
// manual clock whose launcher records (and can hold) the cores it starts, a
// look at the probe core and at the stand-in's record of delay tests, and a
// scripted controller transport for answers the stand-in does not give.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../src/runtime_state_shared.hpp"
#include "corvent/client_runtime/delay_tests.hpp"
#include "corvent/client_runtime/probe_core.hpp"
#include "corvent/runtime/testing/manual_clock.hpp"
#include "node_controls_test_support.hpp"

namespace corvent::client_runtime {

// The system's launcher, recording the children it started; the next start
// can be held until the test lets it go.
class WatchedLauncher final : public process::ProcessLauncher {
public:
    std::expected<std::unique_ptr<process::ChildProcess>, OsError> start(
        const process::ProcessStart& request) override {
        {
            std::unique_lock lock(mutex_);
            if (hold_next_) {
                hold_next_ = false;
                held_ = true;
                changed_.notify_all();
                changed_.wait(lock, [&] { return !held_; });
            }
        }
        auto child = process::system_process_launcher().start(request);
        if (child) {
            std::lock_guard lock(mutex_);
            pids_.push_back((*child)->pid());
        }
        return child;
    }

    void hold_next_start() {
        std::lock_guard lock(mutex_);
        hold_next_ = true;
    }
    bool wait_until_held() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return held_; });
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            hold_next_ = false;
            held_ = false;
        }
        changed_.notify_all();
    }
    // The processes started so far, in order.
    std::vector<std::uint32_t> pids() const {
        std::lock_guard lock(mutex_);
        return pids_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool hold_next_ = false;
    bool held_ = false;
    std::vector<std::uint32_t> pids_;
};

// A core behind a transport that answers delay tests from a script: each
// reply in turn, the last one repeated. A held transport keeps every delay
// request until its stop is requested or the test releases it. Stands for a
// core whose answers the stand-in cannot give quickly (a controller time-out).
class ScriptedDelayTransport final : public mihomo::ControllerTransport {
public:
    using Reply = std::expected<mihomo::ControllerReply, mihomo::ControllerError>;

    explicit ScriptedDelayTransport(std::vector<Reply> replies, bool held = false)
        : replies_(std::move(replies)), held_(held) {}

    Reply request(const mihomo::ControllerRoute& route, std::stop_token stop) override {
        if (!std::holds_alternative<mihomo::routes::Delay>(route)) return mihomo::ControllerReply{200, "{}"};
        std::size_t index = 0;
        {
            std::lock_guard lock(mutex_);
            index = arrived_++;
        }
        // Polled: the stop may come from any thread at any time.
        while (is_held() && !stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (stop.stop_requested()) {
            std::lock_guard lock(mutex_);
            stopped_ = true;
            return std::unexpected(mihomo::ControllerError::unavailable());
        }
        return replies_.at(std::min(index, replies_.size() - 1));
    }

    std::size_t arrived() const {
        std::lock_guard lock(mutex_);
        return arrived_;
    }
    bool saw_stop() const {
        std::lock_guard lock(mutex_);
        return stopped_;
    }
    void release() {
        std::lock_guard lock(mutex_);
        held_ = false;
    }

private:
    bool is_held() const {
        std::lock_guard lock(mutex_);
        return held_;
    }

    const std::vector<Reply> replies_;
    mutable std::mutex mutex_;
    bool held_;
    std::size_t arrived_ = 0;
    bool stopped_ = false;
};

inline ScriptedDelayTransport::Reply delay_reply(std::uint32_t ms) {
    return mihomo::ControllerReply{200, "{\"delay\":" + std::to_string(ms) + "}"};
}
inline ScriptedDelayTransport::Reply status_reply(std::uint16_t status) {
    return mihomo::ControllerReply{status, "{\"message\":\"An error occurred in the delay test\"}"};
}

// The node and "timeout" of each delay test in a stand-in's request log.
struct LoggedDelayTest {
    std::string node;
    std::string timeout;
    friend bool operator==(const LoggedDelayTest&, const LoggedDelayTest&) = default;
    friend void PrintTo(const LoggedDelayTest& test, std::ostream* out) {
        *out << test.node << " (timeout " << test.timeout << ")";
    }
};

inline std::vector<LoggedDelayTest> delay_tests_in(const json::Json& log) {
    std::vector<LoggedDelayTest> tests;
    if (!log.is_array()) return tests;
    for (const auto& entry : log) {
        const auto& path = entry.at("path");
        if (path.size() != 3 || path[0] != "proxies" || path[2] != "delay") continue;
        LoggedDelayTest test{path[1].get<std::string>(), ""};
        for (const auto& pair : entry.at("query")) {
            if (pair[0] == "timeout") test.timeout = pair[1].get<std::string>();
        }
        tests.push_back(std::move(test));
    }
    return tests;
}

// An isolated state on a manual clock over the core fixture; the committed
// profile is the stand-in's unless a test fixture names another.
class DelayStateTest : public ::testing::Test {
protected:
    explicit DelayStateTest(std::string_view profile = kStandinProfile) : committed_profile_(profile) {}

    void SetUp() override {
        login.answer = std::optional<RuntimeProfile>(standin_profile(committed_profile_));
        RuntimeSeams machine = seams.seams();
        machine.clock = clock;
        machine.launcher = launcher;
        auto created = RuntimeAppState::create(core_fixture_dir(), dir / "runtime", true, std::move(machine));
        ASSERT_TRUE(created) << created.error();
        state.emplace(std::move(*created));
    }
    void TearDown() override {
        launcher->release();
        if (state) (void)state->disconnect();
        state.reset();
    }

    std::expected<mihomo::NodeDelay, std::string> test_delay(const std::string& node,
                                                             std::optional<std::uint32_t> timeout_ms = std::nullopt) {
        return runtime_test_delay(*state, login, DelayTestRequest{node, timeout_ms});
    }
    // Connected, and the connection's own background work (the settling of
    // its selection) finished, so that its requests do not mix with a test's.
    void connect() {
        auto connected = state->connect(ConnectRequest{}, standin_profile(committed_profile_));
        ASSERT_TRUE(connected) << connected.error().to_json().dump();
        ASSERT_TRUE(eventually([&] { return background_tasks_ended(*state); }))
            << "the connection's background work did not finish";
    }

    // The probe core's controller: its port and secret, none without one.
    std::optional<std::pair<std::uint16_t, std::string>> probe_controller() const {
        auto& slot = state->probe_core();
        std::lock_guard lock(slot.mutex);
        if (!slot.core) return std::nullopt;
        return std::pair(slot.core->process->controller_port(), slot.core->process->controller_secret());
    }
    // The delay tests the probe core answered so far.
    std::vector<LoggedDelayTest> probe_delay_tests() const {
        const auto probe = probe_controller();
        if (!probe) return {};
        return delay_tests_in(standin_call(probe->first, probe->second, mihomo::HttpMethod::Get, {"requests"}).body);
    }
    DelayBookkeeping bookkeeping() const { return state->shared()->delay_bookkeeping.get(); }

    corvent::testing::TempDir dir;
    TestSeams seams;
    std::shared_ptr<WatchedClock> clock = std::make_shared<WatchedClock>();
    std::shared_ptr<WatchedLauncher> launcher = std::make_shared<WatchedLauncher>();
    ScriptedProfileSource login;
    std::optional<RuntimeAppState> state;

private:
    std::string_view committed_profile_;
};

}  // namespace corvent::client_runtime
