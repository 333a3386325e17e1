/*
 * Assembles the built-in discovery configuration from the operator deployment values. Every origin
 * is put together by one helper and so ends in the same path, which the origin checks demand of
 * the http fallbacks and, in the panel client, of the backups too.
 */
#include "corvent/auth/discovery_config.hpp"

#include "corvent/auth/deployment.hpp"

namespace corvent::auth {
namespace {

constexpr std::string_view kOriginPath = "/v1/projects/quendara/";
constexpr std::string_view kFallbackPort = ":4004";

std::string origin(std::string_view scheme, std::string_view host, std::string_view port = {}) {
    std::string text(scheme);
    text.append("://").append(host).append(port).append(kOriginPath);
    return text;
}

}  // namespace

DiscoveryConfig builtin_discovery_config() {
    const OperatorDeployment& values = operator_deployment();
    DiscoveryConfig config;
    config.mode = std::string(kModeFixedShell);
    config.shell_url = origin("https", values.primary_host);
    config.backup_shell_urls = {origin("https", values.backup_host)};
    // Gateway appends these after the https origins and in this order, and keeps them only if the
    // seal key loads. The two address entries have to be IP literals or hosts under the allowed
    // suffixes to be accepted.
    config.fallback_http_shell_urls = {
        origin("http", values.backup_host),
        origin("http", values.fallback_addresses[0], kFallbackPort),
        origin("http", values.fallback_addresses[1], kFallbackPort),
    };
    config.seal_public_key = std::string(values.seal_public_key);
    config.key_id = "quendara-config-v1";
    config.allowed_host_suffixes = {std::string(values.primary_host), std::string(values.backup_host)};
    config.minimum_version = 1;
    return config;
}

}  // namespace corvent::auth
