// The exit-address probe: the lookup chain through the local proxy, raced
// against a change of connection and checked against one afterwards.
#include "corvent/client_runtime/exit_probe.hpp"

#include "corvent/client_runtime/probe_client.hpp"
#include "corvent/client_runtime/runtime_app_state.hpp"
#include "live_probe.hpp"

namespace corvent::client_runtime {
namespace {

using Lookup = std::expected<ExitAddress, std::string>;

// Fetches one document and hands its body to parse; a failed fetch returns its own error and parse
// is not run.
Lookup lookup(http::HttpTransport& client, const std::string& url, std::stop_token stop,
              Lookup (*parse)(std::string_view)) {
    auto body = fetch_probe_document(client, url, std::move(stop));
    if (!body) return std::unexpected(body.error());
    return parse(*body);
}

}  // namespace

// Tries the services in turn: the trace reply alone is enough if it carries a country, the
// geolocation reply fills in when it does not, and the plain address echo is the last resort.
std::expected<ExitAddress, std::string> detect_exit_address(http::HttpTransport& client, const ProbeTable& table,
                                                            std::stop_token stop) {
    const auto cancelled = [&] { return stop.stop_requested(); };
    if (cancelled()) return std::unexpected(std::string(kExitProbeCancelled));
    auto trace = lookup(client, table.trace_url, stop, parse_trace_reply);
    // Checked after each lookup and before its result is used, so a stop during the fetch is
    // reported as a cancel and not as whatever error the broken fetch gave.
    if (cancelled()) return std::unexpected(std::string(kExitProbeCancelled));
    if (trace && trace->country) return trace;
    auto geo = lookup(client, table.geolocation_url, stop, parse_geo_reply);
    if (cancelled()) return std::unexpected(std::string(kExitProbeCancelled));
    // The trace gave an address but no country. A good geolocation reply replaces it whole,
    // address included; otherwise the trace's masked address is returned with no country.
    if (trace) return geo ? geo : ExitAddress{trace->masked_ip, std::nullopt};
    if (geo) return geo;
    // Reached only when both earlier lookups failed, so the error a caller sees is the echo's.
    auto echo = lookup(client, table.echo_url, stop, parse_ip_reply);
    if (cancelled()) return std::unexpected(std::string(kExitProbeCancelled));
    return echo;
}

std::uint16_t probe_port(const RuntimeAppState& state) { return state.environment().mixed_port; }

std::expected<EgressProbe, std::string> network_probe(const RuntimeAppState& state, const ProbeTable& table) {
    auto start = prepare_live_probe(state);
    if (!start) return std::unexpected(start.error());
    auto client = build_probe_client(probe_port(state), table.trust_pem);
    if (!client) return std::unexpected(client.error());
    const auto began = std::chrono::steady_clock::now();
    auto address = detect_exit_address(**client, table, start->token.stop_token());
    if (!address) return std::unexpected(address.error());
    // The lookups take time, and an address fetched while the connection changed would be shown
    // for the wrong one, so the state is compared with start before the result is returned.
    if (auto same = recheck_live_probe(state, *start, kExitProbeNetworkChanged); !same) {
        return std::unexpected(same.error());
    }
    return EgressProbe{std::move(*address), elapsed_ms_since(began), probe_port(state)};
}

std::expected<EgressProbe, std::string> runtime_network_probe(const RuntimeAppState& state) {
    return network_probe(state, builtin_probe_table());
}

}  // namespace corvent::client_runtime
