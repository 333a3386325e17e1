/*
 * Turns the JSON bodies of controller replies into typed values, and writes two of the result
 * types back out as JSON. Each parser first demands a JSON object through parse_object, then looks
 * members up through present, so an absent member and a null one are treated alike. A required
 * member that is missing, or a member of the wrong type, ends the parse with the one
 * invalid_response error, and no partial result is returned. The parsers share no state and can be
 * called in any order.
 */
#include "corvent/mihomo/controller_replies.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "corvent/base/ascii.hpp"

namespace corvent::mihomo {
namespace {

using Json = json::Json;

std::unexpected<ControllerError> invalid_reply() { return std::unexpected(ControllerError::invalid_response()); }

// Malformed JSON and valid JSON whose top level is not an object, such as an array, both come back
// as nullopt, so callers need one check before they look up members.
std::optional<Json> parse_object(std::string_view body) {
    auto parsed = json::parse_strict(body);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return std::move(*parsed);
}

// An absent or null member reads as absent, like the core's own decoder.
const Json* present(const Json& object, std::string_view key) {
    const Json* value = json::find_member(object, key);
    return value == nullptr || value->is_null() ? nullptr : value;
}

// Refuses a number that does not fit instead of cutting it down: 4294967295 passes, while
// 4294967296 gives nullopt where a bare cast would yield 0.
std::optional<std::uint32_t> as_u32(const Json& value) {
    const auto number = json::as_u64(value);
    if (!number || *number > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(*number);
}

}  // namespace

Json TrafficSnapshot::to_json() const {
    Json out = Json::object();
    out["uploadTotal"] = upload_total;
    out["downloadTotal"] = download_total;
    out["connectionCount"] = connection_count;
    return out;
}

Json NodeDelay::to_json() const {
    Json out = Json::object();
    out["nodeName"] = node_name;
    out["delayMs"] = delay_ms;
    return out;
}

// The word goes through parse_route_mode, which knows just "rule" and "global" in lower case. A
// reply of {"mode":"direct"} is therefore an invalid response, the same as a missing mode.
std::expected<RouteMode, ControllerError> parse_config_mode(std::string_view body) {
    const auto object = parse_object(body);
    if (!object) return invalid_reply();
    const Json* mode = present(*object, "mode");
    if (mode == nullptr || !mode->is_string()) return invalid_reply();
    const auto parsed = parse_route_mode(mode->get<std::string>());
    if (!parsed) return invalid_reply();
    return *parsed;
}

std::expected<std::uint32_t, ControllerError> parse_delay(std::string_view body) {
    const auto object = parse_object(body);
    if (!object) return invalid_reply();
    const Json* delay = present(*object, "delay");
    if (delay == nullptr) return invalid_reply();
    const auto value = as_u32(*delay);
    if (!value) return invalid_reply();
    return *value;
}

std::expected<std::string, ControllerError> parse_group_now(std::string_view body) {
    const auto object = parse_object(body);
    if (!object) return invalid_reply();
    const Json* now = present(*object, "now");
    if (now == nullptr || !now->is_string()) return invalid_reply();
    return now->get<std::string>();
}

std::expected<TrafficSnapshot, ControllerError> parse_traffic(std::string_view body) {
    const auto object = parse_object(body);
    if (!object) return invalid_reply();
    const Json* upload = present(*object, "uploadTotal");
    const Json* download = present(*object, "downloadTotal");
    // Both totals are required, unlike the connection list below, so a reply with just one of them
    // fails as a whole.
    if (upload == nullptr || download == nullptr) return invalid_reply();
    const auto upload_total = json::as_u64(*upload);
    const auto download_total = json::as_u64(*download);
    if (!upload_total || !download_total) return invalid_reply();
    // Stays 0 when connections is absent or null, as for a core with nothing open. Elements are
    // counted without looking inside them, so an odd entry does not fail the traffic reading.
    std::uint64_t count = 0;
    if (const Json* connections = present(*object, "connections")) {
        if (!connections->is_array()) return invalid_reply();
        count = connections->size();
    }
    return TrafficSnapshot{*upload_total, *download_total, count};
}

std::expected<std::vector<RuleProviderStatus>, ControllerError> parse_rule_providers(std::string_view body) {
    const auto object = parse_object(body);
    if (!object) return invalid_reply();
    std::vector<RuleProviderStatus> statuses;
    const Json* providers = present(*object, "providers");
    // A reply without providers is a valid empty result, not an error.
    if (providers == nullptr) return statuses;
    if (!providers->is_object()) return invalid_reply();
    for (const auto& [name, provider] : providers->items()) {
        if (!provider.is_object()) return invalid_reply();
        // An absent ruleCount is taken as 0, which matters for the flag computed below.
        std::uint32_t count = 0;
        if (const Json* rule_count = present(provider, "ruleCount")) {
            const auto value = as_u32(*rule_count);
            if (!value) return invalid_reply();
            count = *value;
        }
        std::string vehicle;
        if (const Json* vehicle_type = present(provider, "vehicleType")) {
            if (!vehicle_type->is_string()) return invalid_reply();
            vehicle = vehicle_type->get<std::string>();
        }
        // The last field is true for a provider that has no rules and whose vehicle type is HTTP
        // in any letter case. "HTTP" with 0 rules gives true; "HTTP" with 12 rules or "File" with
        // 0 gives false.
        statuses.push_back({name, count, count == 0 && ascii::iequals(vehicle, "http")});
    }
    // Sorting has to come before the cut: the entries kept are then the first
    // kMaxReportedProviders by name, whatever order the reply listed them in.
    std::sort(statuses.begin(), statuses.end(),
              [](const RuleProviderStatus& a, const RuleProviderStatus& b) { return a.name < b.name; });
    if (statuses.size() > kMaxReportedProviders) statuses.resize(kMaxReportedProviders);
    return statuses;
}

// One malformed entry fails the whole list, so a caller does not mistake a shortened list for the
// full one. An absent or null connections member gives an empty list.
std::expected<std::vector<ConnectionEntry>, ControllerError> parse_connection_list(std::string_view body) {
    const auto object = parse_object(body);
    if (!object) return invalid_reply();
    std::vector<ConnectionEntry> entries;
    const Json* connections = present(*object, "connections");
    if (connections == nullptr) return entries;
    if (!connections->is_array()) return invalid_reply();
    for (const Json& connection : *connections) {
        if (!connection.is_object()) return invalid_reply();
        const Json* id = present(connection, "id");
        if (id == nullptr || !id->is_string()) return invalid_reply();
        ConnectionEntry entry{id->get<std::string>(), {}};
        // Chains are optional and keep the order of the reply; an entry without them stays in the
        // list with an empty vector.
        if (const Json* chains = present(connection, "chains")) {
            if (!chains->is_array()) return invalid_reply();
            for (const Json& link : *chains) {
                if (!link.is_string()) return invalid_reply();
                entry.chains.push_back(link.get<std::string>());
            }
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace corvent::mihomo
