/*
 * Fetches a subscription profile and records in the setup how it was obtained. download_url picks
 * the URL template and, where it has a placeholder, fills in a token from the document or from an
 * adapter sign-in. The finished URL is then parsed and fetched, and profile_of decrypts the body
 * or checks it as plain text. Usage figures from the document, the reply header and the sign-in
 * are merged at the end. Requests made here go through send_panel_request, which applies the size
 * limit, cancellation and status rules.
 */
#include "project_download.hpp"

#include "corvent/base/ascii.hpp"
#include "corvent/base/utf.hpp"

namespace corvent::auth {
namespace {

using ConfigKind = ProjectConfigError::Kind;
using project::Sections;

constexpr std::string_view kDefaultPlaceholder = "{token}";
constexpr std::string_view kProfileAccept = "text/yaml,text/plain,application/yaml,application/json";

ProjectConfigError error(ConfigKind kind) { return ProjectConfigError::of(kind); }

ProjectConfigError from_transport(const http::HttpError& failure, const std::stop_token& cancel) {
    switch (failure.kind) {
        case http::HttpError::Kind::Timeout: return error(ConfigKind::Timeout);
        case http::HttpError::Kind::TooLarge: return error(ConfigKind::TooLarge);
        // A transport that reports Cancelled while the caller's token has not fired is a Network
        // failure, not a user's cancel.
        case http::HttpError::Kind::Cancelled: return error(cancel.stop_requested() ? ConfigKind::Cancelled : ConfigKind::Network);
        default: return error(ConfigKind::Network);
    }
}

// The template with every occurrence of the placeholder replaced by the token.
secret::SecretText fill_template(std::string_view url_template, std::string_view placeholder,
                                 const secret::SecretText& token) {
    std::string filled;
    secret::WipeOnExit wipe_filled(filled);
    // An upper bound for the result, so the appends never reallocate and leave token bytes in a
    // freed buffer that the wipe cannot reach. A 30-byte template with a 7-byte placeholder and a
    // 10-byte token reserves 30 + (4 + 1) * 10 = 80. The placeholder must not be empty, or this
    // divides by zero; text_view guarantees that by returning no blank text.
    filled.reserve(url_template.size() + (url_template.size() / placeholder.size() + 1) * token.size());
    for (std::size_t at = url_template.find(placeholder); at != std::string_view::npos;
         at = url_template.find(placeholder)) {
        filled.append(url_template.substr(0, at)).append(token.view());
        // Cutting off the handled part means that an inserted token is never searched itself:
        // "a{token}b" with token "xy" becomes "axyb".
        url_template.remove_prefix(at + placeholder.size());
    }
    filled.append(url_template);
    return secret::SecretText(filled);
}

// The download URL: the template as it is, or with the token put in (from the document or an adapter sign-in).
std::expected<secret::SecretText, ProjectConfigError> download_url(const AccountHttpClient& client,
                                                                  const Sections& s,
                                                                  const std::optional<PanelAccount>& credentials,
                                                                  const std::stop_token& cancel, ProjectSetup& setup,
                                                                  SubscriptionUsage& sign_in_usage) {
    const std::string_view placeholder =
        project::text_view(*s.subscription, "token_placeholder").value_or(kDefaultPlaceholder);
    // Section order outranks key order: a "gateway_url" in the subscription beats a "url_template"
    // in the config.
    const auto url_template = project::first_text_view(
        {s.subscription, s.config, s.root}, {"url_template", "url", "api", "api_url", "endpoint_url", "gateway_url"});
    if (!url_template) return std::unexpected(error(ConfigKind::InvalidConfig));
    // A template with neither placeholder is final. It returns before the token lookup, so no
    // credentials are needed and setup.token stays unset.
    if (url_template->find(placeholder) == std::string_view::npos &&
        url_template->find(kDefaultPlaceholder) == std::string_view::npos) {
        return secret::SecretText(*url_template);
    }
    // A token in the document comes first; credentials are then ignored and no sign-in request is
    // made.
    if (auto token = project::text_view(*s.subscription, "token")) {
        setup.token = secret::SecretText(*token);
    } else {
        // Signing in needs both credentials and a login address; lacking either one is reported as
        // MissingToken.
        const auto login_url = credentials ? panel_login_url(*s.panel, *s.subscription) : std::nullopt;
        if (!login_url) return std::unexpected(error(ConfigKind::MissingToken));
        auto signed_in = project::adapter_sign_in(client, *login_url, *credentials, cancel);
        if (!signed_in) return std::unexpected(signed_in.error());
        setup.token = std::move(signed_in->token);
        setup.auth_data = std::move(signed_in->auth_data);
        sign_in_usage = signed_in->usage;
    }
    return fill_template(*url_template, placeholder, *setup.token);
}

// GET (or POST) the profile; a GET refused with 405 goes once more as POST.
std::expected<PanelReply, ProjectConfigError> fetch_profile(const AccountHttpClient& client, const Url& url,
                                                            bool post, const std::stop_token& cancel) {
    // Builds a new request per call, because send_panel_request consumes the one it is given.
    const auto send = [&](std::string method) {
        http::Request request;
        request.method = std::move(method);
        request.url = url;
        request.headers.push_back({"Accept", std::string(kProfileAccept)});
        return send_panel_request(*client.transport, std::move(request), cancel);
    };
    auto reply = send(post ? "POST" : "GET");
    // Only a GET answered with 405 is repeated, and the POST's outcome then stands, even if it is
    // a failure. A subscription that asked for POST gets a single try.
    if (!post && !reply && reply.error() == ProjectConfigError::http_status(405)) return send("POST");
    return reply;
}

// The figures of a "subscription-userinfo" header made only of printable ASCII and tabs.
SubscriptionUsage header_usage(const http::Headers& headers) {
    const auto header = http::find_header(headers, "subscription-userinfo");
    if (!header) return {};
    for (const char c : *header) {
        // Bytes above 127 fail this test whether char is signed (negative, so below 32) or
        // unsigned (above 126). One such byte discards the header's figures but does not fail the
        // download.
        if (c != '\t' && (c < 32 || c > 126)) return {};
    }
    return parse_userinfo_lenient(*header);
}

// The profile in the reply body, opened when the subscription says it is encrypted.
std::expected<std::string, ProjectConfigError> profile_of(std::string body, const Sections& s) {
    if (project::is_true(*s.subscription, "encrypted")) {
        const json::Json* descriptor = json::find_member(*s.subscription, "encryption");
        // Without an "encryption" object the subscription section itself serves as the descriptor,
        // so its fields may stand there directly.
        if (descriptor == nullptr || !descriptor->is_object()) descriptor = s.subscription;
        return decrypt_config_object(body, *descriptor, *s.subscription);
    }
    if (!utf::is_valid_utf8(body)) return std::unexpected(error(ConfigKind::InvalidBody));
    return body;
}

}  // namespace

namespace project {

// On failure `setup` may already hold a token and sign-in data, since download_url writes them
// before the profile is requested. A caller must drop it then, as apply_project_config does.
std::expected<void, ProjectConfigError> download_profile(const AccountHttpClient& client, const Sections& sections,
                                                         const std::optional<PanelAccount>& credentials,
                                                         std::stop_token cancel, ProjectSetup& setup) {
    SubscriptionUsage sign_in_usage;
    auto url_text = download_url(client, sections, credentials, cancel, setup, sign_in_usage);
    if (!url_text) return std::unexpected(url_text.error());
    // Parsed only once the token is in place, so the check sees the final address and not the
    // template.
    auto url = parse_panel_base_url(url_text->view(), client.allow_loopback_http);
    if (!url) return std::unexpected(url.error());
    const auto method = project::text_view(*sections.subscription, "method");
    // The method is compared without regard to case; a missing one, or anything but POST, means
    // GET.
    auto reply = fetch_profile(client, *url, method && ascii::iequals(*method, "POST"), cancel);
    if (!reply) return std::unexpected(reply.error());
    auto profile = profile_of(std::move(reply->body), sections);
    if (!profile) return std::unexpected(profile.error());
    setup.profile_text = *std::move(profile);
    // Only the body was moved out of the reply above, so its headers can still be read here.
    setup.usage = merge_usage(usage_from_document(*sections.root),
                              merge_usage(header_usage(reply->headers), sign_in_usage));
    setup.subscription_url = *std::move(url_text);
    return {};
}

}  // namespace project

std::expected<PanelReply, ProjectConfigError> send_panel_request(http::HttpTransport& transport, http::Request request,
                                                                 std::stop_token cancel) {
    if (cancel.stop_requested()) return std::unexpected(error(ConfigKind::Cancelled));
    // Replaces whatever limit the caller had set on the request.
    request.body_limit = kProjectBodyLimit;
    auto response = transport.send(std::move(request), cancel);
    // Asked again after the exchange: a stop that fired meanwhile wins over the outcome, even over
    // a complete successful reply.
    if (cancel.stop_requested()) return std::unexpected(error(ConfigKind::Cancelled));
    if (!response) return std::unexpected(from_transport(response.error(), cancel));
    if (response->status < 200 || response->status > 299) {
        return std::unexpected(ProjectConfigError::http_status(response->status));
    }
    return PanelReply{response->status, std::move(response->headers), std::move(response->body)};
}

}  // namespace corvent::auth
