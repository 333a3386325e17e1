#pragma once
// The built-in discovery configuration: the operator's origins, the sealed transport's key and the settings of
// the signed discovery mode (switched off in this build), plus the product user agent every operator client sends.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvent::auth {

inline constexpr std::string_view kProjectName = "quendara";
inline constexpr std::string_view kProductUserAgent = "quendara Windows/1.0.4 Build 9";

inline constexpr std::string_view kModeFixedShell = "fixed-shell";
inline constexpr std::string_view kModeSigned = "signed";

struct DiscoveryConfig {
    std::string mode;                                   // kModeFixedShell or kModeSigned
    std::string shell_url;                              // the primary HTTPS origin
    std::vector<std::string> backup_shell_urls;         // HTTPS backups, same path as the primary
    std::vector<std::string> fallback_http_shell_urls;  // plain-HTTP origins, spoken to only sealed
    std::string seal_public_key;                        // standard base64 of the uncompressed P-256 point
    std::vector<std::string> config_urls;               // where signed documents are fetched
    std::string key_id;                                 // the key id signed documents must carry
    std::string public_key;                             // standard base64 of the DER SubjectPublicKeyInfo
    std::vector<std::string> allowed_host_suffixes;
    std::uint64_t minimum_version = 1;  // lowest accepted document version
};

// Built from the deployment values the executable links; never read from a file.
DiscoveryConfig builtin_discovery_config();

}  // namespace corvent::auth
