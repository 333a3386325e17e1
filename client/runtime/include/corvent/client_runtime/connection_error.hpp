#pragma once
// How connection commands fail towards the page, and the small checks the
// node-control commands share.
#include <expected>
#include <string>
#include <string_view>

#include "corvent/base/json.hpp"
#include "corvent/runtime/event_kind.hpp"
#include "corvent/runtime/runtime_error.hpp"
#include "corvent/runtime/runtime_event.hpp"

namespace corvent::client_runtime {

// The failure of connect and disconnect.
struct ConnectionError {
    runtime::EventKind code = runtime::EventKind::OperationFailed;
    bool requires_recovery = false;

    static ConnectionError from_runtime_error(const runtime::RuntimeError& error);

    // {"code": the event-kind word, "requiresRecovery": boolean}
    json::Json to_json() const;
    friend bool operator==(const ConnectionError&, const ConnectionError&) = default;
};

// A controller failure worth trying again: the text, ASCII lower-cased,
// mentions a time-out, unavailability, an end of stream, a reset or a
// temporary condition.
bool is_transient_failure(std::string_view text);

inline constexpr std::string_view kNotConnected = "Mihomo node controls are available only while connected";

// Succeeds while the event's phase is "connected", else fails with
// kNotConnected.
std::expected<void, std::string> require_connected(const runtime::RuntimeEvent& event);

}  // namespace corvent::client_runtime
