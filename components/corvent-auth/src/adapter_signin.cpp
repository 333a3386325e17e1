// The adapter sign-in: where a panel takes it, and the body forms tried in turn until one is accepted.
#include <array>

#include "corvent/base/ascii.hpp"
#include "corvent/base/json_wipe.hpp"
#include "project_download.hpp"

namespace corvent::auth {
namespace {

using ConfigKind = ProjectConfigError::Kind;

constexpr std::string_view kAdapterLoginPath = "/api/v1/passport/auth/login";

struct FormField {
    std::string_view name;
    std::string_view value;
};

enum class BodyForm { Json, Form };

// The five bodies panels take, in the order they are tried.
struct BodyShape {
    BodyForm form;
    std::array<std::string_view, 3> names;  // the last is the password, the others carry the account
    // How many entries of names are in use; names[count - 1] is the password's name and the rest
    // of the array stays empty.
    std::size_t count;
};
// Order matters: adapter_sign_in stops at the first shape that succeeds or fails for good, so the
// later ones are sent only after failures that tries_next_form lets pass.
constexpr std::array<BodyShape, 5> kBodyShapes = {{
    {BodyForm::Json, {"account", "email", "password"}, 3},
    {BodyForm::Json, {"email", "password", {}}, 2},
    {BodyForm::Form, {"email", "password", {}}, 2},
    {BodyForm::Form, {"account", "password", {}}, 2},
    {BodyForm::Form, {"username", "password", {}}, 2},
}};

void append_json_string(std::string& out, std::string_view text) {
    constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (byte < 0x20) {
            out.append("\\u00").push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0xF]);
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
}

// application/x-www-form-urlencoded: alphanumerics and "*-._" kept, space as "+", every other byte %XX.
void append_form_value(std::string& out, std::string_view text) {
    constexpr char kHex[] = "0123456789ABCDEF";
    for (const char c : text) {
        // Without the cast a byte above 0x7F could be negative and index outside kHex. As
        // unsigned, 0xC3 splits into 0xC and 0x3 and is written %C3.
        const auto byte = static_cast<unsigned char>(c);
        if (ascii::is_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
            out.push_back(c);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0xF]);
        }
    }
}

// The body of one shape. Written into a buffer reserved for the longest encoding, so that no reallocation leaves
// a copy of the password behind; the caller wipes it.
std::string body_of(const BodyShape& shape, const PanelAccount& account) {
    std::string body;
    // An upper bound, not the exact size: six characters for each byte of name and value, 8 a
    // field for quotes, colon and separator, and 16 for the braces with room to spare. For "email"
    // and "password" with a 10-byte account and an 8-byte password it is 16 + (30 + 60 + 8) + (48
    // + 48 + 8) = 218. A new escape or separator must stay within this bound.
    std::size_t longest = 16;
    for (std::size_t i = 0; i < shape.count; ++i) {
        const std::size_t value = i + 1 == shape.count ? account.password.size() : account.account.size();
        longest += shape.names[i].size() * 6 + value * 6 + 8;
    }
    body.reserve(longest);
    if (shape.form == BodyForm::Json) body.push_back('{');
    for (std::size_t i = 0; i < shape.count; ++i) {
        // The last name gets the password and each earlier one the same account text, so the first
        // shape sends the account under both "account" and "email".
        const std::string_view value = i + 1 == shape.count ? account.password.view() : account.account;
        if (i > 0) body.push_back(shape.form == BodyForm::Json ? ',' : '&');
        if (shape.form == BodyForm::Json) {
            append_json_string(body, shape.names[i]);
            body.push_back(':');
            append_json_string(body, value);
        } else {
            append_form_value(body, shape.names[i]);
            body.push_back('=');
            append_form_value(body, value);
        }
    }
    if (shape.form == BodyForm::Json) body.push_back('}');
    return body;
}

// A failure after which the next body form is tried: the panel may take another form, or was briefly unable.
bool tries_next_form(const ProjectConfigError& failure) {
    // Time-outs and network failures move on to the next shape. Of the HTTP statuses only 408, 429
    // and those from 500 up do: a 503 leads to another attempt, while a 401 ends the sign-in, so
    // refused credentials are not posted again in other forms.
    if (failure.kind == ConfigKind::Timeout || failure.kind == ConfigKind::Network) return true;
    if (failure.kind != ConfigKind::HttpStatus) return false;
    return failure.status == 408 || failure.status == 429 || failure.status >= 500;
}

std::expected<PanelReply, ProjectConfigError> post_shape(http::HttpTransport& transport, const Url& url,
                                                         const BodyShape& shape, const PanelAccount& account,
                                                         const std::stop_token& cancel) {
    std::string body = body_of(shape, account);
    // Declared after body, so it is destroyed first and wipes the text while the string still owns
    // its buffer. That happens on return, after send_panel_request has finished.
    secret::WipeOnExit wipe_body(body);
    http::Request request;
    request.method = "POST";
    request.url = url;
    request.headers = {
        {"Content-Type", shape.form == BodyForm::Json ? "application/json" : "application/x-www-form-urlencoded"},
        {"Accept", "application/json"},
    };
    request.body = body;
    return send_panel_request(transport, std::move(request), cancel);
}

// The text under `key` in the reply's "data" object when it has one there, else at the reply's root.
std::optional<std::string_view> reply_text(const json::Json& reply, std::string_view key) {
    if (const json::Json* data = json::find_member(reply, "data"); data != nullptr && data->is_object()) {
        if (auto found = project::text_view(*data, key)) return found;
    }
    return project::text_view(reply, key);
}

std::expected<project::AdapterSignIn, ProjectConfigError> read_sign_in(std::string& body) {
    // body is the caller's string, taken by reference so that the wipe reaches the received text
    // itself, on the failure paths as well.
    secret::WipeOnExit wipe_body(body);
    auto reply = json::parse_strict(body);
    if (!reply) return std::unexpected(ProjectConfigError::of(ConfigKind::InvalidBody));
    const auto token = reply_text(*reply, "token");
    if (!token) {
        json::wipe_strings(*reply);
        return std::unexpected(ProjectConfigError::of(ConfigKind::MissingToken));
    }
    // The token and the usage figures are taken out before wipe_strings runs below, because the
    // token found is only a view and the wipe clears the texts in the parsed reply. auth_data is
    // optional and must likewise be copied before that wipe.
    project::AdapterSignIn signed_in{secret::SecretText(*token), std::nullopt, usage_from_value(*reply)};
    if (const auto auth_data = reply_text(*reply, "auth_data")) signed_in.auth_data = secret::SecretText(*auth_data);
    json::wipe_strings(*reply);
    return signed_in;
}

}  // namespace

// Finds the sign-in address in two stages. A URL named outright in the subscription, its "auth"
// object or the panel is returned as it stands. Otherwise one is built from the panel's base_url,
// but only for a type containing "xboard" or "v2board" in any case; the result is empty for other
// types or without a base_url.
std::optional<std::string> panel_login_url(const json::Json& panel, const json::Json& subscription) {
    const json::Json* auth = json::find_member(subscription, "auth");
    // Without an "auth" object the subscription stands in for it, so the list below never holds a
    // null pointer.
    if (auth == nullptr || !auth->is_object()) auth = &subscription;
    const auto url =
        project::first_text_view({&subscription, auth, &panel}, {"login_url", "auth_url", "api_login_url"});
    if (url) return std::string(*url);
    auto base = project::text_view(panel, "base_url");
    if (!base) return std::nullopt;
    const std::string kind = ascii::lower(project::text_view(panel, "type").value_or(""));
    if (kind.find("xboard") == std::string::npos && kind.find("v2board") == std::string::npos) return std::nullopt;
    while (!base->empty() && base->back() == '/') base->remove_suffix(1);
    // The base has lost its trailing slashes and the constant starts with one, so a base path of
    // "/x//" gives "/x/api/v1/passport/auth/login".
    return std::string(*base).append(kAdapterLoginPath);
}

namespace project {

// Posts the account in one shape after another to the same URL and reads the token from the first
// accepted reply. When none is accepted, the error returned is that of the last attempt made, not
// of the first.
std::expected<AdapterSignIn, ProjectConfigError> adapter_sign_in(const AccountHttpClient& client,
                                                                 std::string_view login_url,
                                                                 const PanelAccount& account, std::stop_token cancel) {
    auto url = parse_panel_base_url(login_url, client.allow_loopback_http);
    if (!url) return std::unexpected(url.error());
    // The credential transport is preferred when there is one, since make_account_http_client
    // builds it with the redirect rule that stays on the first origin.
    http::HttpTransport& transport = client.credential_transport ? *client.credential_transport : *client.transport;
    // A starting value that the first pass of the loop replaces, as kBodyShapes is not empty.
    std::expected<PanelReply, ProjectConfigError> reply = std::unexpected(ProjectConfigError::of(ConfigKind::Network));
    for (const BodyShape& shape : kBodyShapes) {
        reply = post_shape(transport, *url, shape, account, cancel);
        if (reply || !tries_next_form(reply.error())) break;
    }
    if (!reply) return std::unexpected(reply.error());
    return read_sign_in(reply->body);
}

}  // namespace project
}  // namespace corvent::auth
