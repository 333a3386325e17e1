// The checkout reply: read as the panel's loose record, then reduced to paid, a safe https page, or QR content.
#include "corvent/panel_service/checkout.hpp"

#include "corvent/base/url.hpp"
#include "corvent/base/utf.hpp"
#include "corvent/panel_service/panel_replies.hpp"

namespace corvent::panel {
namespace {

using Kind = PanelError::Kind;

// The pointers refer into the reply, so a record must not outlive the JSON it was read from.
struct RawCheckout {
    std::int64_t type = 0;
    const json::Json* data = nullptr;  // null counts as absent
    const json::Json* url = nullptr;   // a string when present
};

const json::Json* present(const json::Json* value) { return value && !value->is_null() ? value : nullptr; }

// Two shapes are accepted: an object with named members, or an array of one to three elements in
// the order type, data, url. For example [0, "abc"] gives type 0 and data "abc" with no url.
std::optional<RawCheckout> raw_checkout(const json::Json& value) {
    const json::Json* type = nullptr;
    const json::Json* data = nullptr;
    const json::Json* url = nullptr;
    if (value.is_object()) {
        // Strict parsing has already refused a duplicate key.
        type = json::find_member(value, "type");
        data = json::find_member(value, "data");
        url = json::find_member(value, "url");
    } else if (value.is_array() && !value.empty() && value.size() <= 3) {
        type = &value[0];
        if (value.size() > 1) data = &value[1];
        if (value.size() > 2) url = &value[2];
    } else {
        return std::nullopt;
    }
    const auto number = type ? json::as_i64(*type) : std::nullopt;
    url = present(url);
    // A null url counts as absent, but one that is neither null nor a string fails the record, as
    // does a type that is missing or no integer. This is what lets candidate read url as a string
    // without a test.
    if (!number || (url && !url->is_string())) return std::nullopt;
    return RawCheckout{*number, present(data), url};
}

// The url goes before data, even when it is an empty string. Data of another type than string
// gives no candidate.
std::optional<std::string> candidate(const RawCheckout& raw) {
    if (raw.url) return raw.url->get<std::string>();
    if (raw.data && raw.data->is_string()) return raw.data->get<std::string>();
    return std::nullopt;
}

// The text must parse as an https URL with a host, and with no user name or password in it.
bool is_safe_payment_page(std::string_view text) {
    const auto url = Url::parse(text);
    return url && url->scheme() == "https" && !url->host().empty() && url->username().empty() &&
           url->password().empty();
}

json::Json result(std::string_view status, json::Json redirect_url) {
    return json::Json{{"status", status}, {"redirect_url", std::move(redirect_url)}};
}

}  // namespace

std::expected<json::Json, PanelError> parse_checkout(const json::Json& reply) {
    // A reply with its own type at the top is already the record, and its data member is the
    // payload, so it is not unwrapped.
    const bool typed = reply.is_object() && json::find_member(reply, "type");
    const auto raw = raw_checkout(typed ? reply : unwrap_data(reply));
    if (!raw) return std::unexpected(PanelError::of(Kind::InvalidResponse));
    // The paid case returns before a candidate is looked for, so it needs neither url nor data.
    if (raw->type == -1) return result("paid", nullptr);
    if (raw->type != 0 && raw->type != 1) return std::unexpected(PanelError::of(Kind::UnsafeCheckoutResponse));
    auto text = candidate(*raw);
    if (!text) return std::unexpected(PanelError::of(Kind::InvalidResponse));
    if (raw->type == 1) {
        if (!is_safe_payment_page(*text)) return std::unexpected(PanelError::of(Kind::UnsafeCheckoutResponse));
        return result("redirect", *text);
    }
    // The size limit applies to the trimmed text and counts bytes. The view points into text,
    // which is why a copy goes into the record below.
    const std::string_view trimmed = utf::trim_white_space(*text);
    if (trimmed.empty() || trimmed.size() > kQrContentLimit || trimmed.find('<') != std::string_view::npos) {
        return std::unexpected(PanelError::of(Kind::UnsafeCheckoutResponse));
    }
    // Both keys from result are set here too, with redirect_url null; only this outcome adds
    // qr_content.
    json::Json qr = result("qr", nullptr);
    qr["qr_content"] = std::string(trimmed);
    return qr;
}

}  // namespace corvent::panel
