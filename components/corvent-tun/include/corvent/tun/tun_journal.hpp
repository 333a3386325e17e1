#pragma once
// "tun-journal.json": who owns the TUN session, what the network looked like
// before it, and which adapter and routes belong to it.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvent/tun/network_records.hpp"

namespace corvent::tun {

inline constexpr std::string_view kJournalFileName = "tun-journal.json";
inline constexpr std::uint32_t kJournalSchemaVersion = 3;

enum class JournalPhase { Prepared, Active, Restoring };

std::string_view phase_word(JournalPhase phase);
std::optional<JournalPhase> phase_from_word(std::string_view word);

struct TunJournal {
    std::uint32_t schema_version = kJournalSchemaVersion;
    std::string session_id;  // "<pid>-<unix ns>-<counter>"
    std::uint32_t owner_pid = 0;
    std::uint64_t owner_creation_time = 0;  // FILETIME count
    std::uint64_t created_at_unix_ms = 0;
    std::string device_name{kTunDeviceName};
    JournalPhase phase = JournalPhase::Prepared;
    NetworkSnapshot baseline;
    std::optional<AdapterIdentity> observed_adapter;
    std::vector<DefaultRoute> observed_routes;

    bool operator==(const TunJournal&) const = default;

    json::Json to_json() const;
    // Compact JSON, keys in record order, "observed_adapter" always present.
    std::string serialize() const;
};

// Why stored bytes are not a usable journal.
enum class JournalDecodeError {
    Corrupt,          // not JSON, not of the journal's shape, unknown top-level key
    InvalidIdentity,  // well-formed but of another version or naming no owner or device
};

// Strict reading: the journal object holds its ten keys and no others (the
// nested records ignore keys they do not know); only "observed_adapter" may
// be missing.
std::expected<TunJournal, JournalDecodeError> decode_journal(std::string_view bytes);

}  // namespace corvent::tun
