// The panel context: the signed-in user's values, the base check against the two built-in hosts, the client.
#include "corvent/auth/discovery_config.hpp"
#include "corvent/base/ascii.hpp"
#include "corvent/http/client.hpp"
#include "corvent/panel_service/panel_frame.hpp"

namespace corvent::panel {
namespace {

using Kind = PanelError::Kind;
using namespace std::chrono_literals;

// Turns the signed-in user's credentials into a PanelContext: parsed base URL, authorization, HTTP
// client, reply limit and gateway. panel_context fetches the credentials, validate_panel_base
// admits only the built-in hosts and the brand's path, and build_panel_context checks the
// authorization and makes the client. The first failing stage ends the chain, and panel_context
// turns its PanelError into code text. build_panel_context does not apply the host and path rule
// itself, so a caller that needs it must enter through validate_panel_base.
std::string host_of(std::string_view address) {
    const auto url = Url::parse(address);
    return url ? url->host() : std::string();
}

// Removes all slashes at the end, so "/api/v1//" becomes "/api/v1" and "/" becomes empty. The
// result is a view into the argument's storage and must not outlive it.
std::string_view without_trailing_slashes(std::string_view path) {
    while (path.ends_with('/')) path.remove_suffix(1);
    return path;
}

// A user name or password counts when it is not empty, a query or fragment as soon as it is
// present.
bool has_extras(const Url& url) {
    return !url.username().empty() || !url.password().empty() || url.query() || url.fragment();
}

}  // namespace

PanelRoute product_panel_route() { return {auth::Gateway::global(), http::make_http_client}; }

// The lambda asks the state anew on each call instead of keeping one set of credentials. It holds
// the state by reference, so the state must outlive the PanelAccess.
PanelAccess PanelAccess::of(const login::AppState& state, PanelRoute route) {
    return {[&state] { return state.panel_credentials(); }, std::move(route)};
}

std::pair<std::string, std::string> panel_hosts() {
    const auth::DiscoveryConfig config = auth::builtin_discovery_config();
    // Only the first backup address is used. An empty list gives an empty host, which
    // validate_panel_base leaves out of its comparison.
    std::string backup = config.backup_shell_urls.empty() ? std::string() : host_of(config.backup_shell_urls[0]);
    return {host_of(config.shell_url), std::move(backup)};
}

std::expected<PanelContext, std::string> panel_context(const PanelAccess& access) {
    if (!access.credentials) return std::unexpected(std::string("auth_rejected"));
    auto credentials = access.credentials();
    if (!credentials) return std::unexpected(std::move(credentials.error()));
    auto context = validate_panel_base(credentials->base_url.view(), kBrandId, credentials->authorization,
                                       access.route);
    if (!context) return std::unexpected(panel_error_code(context.error()));
    return *std::move(context);
}

std::expected<PanelContext, PanelError> validate_panel_base(std::string_view base, std::string_view brand_id,
                                                            const secret::SecretText& authorization,
                                                            const PanelRoute& route) {
    const auto url = Url::parse(base);
    if (!url || url->scheme() != "https") return std::unexpected(PanelError::of(Kind::InvalidBaseUrl));
    const auto [primary, backup] = panel_hosts();
    // host_of gives "" for an address that does not parse, so an empty built-in host must not take
    // part, or a URL with an empty host would match it.
    const bool allowed = (!primary.empty() && ascii::iequals(url->host(), primary)) ||
                         (!backup.empty() && ascii::iequals(url->host(), backup));
    // For the brand id "b1" the path must be "/v1/projects/b1/api/v1", with or without slashes at
    // the end. Unlike the host, it is compared with case.
    const std::string panel_path = "/v1/projects/" + std::string(brand_id) + "/api/v1";
    if (!allowed || without_trailing_slashes(url->path()) != panel_path || has_extras(*url)) {
        return std::unexpected(PanelError::of(Kind::InvalidBaseUrl));
    }
    return build_panel_context(base, authorization, route);
}

std::expected<PanelContext, PanelError> build_panel_context(std::string_view base,
                                                            const secret::SecretText& authorization,
                                                            const PanelRoute& route) {
    auto url = Url::parse(base);
    if (!url || url->scheme() != "https" || url->host().empty() || has_extras(*url)) {
        return std::unexpected(PanelError::of(Kind::InvalidBaseUrl));
    }
    // Leaves exactly one slash at the end. By the URL resolution rules a relative path joined to
    // ".../v1/" keeps "v1", while one joined to ".../v1" replaces it.
    url->set_path(std::string(without_trailing_slashes(url->path())) + "/");
    if (authorization.empty() || !http::is_field_value(authorization.view())) {
        return std::unexpected(PanelError::of(Kind::InvalidAuthorization));
    }
    if (!route.make_client) return std::unexpected(PanelError::of(Kind::ClientSetup));
    // No redirect rule: a 3xx comes back as it is. No proxy: the operator is always reached directly.
    auto client = route.make_client(auth::operator_client_options(10s, kPanelTimeout));
    // Making the client can fail outright or yield a null client; both end as ClientSetup, so a
    // finished context holds a usable pointer.
    if (!client || !*client) return std::unexpected(PanelError::of(Kind::ClientSetup));
    return PanelContext{*std::move(url), authorization, *std::move(client), kPanelReplyLimit, route.gateway};
}

}  // namespace corvent::panel
