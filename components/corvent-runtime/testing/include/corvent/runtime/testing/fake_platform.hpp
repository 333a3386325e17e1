#pragma once
// A scripted RuntimePlatform for engine tests: every call is logged, each
// operation answers from its own script (success by default), and a call can
// be held at a gate so a test can act while the engine is inside it.
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "corvent/runtime/connection_runtime.hpp"
#include "corvent/runtime/runtime_platform.hpp"
#include "corvent/runtime/testing/scripted_calls.hpp"

namespace corvent::runtime::testing {

class FakePlatform final : public RuntimePlatform {
public:
    using Void = std::expected<void, std::string>;
    using TunResult = std::expected<void, TunFailure>;
    using ProxyResult = std::expected<void, ProxyFailure>;
    using VerifyResult = std::expected<bool, ProxyFailure>;
    using RestoreResult = std::expected<ProxyRestoreOutcome, ProxyFailure>;

    Script<TunResult> tun_prepare_results{TunResult{}};
    Script<Void> start_core_results{Void{}};
    Script<TunResult> tun_preflight_results{TunResult{}};
    Script<ProxyResult> apply_results{ProxyResult{}};
    Script<bool> core_running_results{true};
    Script<bool> probe_results{true};
    Script<VerifyResult> verify_results{VerifyResult{true}};
    Script<RestoreResult> restore_results{RestoreResult{ProxyRestoreOutcome::Restored}};
    Script<TunResult> tun_verify_results{TunResult{}};
    Script<Void> stop_core_results{Void{}};
    Script<TunResult> tun_restore_results{TunResult{}};

    // Operation names as logged: "tun_prepare", "start_core", ...
    std::vector<std::string> calls() const { return log_.calls(); }
    void clear_calls() { log_.clear(); }
    std::vector<std::string> started_profiles() const {
        std::lock_guard lock(mutex_);
        return profiles_;
    }
    std::vector<winproxy::ProxyEndpoint> applied_endpoints() const {
        std::lock_guard lock(mutex_);
        return endpoints_;
    }

    // The next call of the operation waits at the returned gate.
    std::shared_ptr<Gate> hold(const std::string& operation) { return log_.hold(operation); }

    // Runs inside every call of the operation, before it answers.
    void on_call(const std::string& operation, std::function<void()> hook) {
        std::lock_guard lock(mutex_);
        hooks_[operation] = std::move(hook);
    }

    TunResult tun_prepare() override { return call("tun_prepare", tun_prepare_results); }
    Void start_core(const std::string& profile) override {
        {
            std::lock_guard lock(mutex_);
            profiles_.push_back(profile);
        }
        return call("start_core", start_core_results);
    }
    TunResult tun_preflight() override { return call("tun_preflight", tun_preflight_results); }
    ProxyResult apply_system_proxy(const winproxy::ProxyEndpoint& endpoint) override {
        {
            std::lock_guard lock(mutex_);
            endpoints_.push_back(endpoint);
        }
        return call("apply_system_proxy", apply_results);
    }
    bool core_running() override { return call("core_running", core_running_results); }
    bool probe_core() override { return call("probe_core", probe_results); }
    VerifyResult verify_system_proxy() override { return call("verify_system_proxy", verify_results); }
    RestoreResult restore_system_proxy() override { return call("restore_system_proxy", restore_results); }
    TunResult tun_verify() override { return call("tun_verify", tun_verify_results); }
    Void stop_core() override { return call("stop_core", stop_core_results); }
    TunResult tun_restore() override { return call("tun_restore", tun_restore_results); }

private:
    template <class Result>
    Result call(const std::string& operation, Script<Result>& script) {
        log_.enter(operation);
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex_);
            if (auto found = hooks_.find(operation); found != hooks_.end()) hook = found->second;
        }
        if (hook) hook();
        return script.next();
    }

    OperationLog log_;
    mutable std::mutex mutex_;
    std::vector<std::string> profiles_;
    std::vector<winproxy::ProxyEndpoint> endpoints_;
    std::map<std::string, std::function<void()>> hooks_;
};

// Every event a runtime publishes, in order. The log is shared with the
// watcher, so it may outlive the recorder.
class EventRecorder {
public:
    explicit EventRecorder(ConnectionRuntime& runtime) : log_(std::make_shared<Log>()) {
        runtime.watch([log = log_](const RuntimeEvent& event) {
            std::lock_guard lock(log->mutex);
            log->events.push_back(event);
        });
    }

    std::vector<RuntimeEvent> events() const {
        std::lock_guard lock(log_->mutex);
        return log_->events;
    }
    // "phase:message" per event, compact enough to compare as a sequence.
    std::vector<std::string> summary() const {
        std::vector<std::string> out;
        for (const auto& event : events()) {
            out.push_back(std::string(phase_word(event.phase.kind)) + ":" + event.message);
        }
        return out;
    }
    void clear() {
        std::lock_guard lock(log_->mutex);
        log_->events.clear();
    }

private:
    struct Log {
        std::mutex mutex;
        std::vector<RuntimeEvent> events;
    };
    std::shared_ptr<Log> log_;
};

}  // namespace corvent::runtime::testing
