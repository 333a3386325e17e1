/*
 * Lets process-handling code run without a real process. A start is recorded, on_start answers
 * with a FakeChildState or an error, and that state is then shared by the launcher's children list
 * and the FakeChild given to the caller. Through the shared state a test can change the outcome of
 * later calls and still read the counters after the FakeChild is gone.
 */
#pragma once
// An in-memory process launcher: records every start and hands out children
// whose state the test scripts and inspects.
#include <functional>
#include <memory>
#include <vector>

#include "corvent/mihomo/process_launcher.hpp"

namespace corvent::mihomo::testing {

struct FakeChildState {
    std::uint32_t pid = 0;
    ExitStatus exit;
    bool status_fails = false;
    bool terminate_fails = false;
    // When false, a terminate call succeeds but the child goes on running.
    bool exit_on_terminate = true;
    std::vector<std::uint32_t> terminations;
    int waits = 0;
    bool dropped = false;
};

class FakeChild final : public ChildProcess {
public:
    explicit FakeChild(std::shared_ptr<FakeChildState> state) : state_(std::move(state)) {}
    // Marks the moment the owner let go of the child; the state itself outlives it.
    ~FakeChild() override { state_->dropped = true; }

    std::uint32_t pid() const override { return state_->pid; }
    std::expected<ExitStatus, OsError> status() override {
        if (state_->status_fails) return std::unexpected(OsError{6, "The handle is invalid."});
        return state_->exit;
    }
    std::expected<void, OsError> terminate(std::uint32_t exit_code) override {
        // Recorded before the failure check, so refused attempts count too.
        state_->terminations.push_back(exit_code);
        if (state_->terminate_fails) return std::unexpected(OsError{5, "Access is denied."});
        if (state_->exit_on_terminate) state_->exit = {true, static_cast<std::int32_t>(exit_code)};
        return {};
    }
    std::expected<void, OsError> wait() override {
        // Returns at once, even for a child that has not ended.
        ++state_->waits;
        return {};
    }

private:
    std::shared_ptr<FakeChildState> state_;
};

class FakeLauncher final : public ProcessLauncher {
public:
    // Decides what a start gives: a fresh child state (the default: a child
    // that runs until terminated) or an error.
    std::function<std::expected<std::shared_ptr<FakeChildState>, OsError>(const ProcessStart&)> on_start =
        [](const ProcessStart&) { return std::make_shared<FakeChildState>(); };

    std::expected<std::unique_ptr<ChildProcess>, OsError> start(const ProcessStart& request) override {
        // Recorded before on_start runs, so starts also lists the failed ones, while children
        // holds just those that succeeded.
        starts.push_back(request);
        auto state = on_start(request);
        if (!state) return std::unexpected(state.error());
        (*state)->pid = next_pid_++;
        children.push_back(*state);
        return std::make_unique<FakeChild>(*state);
    }

    std::vector<ProcessStart> starts;
    std::vector<std::shared_ptr<FakeChildState>> children;

private:
    std::uint32_t next_pid_ = 4100;
};

}  // namespace corvent::mihomo::testing
