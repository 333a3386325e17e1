#pragma once
// Where the probes go: the exit-address lookups, the twelve unlock targets
// and the delay-test address. The program runs on the built-in table only;
// tests hand the probe code tables of their own.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvent::client_runtime {

struct UnlockTarget {
    std::string service_id;
    std::string url;
};

struct ProbeTable {
    std::string trace_url;        // a CDN's "/cdn-cgi/trace", key=value lines
    std::string geolocation_url;  // its root "/", {"success", "ip", "country_code"}
    std::string echo_url;         // its root with "?format=json", {"ip"}
    std::string delay_test_url;
    std::vector<UnlockTarget> unlock_targets;
    // The CAs the probe client trusts; empty: the system's store.
    std::string trust_pem;
};

// Built from client/runtime/probe/endpoints.json; nothing changes it at run
// time.
const ProbeTable& builtin_probe_table();

// The target of a service id (compared exactly), or none.
std::optional<std::string> unlock_target_url(const ProbeTable& table, std::string_view service_id);

}  // namespace corvent::client_runtime
