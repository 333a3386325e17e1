#pragma once
// The account panel client: its construction from the discovery configuration, its base addresses (the
// candidates, built-in origins or the addresses of signed documents, probed at once and ordered
// reachable-and-encrypted first) and the panel operations, each tried on the base addresses in order. Built once
// at start-up and shared by every panel request.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvent/auth/auth_backend.hpp"
#include "corvent/auth/client_factory.hpp"
#include "corvent/auth/core_types.hpp"
#include "corvent/auth/discovery_config.hpp"
#include "corvent/auth/panel_auth_error.hpp"
#include "corvent/auth/sealed.hpp"
#include "corvent/http/transport.hpp"

namespace corvent::auth {

// The outcome of probing one base-address candidate.
struct ProbeResult {
    std::size_t position = 0;                                        // in the candidate list
    std::optional<std::chrono::steady_clock::duration> answered_in;  // none when it did not answer
};

// The candidates of the results in order: answered before unanswered, then https before plain http, then (with
// by_probe_time, for two answered ones) the faster first, then candidate order.
std::vector<std::string> order_base_urls(std::span<const std::string> candidates, std::vector<ProbeResult> results,
                                         bool by_probe_time);

class PanelAuthClient final : public AuthBackend {
public:
    // Checks the configuration (every origin, the seal key when there are sealed origins, the signed mode's
    // settings) and builds the probe and request clients. `resource_folder` holds the bundled core's manifest.
    static std::expected<std::shared_ptr<PanelAuthClient>, PanelAuthError> create(
        DiscoveryConfig config, const HttpClientFactory& make_client = http::make_http_client,
        std::filesystem::path resource_folder = executable_folder());

    static http::ClientOptions probe_client_options();    // connect 3 s, total 3 s, no redirects
    static http::ClientOptions request_client_options();  // connect 10 s, total 20 s, no redirects

    const DiscoveryConfig& config() const { return config_; }
    const std::optional<SealKey>& seal_key() const { return seal_key_; }
    const std::vector<std::string>& sealed_origins() const { return sealed_origins_; }  // normalised texts
    // True when requests to this base address travel sealed: it is a sealed origin and a seal key is present.
    bool is_sealed_origin(std::string_view base_url) const;
    const std::shared_ptr<http::HttpTransport>& probe_client() const { return probe_client_; }
    const std::shared_ptr<http::HttpTransport>& request_client() const { return request_client_; }

    // Computes the ordered base addresses: candidates, concurrent probes, ordering (possibly empty).
    std::vector<std::string> resolve_base_urls() const;
    // The base addresses, resolved on first use and kept; concurrent first callers wait for one resolution.
    const std::vector<std::string>& base_urls() const;

    const std::filesystem::path& resource_folder() const { return resource_folder_; }
    // core_types_header_value for this client's resource folder (none without a folder).
    std::optional<std::string> core_types_header_value() const;

    // One JSON request to the panel: `path` joined onto each base address in turn, `body` (when given) sent as
    // compact JSON with its keys in ascending byte order. The reply must be a JSON object that refuses nothing
    // ("data" not false, a numeric "code" 0 or 200); the object is returned whole.
    std::expected<json::Json, AuthError> request(std::string_view method, std::string_view path,
                                                 const json::Json* body, std::stop_token cancel) const;

    std::expected<PanelLoginOutcome, AuthError> login(const LoginCredentials& credentials,
                                                      std::stop_token cancel) override;
    std::expected<RegistrationOptions, AuthError> guest_config(std::stop_token cancel) override;
    std::expected<void, AuthError> send_email_verify(std::string_view email, bool is_forget,
                                                     std::stop_token cancel) override;
    std::expected<void, AuthError> register_account(const RegisterInput& input, std::stop_token cancel) override;
    std::expected<void, AuthError> forget_password(const ForgetPasswordInput& input, std::stop_token cancel) override;

    PanelAuthClient(DiscoveryConfig config, std::optional<SealKey> seal_key, std::vector<std::string> sealed_origins,
                    std::shared_ptr<http::HttpTransport> probe_client,
                    std::shared_ptr<http::HttpTransport> request_client, std::filesystem::path resource_folder = {});
    PanelAuthClient(const PanelAuthClient&) = delete;
    PanelAuthClient& operator=(const PanelAuthClient&) = delete;

private:
    std::vector<std::string> candidates() const;
    std::vector<std::string> signed_candidates() const;

    DiscoveryConfig config_;
    std::optional<SealKey> seal_key_;
    std::vector<std::string> sealed_origins_;
    std::shared_ptr<http::HttpTransport> probe_client_;
    std::shared_ptr<http::HttpTransport> request_client_;
    std::filesystem::path resource_folder_;
    mutable std::once_flag resolved_;
    mutable std::vector<std::string> base_urls_;
};

}  // namespace corvent::auth
