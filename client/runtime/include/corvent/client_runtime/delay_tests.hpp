#pragma once
// Delay tests: through the running core while connected (behind the delay
// gate, cached, handed to the failover plan), through the probe core while
// not; the first-connection test that node switches verify with, and the
// background test the protection status asks for.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "corvent/base/json.hpp"
#include "corvent/mihomo/controller_replies.hpp"

namespace corvent::client_runtime {

class RuntimeAppState;
class WeakRuntimeAppState;
class RuntimeProfileSource;

inline constexpr std::string_view kDelayTimeoutRange = "delay timeout must be between 250 and 15000 milliseconds";
inline constexpr std::string_view kDelayTestUnavailable = "delay test unavailable";
inline constexpr std::string_view kProfileNotText = "profile is not valid text";
inline constexpr std::string_view kDelayCoreStartInterrupted = "delay core start was interrupted";
inline constexpr std::chrono::milliseconds kDefaultDelayTimeout{5000};
inline constexpr std::size_t kOfflineDelayPermits = 8;
// A node whose background test failed is not tested again in the background
// before this has passed (whole seconds elapsed > 9).
inline constexpr std::chrono::seconds kBackgroundRetryPause{10};

// {"nodeName": text, "timeoutMs": optional unsigned 32-bit} or the array
// form [nodeName, timeoutMs]; unknown and repeated keys are refused.
struct DelayTestRequest {
    std::string node_name;
    std::optional<std::uint32_t> timeout_ms;  // none: absent or null

    static std::expected<DelayTestRequest, std::string> from_json(const json::Json& value);
    // 5000 ms when absent; kDelayTimeoutRange outside 250..15000.
    std::expected<std::chrono::milliseconds, std::string> checked_timeout() const;
};

// Offline through the probe core, live through the running core.
std::expected<mihomo::NodeDelay, std::string> runtime_test_delay(const RuntimeAppState& state,
                                                                 RuntimeProfileSource& login,
                                                                 const DelayTestRequest& request);

// At most two tests through a copy of the controller endpoint, the second
// only after a transient failure. `stop` ends a test in flight.
std::expected<mihomo::NodeDelay, std::string> first_connection_delay_test(const RuntimeAppState& state,
                                                                          std::string_view node,
                                                                          std::chrono::milliseconds timeout,
                                                                          std::stop_token stop = {});

// One test through a copy of the controller endpoint; only success counts.
bool measure_selected_delay(const RuntimeAppState& state, std::string_view node, std::chrono::milliseconds timeout);

// Starts at most one background test of the node while connected; returns
// at once.
void request_background_delay_test(const RuntimeAppState& state, const std::string& node);

}  // namespace corvent::client_runtime
