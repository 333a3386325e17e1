#pragma once
// The diagnostics panel's checks of the running connection, each with a
// status and a Chinese title and explanation; and the retry of the rule sets
// that failed to download. Both read the core only through its controller.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "corvent/base/json.hpp"

namespace corvent::client_runtime {

class RuntimeAppState;

// {"id", "status", "title", "detail", "retryable"}
struct DiagnosticItem {
    std::string id;      // "connection", "core", "node", "lostSelections" or "ruleSets"
    std::string status;  // "ok", "warn" or "fail"
    std::string title;
    std::string detail;
    bool retryable = false;

    static DiagnosticItem make(std::string_view id, std::string_view status, std::string_view title,
                               std::string detail);
    json::Json to_json() const;
    friend bool operator==(const DiagnosticItem&, const DiagnosticItem&) = default;
};

// {"items": [...]}
struct DiagnosticsReport {
    std::vector<DiagnosticItem> items;
    json::Json to_json() const;
};

// The checks in their order; never fails, takes no operation lock.
DiagnosticsReport collect_diagnostics(const RuntimeAppState& state);
DiagnosticsReport runtime_diagnostics(const RuntimeAppState& state);
// Asks the core to download every failed rule set again (named, one after
// another, outcomes ignored), then collects. Fails while not connected or
// when the rule sets cannot be listed.
std::expected<DiagnosticsReport, std::string> runtime_retry_rule_providers(const RuntimeAppState& state);

}  // namespace corvent::client_runtime
