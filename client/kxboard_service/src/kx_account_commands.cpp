// The session, order and gift-card commands of the second back end, and the frame all its commands share.
#include "corvent/base/utf.hpp"
#include "corvent/kxboard_service/kx_commands.hpp"
#include "corvent/kxboard_service/kx_orders.hpp"
#include "kx_command_frame.hpp"

namespace corvent::kxboard {
namespace {

using detail::failure;
using panel::PanelError;

// Counted in characters after trimming, so a code with multi-byte letters has the same room as an
// ASCII one.
constexpr std::size_t kGiftcardLimit = 64;  // characters

// Reader for send_and_read. The result starts as an array, so an account with no sessions gives
// the page [] and not null; a parse failure passes on unchanged and gets its code word in
// send_and_read.
std::expected<json::Json, PanelError> sessions_of(const json::Json& value) {
    auto sessions = parse_kx_sessions(value);
    if (!sessions) return std::unexpected(sessions.error());
    json::Json list = json::Json::array();
    for (const KxSession& session : *sessions) list.push_back(session.to_json());
    return list;
}

std::expected<json::Json, PanelError> preview_of(const json::Json& value) {
    auto preview = parse_kx_order_preview(value);
    if (!preview) return std::unexpected(preview.error());
    return preview->to_json();
}

// Shared by preview and create, so both refuse the same orders with the same word. The body is
// built before send_and_read asks for the context, which means a bad order costs no sign-in lookup
// and no request; only `path` and `read` differ between the two commands.
PanelResult send_order(const KxAccess& access, const KxOrderRequest& request, std::string_view path,
                       const std::function<std::expected<json::Json, PanelError>(const json::Json&)>& read) {
    auto body = kx_order_body(request);
    if (!body) return failure(body.error());
    return detail::send_and_read(access, "POST", path, &*body, read);
}

}  // namespace

namespace detail {

// Each step runs only if the one before it succeeded. A context error is already the page's text
// and is passed on as it stands, while errors from the request and from `read` are PanelError
// values that failure turns into code words. `body` may be null for a request without one, and is
// only borrowed for the call.
PanelResult send_and_read(const KxAccess& access, std::string_view method, std::string_view path,
                          const json::Json* body,
                          const std::function<std::expected<json::Json, PanelError>(const json::Json&)>& read) {
    auto context = kx_context(access.panel);
    if (!context) return std::unexpected(std::move(context.error()));
    auto reply = panel::kx_request(*context, method, path, body);
    if (!reply) return failure(reply.error());
    auto value = read(*reply);
    if (!value) return failure(value.error());
    return *std::move(value);
}

// The reader ignores the value and returns a default Json, which is null, so an unexpected value
// cannot fail the command; context and request errors still do.
PanelResult send_for_null(const KxAccess& access, std::string_view method, std::string_view path,
                          const json::Json* body) {
    return send_and_read(access, method, path, body, [](const json::Json&) { return json::Json(); });
}

}  // namespace detail

PanelResult kx_sessions(const KxAccess& access) {
    return detail::send_and_read(access, "GET", "user/sessions", nullptr, sessions_of);
}

PanelResult kx_session_delete(const KxAccess& access, const KxSessionRequest& request) {
    // Checked before it becomes a path segment: nothing but the id's own characters reaches the URL.
    const std::string_view id = utf::trim_white_space(request.id);
    if (!is_kx_id(id)) return failure(PanelError::invalid_input("id"));
    return detail::send_for_null(access, "DELETE", "user/sessions/" + std::string(id), nullptr);
}

PanelResult kx_order_preview(const KxAccess& access, const KxOrderRequest& request) {
    return send_order(access, request, "user/orders/preview", preview_of);
}

PanelResult kx_order_create(const KxAccess& access, const KxOrderRequest& request) {
    return send_order(access, request, "user/orders", parse_kx_order_created);
}

PanelResult kx_giftcard_redeem(const KxAccess& access, const KxGiftcardRequest& request) {
    const std::string_view code = utf::trim_white_space(request.code);
    const std::size_t count = panel::character_count(code);
    // The length is checked on the trimmed text: a code of three spaces counts 0 and is refused as
    // "code", and one of exactly 64 characters passes.
    if (count < 1 || count > kGiftcardLimit || panel::has_control_character(code)) {
        return failure(PanelError::invalid_input("code"));
    }
    json::Json body{{"code", std::string(code)}};
    // An id below 1 is left out and not refused: 5 is sent as "subscription_id", while 0, -3 and
    // an absent id all give a body with "code" alone.
    if (request.subscription_id && *request.subscription_id >= 1) body["subscription_id"] = *request.subscription_id;
    return detail::send_for_null(access, "POST", "user/giftcard/redeem", &body);
}

}  // namespace corvent::kxboard
