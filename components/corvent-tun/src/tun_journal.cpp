/*
 * Turns the session journal into JSON text and back. Decoding runs in stages: strict parsing, then
 * reading the members, then checking that the values can identify a session. The first two stages
 * report Corrupt and the last InvalidIdentity, so a caller can tell unreadable bytes from a
 * well-formed journal it cannot use.
 */
#include "corvent/tun/tun_journal.hpp"

#include <algorithm>
#include <array>

#include "record_fields.hpp"

namespace corvent::tun {
namespace {

// The complete set of permitted members. A member added to to_json must be added here as well, or
// the journal just written would be refused when read back.
constexpr std::array<std::string_view, 10> kJournalKeys = {
    "schema_version", "session_id", "owner_pid",        "owner_creation_time", "created_at_unix_ms",
    "device_name",    "phase",      "baseline",         "observed_adapter",    "observed_routes"};

std::expected<TunJournal, std::string> read_journal(const json::Json& value) {
    if (!value.is_object()) return std::unexpected(std::string("the journal must be an object"));
    // Unknown members are refused instead of ignored, since acting on a journal that is only
    // partly understood could lose information. This runs before the schema version is looked at,
    // so a journal with an extra member counts as corrupt.
    for (const auto& [key, member] : value.items()) {
        if (std::find(kJournalKeys.begin(), kJournalKeys.end(), key) == kJournalKeys.end()) {
            return std::unexpected("unknown member \"" + key + "\"");
        }
    }
    TunJournal j;
    CORVENT_TUN_READ(j.schema_version, fields::read_unsigned<std::uint32_t>(value, "schema_version"));
    CORVENT_TUN_READ(j.session_id, fields::read_string(value, "session_id"));
    CORVENT_TUN_READ(j.owner_pid, fields::read_unsigned<std::uint32_t>(value, "owner_pid"));
    CORVENT_TUN_READ(j.owner_creation_time, fields::read_unsigned<std::uint64_t>(value, "owner_creation_time"));
    CORVENT_TUN_READ(j.created_at_unix_ms, fields::read_unsigned<std::uint64_t>(value, "created_at_unix_ms"));
    CORVENT_TUN_READ(j.device_name, fields::read_string(value, "device_name"));
    std::string phase_text;
    CORVENT_TUN_READ(phase_text, fields::read_string(value, "phase"));
    auto phase = phase_from_word(phase_text);
    if (!phase) return std::unexpected("unknown phase \"" + phase_text + "\"");
    j.phase = *phase;
    CORVENT_TUN_READ(j.baseline, fields::read_record<NetworkSnapshot>(value, "baseline"));
    // The only member that may be absent or null: until the session's adapter has been seen there
    // is no identity to store.
    if (const json::Json* observed = json::find_member(value, "observed_adapter"); observed && !observed->is_null()) {
        CORVENT_TUN_READ(j.observed_adapter, AdapterIdentity::from_json(*observed));
    }
    CORVENT_TUN_READ(j.observed_routes, fields::read_records<DefaultRoute>(value, "observed_routes"));
    return j;
}

// Tests meaning where read_journal tests form. Zero process values and empty names are refused
// because they could match nothing reliably, and the device name must be the one this program
// uses. A missing observed adapter is fine, but a present one needs both a LUID and a name.
bool identity_is_valid(const TunJournal& j) {
    return j.schema_version == kJournalSchemaVersion && !j.session_id.empty() && j.owner_pid != 0 &&
           j.owner_creation_time != 0 && j.device_name == kTunDeviceName &&
           (!j.observed_adapter || (j.observed_adapter->luid != 0 && !j.observed_adapter->adapter_name.empty()));
}

}  // namespace

std::string_view phase_word(JournalPhase phase) {
    switch (phase) {
        case JournalPhase::Prepared: return "prepared";
        case JournalPhase::Active: return "active";
        case JournalPhase::Restoring: return "restoring";
    }
    // Reached only for a value outside the enumerators, since each of them returns above.
    return "prepared";
}

// Compares against phase_word, so both directions share one spelling; the match is case-sensitive.
// A new phase must be added to this list as well as to the switch, or its word could be written
// but not read.
std::optional<JournalPhase> phase_from_word(std::string_view word) {
    for (JournalPhase phase : {JournalPhase::Prepared, JournalPhase::Active, JournalPhase::Restoring}) {
        if (phase_word(phase) == word) return phase;
    }
    return std::nullopt;
}

json::Json TunJournal::to_json() const {
    json::Json out = json::Json::object();
    out["schema_version"] = schema_version;
    out["session_id"] = session_id;
    out["owner_pid"] = owner_pid;
    out["owner_creation_time"] = owner_creation_time;
    out["created_at_unix_ms"] = created_at_unix_ms;
    out["device_name"] = device_name;
    out["phase"] = std::string(phase_word(phase));
    out["baseline"] = baseline.to_json();
    // Written as null when nothing was observed, which read_journal treats like an absent member.
    out["observed_adapter"] = observed_adapter ? observed_adapter->to_json() : json::Json(nullptr);
    out["observed_routes"] = json::Json::array();
    for (const DefaultRoute& route : observed_routes) out["observed_routes"].push_back(route.to_json());
    return out;
}

std::string TunJournal::serialize() const {
    // Names from Windows are already valid UTF-8; replacing is only a guard
    // so that a write never fails on text alone.
    return to_json().dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

std::expected<TunJournal, JournalDecodeError> decode_journal(std::string_view bytes) {
    auto value = json::parse_strict(bytes);
    if (!value) return std::unexpected(JournalDecodeError::Corrupt);
    auto journal = read_journal(*value);
    if (!journal) return std::unexpected(JournalDecodeError::Corrupt);
    if (!identity_is_valid(*journal)) return std::unexpected(JournalDecodeError::InvalidIdentity);
    return std::move(*journal);
}

}  // namespace corvent::tun
