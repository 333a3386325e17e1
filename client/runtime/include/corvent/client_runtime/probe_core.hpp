#pragma once
// The private core that measures delays while no connection runs: started
// from the committed profile's proxies on two ports the system assigned,
// shared by concurrent offline tests, stopped 91 s after its last use, by a
// changed profile or by connect.
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "corvent/mihomo/controller.hpp"
#include "corvent/mihomo/core_process.hpp"
#include "corvent/runtime/monotonic_clock.hpp"

namespace corvent::client_runtime {

class RuntimeAppState;
class WeakRuntimeAppState;

// A fingerprint of a profile text, only compared in memory: SipHash-1-3 with
// both keys 0 over the text's byte length (8 bytes, little-endian) followed
// by the text.
std::uint64_t profile_fingerprint(std::string_view text);

inline constexpr std::chrono::seconds kProbeIdleCheck{91};
inline constexpr std::chrono::seconds kProbeIdleLimit{90};
inline constexpr std::chrono::seconds kProbeReadiness{10};

struct ProbeCore {
    std::unique_ptr<mihomo::CoreProcess> process;
    mihomo::Controller controller;
    std::uint64_t fingerprint = 0;
    runtime::MonotonicClock::time_point last_used{};

    // A controller of a running probe core of exactly this profile text:
    // the one that runs, or a new one in place of a stale or dead one.
    static std::expected<mihomo::Controller, std::string> ensure(const RuntimeAppState& state,
                                                                 const std::string& profile_text);
    // Marks the probe core used now and replaces the idle-stop task.
    static void touch(const RuntimeAppState& state);
    // Stops the probe core at once (waiting for an ensure in progress).
    static void stop(const RuntimeAppState& state);
};

// The slot behind its lock, held across the whole of an ensure, and the
// handle of the one idle-stop task.
struct ProbeCoreSlot {
    ProbeCoreSlot() = default;
    ProbeCoreSlot(const ProbeCoreSlot&) = delete;
    ProbeCoreSlot& operator=(const ProbeCoreSlot&) = delete;

    bool holds_core() const {
        std::lock_guard lock(mutex);
        return core.has_value();
    }

    mutable std::mutex mutex;
    std::optional<ProbeCore> core;
    std::mutex idle_mutex;
    // Requesting its stop aborts the current idle-stop task.
    std::shared_ptr<std::stop_source> idle_task;
};

// The idle-stop task: after 91 s on the state's clock, stops a probe core
// unused for 90 s. It holds the state only while it acts.
void stop_idle_probe_core(const WeakRuntimeAppState& state, std::stop_token stop);

}  // namespace corvent::client_runtime
