#pragma once
// Readers of the core's JSON replies. Members not named here are ignored;
// numbers must be whole and within their type, anything else is an
// InvalidResponse.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "corvent/base/json.hpp"
#include "corvent/mihomo/controller_error.hpp"
#include "corvent/mihomo/controller_route.hpp"

namespace corvent::mihomo {

struct RuleProviderStatus {
    std::string name;
    std::uint32_t rule_count = 0;
    bool failed = false;  // no rules from a provider that downloads them
    friend bool operator==(const RuleProviderStatus&, const RuleProviderStatus&) = default;
};

struct TrafficSnapshot {
    std::uint64_t upload_total = 0;
    std::uint64_t download_total = 0;
    std::uint64_t connection_count = 0;
    // {"uploadTotal", "downloadTotal", "connectionCount"}
    json::Json to_json() const;
    friend bool operator==(const TrafficSnapshot&, const TrafficSnapshot&) = default;
};

struct NodeDelay {
    std::string node_name;
    std::uint32_t delay_ms = 0;
    // {"nodeName", "delayMs"}
    json::Json to_json() const;
    friend bool operator==(const NodeDelay&, const NodeDelay&) = default;
};

struct ConnectionEntry {
    std::string id;
    std::vector<std::string> chains;  // from the leaf outwards
};

// At most this many providers are reported, the first by name.
inline constexpr std::size_t kMaxReportedProviders = 64;

std::expected<RouteMode, ControllerError> parse_config_mode(std::string_view body);
std::expected<std::uint32_t, ControllerError> parse_delay(std::string_view body);
std::expected<std::string, ControllerError> parse_group_now(std::string_view body);
std::expected<TrafficSnapshot, ControllerError> parse_traffic(std::string_view body);
std::expected<std::vector<RuleProviderStatus>, ControllerError> parse_rule_providers(std::string_view body);
std::expected<std::vector<ConnectionEntry>, ControllerError> parse_connection_list(std::string_view body);

}  // namespace corvent::mihomo
