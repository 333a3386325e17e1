/*
 * Creates the panel client from a configuration that has passed all its checks, and answers which
 * base addresses it uses and which of them need sealing. Creation checks the origins first, then
 * the mode, and builds the two HTTP clients last, so a bad configuration costs no client. The base
 * address list is worked out on first use and then shared by later callers.
 */
#include "corvent/auth/panel_auth_client.hpp"

#include <algorithm>

#include "corvent/auth/origin_rules.hpp"
#include "corvent/base/base64.hpp"
#include "corvent/base/crypto.hpp"

namespace corvent::auth {
namespace {

using namespace std::chrono_literals;

// The result of a passed origin check. The key is present exactly when there is at least one
// sealed origin.
struct CheckedOrigins {
    std::vector<std::string> sealed_origins;
    std::optional<SealKey> seal_key;
};

// The first origin that breaks a rule fails the whole configuration. The primary comes first
// because the backups and fallbacks are measured against its path.
std::expected<CheckedOrigins, PanelAuthError> check_origins(const DiscoveryConfig& config) {
    const auto& suffixes = config.allowed_host_suffixes;
    auto primary = validate_https_origin(config.shell_url, suffixes);
    if (!primary) return std::unexpected(primary.error());
    for (const auto& text : config.backup_shell_urls) {
        auto backup = validate_https_origin(text, suffixes);
        if (!backup) return std::unexpected(backup.error());
        // The https validator does not compare paths, so backups need this extra check; for
        // fallbacks the http validator does it.
        if (backup->path() != primary->path()) {
            return std::unexpected(PanelAuthError::invalid_origin(text + ": path differs from the primary's"));
        }
    }
    CheckedOrigins checked;
    for (const auto& text : config.fallback_http_shell_urls) {
        auto fallback = validate_http_origin(text, primary->path(), suffixes);
        if (!fallback) return std::unexpected(fallback.error());
        // Kept in the parsed URL's own spelling, which may differ from the configured text;
        // is_sealed_origin compares with this form.
        checked.sealed_origins.push_back(fallback->text());
    }
    // The key is loaded only if a fallback will use it, so a configuration without fallbacks may
    // leave it empty.
    if (!checked.sealed_origins.empty()) {
        checked.seal_key = seal_key_from_base64(config.seal_public_key);
        if (!checked.seal_key) return std::unexpected(PanelAuthError::invalid_config("seal public key does not load"));
    }
    return checked;
}

// Checks what signed mode needs beyond the origins: at least one config URL, a key id, a minimum
// version above zero and a public key that is base64 of a P-256 key in DER form. Each config URL
// has to pass the same https rules as the primary.
std::expected<void, PanelAuthError> check_signed_mode(const DiscoveryConfig& config) {
    if (config.config_urls.empty() || config.public_key.empty() || config.key_id.empty() ||
        config.minimum_version == 0) {
        return std::unexpected(PanelAuthError::invalid_config("signed mode needs config URLs, key and key id"));
    }
    auto key = base64::decode(config.public_key);
    if (!key || !crypto::is_p256_public_key_der(*key)) {
        return std::unexpected(PanelAuthError::invalid_config("signed-document public key does not load"));
    }
    for (const auto& text : config.config_urls) {
        auto url = validate_https_origin(text, config.allowed_host_suffixes);
        if (!url) return std::unexpected(url.error());
    }
    return {};
}

}  // namespace

PanelAuthClient::PanelAuthClient(DiscoveryConfig config, std::optional<SealKey> seal_key,
                                 std::vector<std::string> sealed_origins,
                                 std::shared_ptr<http::HttpTransport> probe_client,
                                 std::shared_ptr<http::HttpTransport> request_client,
                                 std::filesystem::path resource_folder)
    : config_(std::move(config)),
      seal_key_(std::move(seal_key)),
      sealed_origins_(std::move(sealed_origins)),
      probe_client_(std::move(probe_client)),
      request_client_(std::move(request_client)),
      resource_folder_(std::move(resource_folder)) {}

// Probes run with tighter times than requests: 3 s and 3 s against 10 s and 20 s.
http::ClientOptions PanelAuthClient::probe_client_options() { return operator_client_options(3s, 3s); }
http::ClientOptions PanelAuthClient::request_client_options() { return operator_client_options(10s, 20s); }

std::expected<std::shared_ptr<PanelAuthClient>, PanelAuthError> PanelAuthClient::create(
    DiscoveryConfig config, const HttpClientFactory& make_client, std::filesystem::path resource_folder) {
    const bool signed_mode = config.mode == kModeSigned;
    // Signed mode runs on the primary alone, and a configuration that lists more is refused here
    // and not trimmed.
    if (signed_mode && (!config.backup_shell_urls.empty() || !config.fallback_http_shell_urls.empty())) {
        return std::unexpected(PanelAuthError::invalid_config("signed mode takes no backup or fallback origins"));
    }
    auto checked = check_origins(config);
    if (!checked) return std::unexpected(checked.error());
    // By now the origins have passed, so what is left depends on the mode: signed mode has its own
    // checks, fixed-shell mode needs none, and any other text is an error that quotes it.
    if (signed_mode) {
        if (auto ok = check_signed_mode(config); !ok) return std::unexpected(ok.error());
    } else if (config.mode != kModeFixedShell) {
        return std::unexpected(PanelAuthError::invalid_config("unknown discovery mode \"" + config.mode + "\""));
    }
    auto probe = make_client(probe_client_options());
    if (!probe) return std::unexpected(PanelAuthError::http(probe.error().display()));
    auto request = make_client(request_client_options());
    if (!request) return std::unexpected(PanelAuthError::http(request.error().display()));
    // The configuration is moved only here, after the last check that reads it.
    return std::make_shared<PanelAuthClient>(std::move(config), std::move(checked->seal_key),
                                             std::move(checked->sealed_origins), *std::move(probe),
                                             *std::move(request), std::move(resource_folder));
}

// An exact text comparison: a base that differs only in a closing slash or in letter case does not
// count as sealed.
bool PanelAuthClient::is_sealed_origin(std::string_view base_url) const {
    return seal_key_.has_value() && std::ranges::find(sealed_origins_, base_url) != sealed_origins_.end();
}

const std::vector<std::string>& PanelAuthClient::base_urls() const {
    // The first caller resolves the list while others calling at the same time wait for it, which
    // is why a const method may fill the member.
    std::call_once(resolved_, [this] { base_urls_ = resolve_base_urls(); });
    // The reference points into the client and must not outlive it.
    return base_urls_;
}

}  // namespace corvent::auth
