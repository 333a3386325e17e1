/*
 * Reduces a runtime error to the code and recovery flag that go out as JSON, and holds two small
 * checks used around connection work: whether a failure's text reads as transient, and whether an
 * event's phase is Connected.
 */
#include "corvent/client_runtime/connection_error.hpp"

#include <array>

#include "corvent/base/ascii.hpp"

namespace corvent::client_runtime {

ConnectionError ConnectionError::from_runtime_error(const runtime::RuntimeError& error) {
    const runtime::FailureClass failure = error.event_kind();
    return ConnectionError{failure.kind, failure.requires_recovery};
}

json::Json ConnectionError::to_json() const {
    json::Json out = json::Json::object();
    out["code"] = runtime::event_kind_word(code);
    out["requiresRecovery"] = requires_recovery;
    return out;
}

bool is_transient_failure(std::string_view text) {
    static constexpr std::array<std::string_view, 6> kMarkers = {"timed out",   "timeout", "unavailable",
                                                                 "eof",         "reset",   "temporar"};
    // The markers are lower case and the search is case-sensitive, so "Connection Reset" matches
    // only after lowering; "temporar" covers both temporary and temporarily.
    const std::string lowered = ascii::lower(text);
    for (std::string_view marker : kMarkers) {
        if (lowered.find(marker) != std::string::npos) return true;
    }
    return false;
}

std::expected<void, std::string> require_connected(const runtime::RuntimeEvent& event) {
    if (event.phase.is(runtime::RuntimePhase::Kind::Connected)) return {};
    return std::unexpected(std::string(kNotConnected));
}

}  // namespace corvent::client_runtime
