/*
 * Converts adapters, routes, identities and whole snapshots to JSON objects and back. Each
 * from_json first checks that it has an object, then reads member by member through the typed
 * readers and stops at the first error, so a caller gets a complete record or a message, never a
 * partly filled one. A snapshot delegates to the converters of the records it lists. The key texts
 * are the contract between the two directions: a key changed in to_json must change in from_json
 * too.
 */
#include "corvent/tun/network_records.hpp"
#include "record_fields.hpp"

namespace corvent::tun {

using fields::read_unsigned;

json::Json AdapterState::to_json() const {
    json::Json out = json::Json::object();
    out["if_index"] = if_index;
    out["ipv6_if_index"] = ipv6_if_index;
    out["luid"] = luid;
    out["adapter_name"] = adapter_name;
    out["if_type"] = if_type;
    out["operational"] = operational;
    out["friendly_name"] = friendly_name;
    out["description"] = description;
    // Addresses are stored as a list of texts, the form read_addresses parses back.
    out["addresses"] = fields::addresses_to_json(addresses);
    out["dns_servers"] = fields::addresses_to_json(dns_servers);
    return out;
}

// No member is optional here. An adapter without addresses still needs an empty list, and an empty
// name must be stored as an empty string.
std::expected<AdapterState, std::string> AdapterState::from_json(const json::Json& value) {
    if (!value.is_object()) return std::unexpected(std::string("an adapter must be an object"));
    AdapterState a;
    CORVENT_TUN_READ(a.if_index, read_unsigned<std::uint32_t>(value, "if_index"));
    CORVENT_TUN_READ(a.ipv6_if_index, read_unsigned<std::uint32_t>(value, "ipv6_if_index"));
    CORVENT_TUN_READ(a.luid, read_unsigned<std::uint64_t>(value, "luid"));
    CORVENT_TUN_READ(a.adapter_name, fields::read_string(value, "adapter_name"));
    // The number is checked for range only, so an interface type this code has no name for still
    // loads.
    CORVENT_TUN_READ(a.if_type, read_unsigned<std::uint32_t>(value, "if_type"));
    CORVENT_TUN_READ(a.operational, fields::read_bool(value, "operational"));
    CORVENT_TUN_READ(a.friendly_name, fields::read_string(value, "friendly_name"));
    CORVENT_TUN_READ(a.description, fields::read_string(value, "description"));
    CORVENT_TUN_READ(a.addresses, fields::read_addresses(value, "addresses"));
    CORVENT_TUN_READ(a.dns_servers, fields::read_addresses(value, "dns_servers"));
    return a;
}

json::Json DefaultRoute::to_json() const {
    json::Json out = json::Json::object();
    out["family"] = family;
    out["if_index"] = if_index;
    out["interface_luid"] = interface_luid;
    out["destination"] = destination.to_string();
    out["prefix_length"] = prefix_length;
    out["metric"] = metric;
    out["next_hop"] = next_hop.to_string();
    out["next_hop_scope_id"] = next_hop_scope_id;
    out["protocol"] = protocol;
    out["origin"] = origin;
    return out;
}

std::expected<DefaultRoute, std::string> DefaultRoute::from_json(const json::Json& value) {
    if (!value.is_object()) return std::unexpected(std::string("a route must be an object"));
    DefaultRoute r;
    CORVENT_TUN_READ(r.family, read_unsigned<std::uint16_t>(value, "family"));
    CORVENT_TUN_READ(r.if_index, read_unsigned<std::uint32_t>(value, "if_index"));
    CORVENT_TUN_READ(r.interface_luid, read_unsigned<std::uint64_t>(value, "interface_luid"));
    CORVENT_TUN_READ(r.destination, fields::read_address(value, "destination"));
    // The range is that of the 8-bit field: 300 is refused instead of being cut down to 44.
    CORVENT_TUN_READ(r.prefix_length, read_unsigned<std::uint8_t>(value, "prefix_length"));
    CORVENT_TUN_READ(r.metric, read_unsigned<std::uint32_t>(value, "metric"));
    CORVENT_TUN_READ(r.next_hop, fields::read_address(value, "next_hop"));
    CORVENT_TUN_READ(r.next_hop_scope_id, read_unsigned<std::uint32_t>(value, "next_hop_scope_id"));
    // Protocol and origin are signed in the record, so they use the signed reader, which accepts
    // negative values.
    CORVENT_TUN_READ(r.protocol, fields::read_i32(value, "protocol"));
    CORVENT_TUN_READ(r.origin, fields::read_i32(value, "origin"));
    return r;
}

// Uses the same four keys as the matching members of AdapterState.
json::Json AdapterIdentity::to_json() const {
    json::Json out = json::Json::object();
    out["if_index"] = if_index;
    out["ipv6_if_index"] = ipv6_if_index;
    out["luid"] = luid;
    out["adapter_name"] = adapter_name;
    return out;
}

std::expected<AdapterIdentity, std::string> AdapterIdentity::from_json(const json::Json& value) {
    if (!value.is_object()) return std::unexpected(std::string("an adapter identity must be an object"));
    AdapterIdentity id;
    CORVENT_TUN_READ(id.if_index, read_unsigned<std::uint32_t>(value, "if_index"));
    CORVENT_TUN_READ(id.ipv6_if_index, read_unsigned<std::uint32_t>(value, "ipv6_if_index"));
    CORVENT_TUN_READ(id.luid, read_unsigned<std::uint64_t>(value, "luid"));
    CORVENT_TUN_READ(id.adapter_name, fields::read_string(value, "adapter_name"));
    return id;
}

json::Json NetworkSnapshot::to_json() const {
    json::Json out = json::Json::object();
    // Creating the array first matters when there are no adapters: the member is then an empty
    // list instead of null, which read_records would refuse.
    out["adapters"] = json::Json::array();
    for (const AdapterState& a : adapters) out["adapters"].push_back(a.to_json());
    out["routes"] = json::Json::array();
    for (const DefaultRoute& r : routes) out["routes"].push_back(r.to_json());
    return out;
}

// One bad adapter or route fails the whole snapshot; entries are not skipped, since comparing
// against an incomplete snapshot could give wrong answers.
std::expected<NetworkSnapshot, std::string> NetworkSnapshot::from_json(const json::Json& value) {
    if (!value.is_object()) return std::unexpected(std::string("a snapshot must be an object"));
    NetworkSnapshot s;
    CORVENT_TUN_READ(s.adapters, fields::read_records<AdapterState>(value, "adapters"));
    CORVENT_TUN_READ(s.routes, fields::read_records<DefaultRoute>(value, "routes"));
    return s;
}

}  // namespace corvent::tun
