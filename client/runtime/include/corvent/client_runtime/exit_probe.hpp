#pragma once
// Where the running connection leaves the network: up to three public
// lookup services asked through the local mixed port, the address masked.
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "corvent/base/json.hpp"
#include "corvent/client_runtime/probe_table.hpp"
#include "corvent/http/transport.hpp"

namespace corvent::client_runtime {

class RuntimeAppState;

inline constexpr std::string_view kExitProbeCancelled = "连接已变更，出口检测已取消";
inline constexpr std::string_view kExitProbeNetworkChanged = "网络已切换，请重新检测出口 IP";
inline constexpr std::string_view kExitFetchFailed = "出口检测未完成，请检查节点或稍后重试";
inline constexpr std::string_view kExitServiceUnavailable = "出口检测服务暂时不可用";
inline constexpr std::string_view kExitReplyTooLarge = "出口检测返回数据过大";
inline constexpr std::string_view kExitReadFailed = "出口检测读取失败";
inline constexpr std::string_view kExitInvalidData = "出口检测返回了无效数据";
inline constexpr std::string_view kExitInvalidIp = "出口检测返回了无效 IP";
inline constexpr std::string_view kExitNoLocation = "出口检测服务未返回有效位置";
inline constexpr std::uint64_t kExitReplyLimit = 4096;

// The masked address and the country (two letters A-Z), none when unknown.
struct ExitAddress {
    std::string masked_ip;
    std::optional<std::string> country;
    friend bool operator==(const ExitAddress&, const ExitAddress&) = default;
};

// {"maskedIp", "country", "elapsedMs", "proxyPort", "source"}
struct EgressProbe {
    ExitAddress address;
    std::uint64_t elapsed_ms = 0;
    std::uint16_t proxy_port = 0;

    json::Json to_json() const;
};

// 192.0.2.10 -> 192.***.***.10; 2001:db8::1 -> 2001:…:1; anything else,
// surrounding spaces included, fails with kExitInvalidIp.
std::expected<std::string, std::string> mask_ip(std::string_view text);
// Two letters A-Z and neither "XX" nor "T1", else none. The geolocation's
// codes are upper-cased first; the trace's are taken as they are.
std::optional<std::string> normalise_country(std::string_view code, bool upper_case);

// The replies of the three services, each to an address and a country.
std::expected<ExitAddress, std::string> parse_trace_reply(std::string_view body);
std::expected<ExitAddress, std::string> parse_geo_reply(std::string_view body);
std::expected<ExitAddress, std::string> parse_ip_reply(std::string_view body);

// One plain GET: exactly status 200 and at most 4096 bytes of body, or the
// step's text.
std::expected<std::string, std::string> fetch_probe_document(http::HttpTransport& client, const std::string& url,
                                                             std::stop_token stop = {});

// The lookup chain: trace, then geolocation, then the echo service. A stop
// ends it with kExitProbeCancelled.
std::expected<ExitAddress, std::string> detect_exit_address(http::HttpTransport& client, const ProbeTable& table,
                                                            std::stop_token stop = {});

// The port the probes go through: the environment's "mixedPort".
std::uint16_t probe_port(const RuntimeAppState& state);

// The whole probe over the running connection, with the lookups of `table`.
std::expected<EgressProbe, std::string> network_probe(const RuntimeAppState& state, const ProbeTable& table);
// The page's command: the built-in table.
std::expected<EgressProbe, std::string> runtime_network_probe(const RuntimeAppState& state);

}  // namespace corvent::client_runtime
