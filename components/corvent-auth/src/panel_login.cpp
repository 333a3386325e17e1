// The panel sign-in: the login POST, the subscription details, the subscription profile download and the
// project configuration document built from them, tried on each base address in turn.
#include <utility>

#include "corvent/base/json_wipe.hpp"
#include "corvent/base/secret_buffer.hpp"
#include "corvent/base/utf.hpp"
#include "panel_request.hpp"

namespace corvent::auth {
namespace {

using Kind = AuthError::Kind;
using panel::Attempt;
using panel::AttemptError;

// No path here starts with a slash. Under URL joining, a leading slash would replace the path of
// the base address instead of extending it.
constexpr std::string_view kLoginPath = "api/v1/passport/auth/login";
constexpr std::string_view kDetailsPath = "api/v1/user/getSubscribe";
constexpr std::string_view kProfilePath = "api/v1/client/subscribe";
constexpr std::string_view kApiPath = "api/v1/";
constexpr std::string_view kProfileUserAgent = "ClashMetaForAndroid/2.11.32";
constexpr std::string_view kProjectDisplayName = "Halvera";
constexpr std::string_view kPanelType = "xboard";

// What a sign-in yields: the token goes into the query of the profile address, the other value
// into the Authorization header of the details request.
struct Access {
    secret::SecretText token;
    secret::SecretText auth_data;
};

std::unexpected<AttemptError> failed(Kind kind) { return std::unexpected(AttemptError::of(kind)); }

// The non-empty string member `key` of `object`, or none.
const std::string* non_empty_string(const json::Json& object, std::string_view key) {
    // The result points into the object, so it has to be used before the object is changed or
    // wiped.
    const json::Json* value = json::find_member(object, key);
    if (!value || !value->is_string() || value->get_ref<const std::string&>().empty()) return nullptr;
    return &value->get_ref<const std::string&>();
}

// A 2xx JSON body of the sign-in, read within the reply limit.
Attempt<json::Json> parsed_reply(const http::Response& response) {
    // An oversized body is reported as a network failure, and only text that does not parse counts
    // as invalid JSON.
    if (response.body.size() > panel::kReplyLimit) return failed(Kind::Network);
    auto document = json::parse_strict(response.body);
    if (!document) return failed(Kind::InvalidJson);
    return *std::move(document);
}

// The token and the Authorization value from the reply to the login POST.
Attempt<Access> access_of(json::Json& reply) {
    // Both values have to be non-empty strings; a reply with just one of them is refused as a
    // whole.
    const json::Json* data = json::find_member(reply, "data");
    if (!data || !data->is_object()) return failed(Kind::InvalidResponse);
    const std::string* token = non_empty_string(*data, "token");
    const std::string* auth_data = non_empty_string(*data, "auth_data");
    if (!token || !auth_data) return failed(Kind::InvalidResponse);
    return Access{secret::SecretText(*token), secret::SecretText(*auth_data)};
}

// Posts the account and password to one base address and takes the two access values out of the
// reply. The plain copies made on the way, in the JSON tree, the request and the reply, are each
// wiped once they have served.
Attempt<Access> sign_in(const PanelAuthClient& client, const std::string& base, std::string_view account,
                        const secret::SecretText& password, const std::stop_token& cancel) {
    auto url = panel::join_onto(base, kLoginPath);
    if (!url) return std::unexpected(url.error());
    json::Json credentials = {{"email", account}, {"password", password.view()}};
    auto body = panel::json_body(credentials);
    // Wiped before the body is checked, so that the password does not stay in the tree when
    // serialising fails.
    json::wipe_strings(credentials);
    if (!body) return failed(Kind::RequestBuild);
    http::Request request;
    request.method = "POST";
    request.url = *std::move(url);
    request.headers = {{"Content-Type", "application/json"}};
    request.body = *std::move(body);
    request.body_limit = panel::kReplyLimit;
    // Set up once the request is filled in and kept until the function ends, so it covers each
    // return below.
    const panel::WipedRequest wiped_request(request);
    auto response = panel::send(client, base, request, cancel);
    if (!response) return std::unexpected(response.error());
    const secret::WipeOnExit wiped_reply(response->body);
    // A refused sign-in is described from the full reply, while the later steps report the status
    // alone. The error is built before the guard above wipes the body.
    if (!panel::is_success(response->status)) return std::unexpected(AttemptError{panel::error_reply(*response)});
    auto reply = parsed_reply(*response);
    if (!reply) return std::unexpected(reply.error());
    auto access = access_of(*reply);
    // The parsed tree holds its own copy of the access values, which the guard on the body does
    // not reach. Wiping before the result is looked at covers a refused reply too.
    json::wipe_strings(*reply);
    return access;
}

// The "subscription" member of the document from the panel's subscription details (none: every default).
json::Json subscription_section(const json::Json* details) {
    // Missing details or details that are no object make every lookup null, and so every field
    // takes its default.
    const auto member = [&](std::string_view key) {
        return details && details->is_object() ? json::find_member(*details, key) : nullptr;
    };
    const json::Json* plan = member("plan");
    const json::Json* plan_name = plan && plan->is_object() ? json::find_member(*plan, "name") : nullptr;
    // Only an absent member gets the default; a present one is passed on as it is, even null.
    // Details of {"u": 5, "d": null} give upload 5, download null and total 0.
    const auto or_default = [&](std::string_view key, json::Json fallback) {
        const json::Json* value = member(key);
        return value ? *value : fallback;
    };
    // The plan name is stricter than the other fields: anything but a string falls back to the
    // display name.
    return {{"name", plan_name && plan_name->is_string() ? *plan_name : json::Json(kProjectDisplayName)},
            {"upload", or_default("u", 0)},
            {"download", or_default("d", 0)},
            {"total", or_default("transfer_enable", 0)},
            {"expire", or_default("expired_at", nullptr)}};
}

// The "subscription" member built from the panel's details of the signed-in account.
Attempt<json::Json> subscription_of(const PanelAuthClient& client, const std::string& base,
                                    const secret::SecretText& auth_data, const std::stop_token& cancel) {
    auto url = panel::join_onto(base, kDetailsPath);
    if (!url) return std::unexpected(url.error());
    http::Request request;
    request.url = *std::move(url);
    // The value from the sign-in is the whole header value; no scheme word is put in front.
    request.headers = {{"Authorization", auth_data.copy_string()}};
    request.body_limit = panel::kReplyLimit;
    const panel::WipedRequest wiped_request(request);
    auto response = panel::send(client, base, request, cancel);
    if (!response) return std::unexpected(response.error());
    const secret::WipeOnExit wiped_reply(response->body);
    if (!panel::is_success(response->status)) {
        return std::unexpected(AttemptError{AuthError::http_status(response->status)});
    }
    auto reply = parsed_reply(*response);
    if (!reply) return std::unexpected(reply.error());
    // A reply without "data" is no error: the sign-in goes on with a section made of defaults.
    const json::Json* details = reply->is_object() ? json::find_member(*reply, "data") : nullptr;
    // Has to be built before the wipe below; it holds copies, so wiping the reply leaves it
    // intact.
    json::Json section = subscription_section(details);
    json::wipe_strings(*reply);  // the details repeat the token
    return section;
}

// `origin` joined with the subscription path, with the token as its query.
std::optional<Url> profile_url(const Url& origin, const secret::SecretText& token) {
    auto url = origin.join(kProfilePath);
    if (!url) return std::nullopt;
    // Encoding keeps characters with a meaning in a query from changing it: the token "a+b"
    // becomes "token=a%2Bb".
    std::string query = "token=" + form_encode(token.view());
    url->set_query(query);
    // Clears only the local text; the returned URL still carries the token, so callers have to
    // treat it as a secret.
    secret::wipe(query);
    return url;
}

// The subscription profile, downloaded from the base address in use.
Attempt<std::string> download_profile(const PanelAuthClient& client, const std::string& base,
                                      const secret::SecretText& token, const std::stop_token& cancel) {
    const auto origin = Url::parse(base);
    // A base that does not parse and a join that fails both end as none, and so as one
    // RequestBuild error before anything is sent.
    auto url = origin ? profile_url(*origin, token) : std::nullopt;
    if (!url) return failed(Kind::RequestBuild);
    http::Request request;
    request.url = *std::move(url);
    request.headers = {{"User-Agent", std::string(kProfileUserAgent)}};
    // The header goes out only when the bundled core is the extended one; otherwise the request
    // does not mention core types.
    if (auto core_types = client.core_types_header_value()) {
        request.headers.push_back({std::string(kCoreTypesHeader), *std::move(core_types)});
    }
    request.body_limit = panel::kProfileLimit;
    auto response = panel::send(client, base, request, cancel);
    if (!response) return std::unexpected(response.error());
    if (!panel::is_success(response->status)) {
        return std::unexpected(AttemptError{AuthError::http_status(response->status)});
    }
    // The text is later stored in a JSON document, whose strings have to be UTF-8, so other bytes
    // are refused here and reported as a network failure.
    if (response->body.size() > panel::kProfileLimit || !utf::is_valid_utf8(response->body)) {
        return failed(Kind::Network);
    }
    // The body is a member of the response and not a local of its own, so without the move it
    // would be copied.
    return std::move(response->body);
}

// Where the user's own programs reach the panel: on a sealed origin the primary shell origin, since plain HTTP
// only carries sealed requests.
Url public_panel_base(const PanelAuthClient& client, const std::string& base) {
    // If the shell address does not parse, the base in use is taken after all, and an empty URL if
    // that fails too.
    if (panel::travels_sealed(client, base)) {
        if (auto shell = Url::parse(client.config().shell_url)) return *shell;
    }
    return Url::parse(base).value_or(Url{});
}

json::Json login_document(std::string profile, json::Json subscription) {
    // Worked out before the profile is moved into the document, since the moved-from text could
    // look empty. A profile of spaces alone gives true, yet its text is stored unchanged.
    const bool empty = utf::trim_white_space(profile).empty();
    return {{"project", {{"name", kProjectDisplayName}}},
            {"profileYaml", std::move(profile)},
            {"subscription", std::move(subscription)},
            {"panel", {{"type", kPanelType}}},
            {"profileEmpty", empty}};
}

// Runs the whole sign-in against one base address: login, details, addresses for the user,
// profile. The first step that fails ends the attempt with its error, and no partial outcome is
// returned.
Attempt<PanelLoginOutcome> login_at(const PanelAuthClient& client, const std::string& base,
                                    const LoginCredentials& credentials, const std::stop_token& cancel) {
    // Both are dereferenced in the next step, so a missing one ends the attempt before any request
    // is sent.
    if (!credentials.account || !credentials.password) return failed(Kind::InvalidResponse);
    auto access = sign_in(client, base, *credentials.account, *credentials.password, cancel);
    if (!access) return std::unexpected(access.error());
    auto subscription = subscription_of(client, base, access->auth_data, cancel);
    if (!subscription) return std::unexpected(subscription.error());
    // Two bases are in play from here: requests keep going to the address in use, while the links
    // handed to the user are built on the public one. They differ only on a sealed origin.
    const Url public_base = public_panel_base(client, base);
    auto subscription_url = profile_url(public_base, access->token);
    auto api_base = public_base.join(kApiPath);
    // Checked before the download, so that an address that cannot be built does not cost a profile
    // transfer.
    if (!subscription_url || !api_base) return failed(Kind::RequestBuild);
    auto profile = download_profile(client, base, access->token, cancel);
    if (!profile) return std::unexpected(profile.error());

    PanelLoginOutcome outcome;
    // The link contains the token, so the plain text is wiped as soon as the outcome has taken it
    // over.
    std::string link = subscription_url->text();
    outcome.subscription_url = secret::SecretText(link);
    secret::wipe(link);
    // The access values are moved only now, as the details request and the download above still
    // read them.
    outcome.token = std::move(access->token);
    outcome.auth_data = std::move(access->auth_data);
    outcome.api_base = secret::SecretText(api_base->text());
    outcome.document = login_document(*std::move(profile), *std::move(subscription));
    return outcome;
}

}  // namespace

std::expected<PanelLoginOutcome, AuthError> PanelAuthClient::login(const LoginCredentials& credentials,
                                                                   std::stop_token cancel) {
    // Each attempt begins with a fresh login, so access values from one address are not used on
    // the next. The function captures its surroundings by reference and may only be called while
    // login is running.
    return panel::over_base_urls<PanelLoginOutcome>(
        base_urls(), panel::Retry::WhenItMovesOn,
        [&](const std::string& base) { return login_at(*this, base, credentials, cancel); });
}

}  // namespace corvent::auth
