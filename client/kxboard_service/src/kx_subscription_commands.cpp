// The subscription commands of the second back end.
#include "corvent/base/utf.hpp"
#include "corvent/kxboard_service/kx_commands.hpp"
#include "corvent/kxboard_service/kx_subscriptions.hpp"
#include "kx_command_frame.hpp"

namespace corvent::kxboard {
namespace {

using detail::failure;
using panel::PanelError;

constexpr std::string_view kSubscriptionsPath = "user/subscriptions";

// Callers refuse ids below 1 first, so the last segment is plain digits: 7 gives
// "user/subscriptions/7".
std::string subscription_path(std::int64_t id) { return std::string(kSubscriptionsPath) + "/" + std::to_string(id); }

// Takes a ready context so that use and reset can look up a subscription and go on with the same
// one. Its errors are already the page's text, and callers pass them on unchanged.
std::expected<std::vector<KxSubscription>, std::string> listed(const panel::PanelContext& context) {
    auto reply = panel::kx_request(context, "GET", kSubscriptionsPath, nullptr);
    if (!reply) return failure(reply.error());
    auto subscriptions = parse_kx_subscriptions(*reply);
    if (!subscriptions) return failure(subscriptions.error());
    return *std::move(subscriptions);
}

// Fetches the whole list anew on each call and searches it, so the link and the banned flag are
// current. An id that is not listed gives the same "id" error as one below 1. The match is moved
// out of the local list, which is dropped afterwards.
std::expected<KxSubscription, std::string> find_listed(const panel::PanelContext& context, std::int64_t id) {
    auto subscriptions = listed(context);
    if (!subscriptions) return std::unexpected(std::move(subscriptions.error()));
    for (KxSubscription& subscription : *subscriptions) {
        if (subscription.id == id) return std::move(subscription);
    }
    return failure(PanelError::invalid_input("id"));
}

// The new link of a reset: the value itself when a string, else its string "subscribe_url".
std::expected<secret::SecretText, std::string> new_link(const json::Json& value) {
    const json::Json* link = value.is_object() ? json::find_member(value, "subscribe_url") : &value;
    if (!link || !link->is_string()) return failure(PanelError::of(PanelError::Kind::InvalidResponse));
    return secret::SecretText(link->get_ref<const std::string&>());
}

// Three outcomes: an error text is passed on, a switch gives the login result as JSON, and an
// install without a switch gives null, which is a success.
PanelResult installed(std::expected<std::optional<login::LoginResult>, std::string> result) {
    if (!result) return std::unexpected(std::move(result.error()));
    return *result ? (*result)->to_json() : json::Json();
}

// There is no lower limit, so an empty name is allowed, and one of exactly kKxRenameLimit
// characters passes. The caller trims first.
bool is_valid_rename(std::string_view name) {
    return panel::character_count(name) <= kKxRenameLimit && !panel::has_control_character(name);
}

}  // namespace

PanelResult kx_subscriptions(const KxAccess& access) {
    auto context = kx_context(access.panel);
    if (!context) return std::unexpected(std::move(context.error()));
    auto subscriptions = listed(*context);
    if (!subscriptions) return std::unexpected(std::move(subscriptions.error()));
    json::Json list = json::Json::array();
    // to_json leaves the link out, so the page gets the list without it and later names a
    // subscription by id alone.
    for (const KxSubscription& subscription : *subscriptions) list.push_back(subscription.to_json());
    return list;
}

// The id and the name are checked before anything is sent. The body carries the name and all three
// switches each time, so this writes the complete set and not just what changed.
PanelResult kx_subscription_update(const KxAccess& access, const KxSubscriptionUpdate& request) {
    if (request.id < 1) return failure(PanelError::invalid_input("id"));
    const std::string_view name = utf::trim_white_space(request.name);
    if (!is_valid_rename(name)) return failure(PanelError::invalid_input("name"));
    const json::Json body = json::with_sorted_keys(json::Json{{"name", std::string(name)},
                                                              {"auto_renewal", request.auto_renewal},
                                                              {"remind_expire", request.remind_expire},
                                                              {"remind_traffic", request.remind_traffic}});
    return detail::send_for_null(access, "PUT", subscription_path(request.id), &body);
}

PanelResult kx_subscription_new_period(const KxAccess& access, const KxIdRequest& request) {
    if (request.id < 1) return failure(PanelError::invalid_input("id"));
    return detail::send_for_null(access, "POST", subscription_path(request.id) + "/new-period", nullptr);
}

// The page sends only an id, so the link, name and primary flag are taken from a fresh list.
// Nothing is changed at the back end: the one request here is that GET, and the rest is the local
// install.
PanelResult kx_subscription_use(const KxAccess& access, const KxUseRequest& request) {
    if (request.id < 1) return failure(PanelError::invalid_input("id"));
    auto context = kx_context(access.panel);
    if (!context) return std::unexpected(std::move(context.error()));
    auto subscription = find_listed(*context, request.id);
    if (!subscription) return std::unexpected(std::move(subscription.error()));
    // Checked before the link is used. This text goes to the page as it stands, not through
    // failure.
    if (subscription->banned) return std::unexpected(std::string(kBannedSubscriptionText));
    // Calling an empty std::function throws, so an access without an installer is answered with a
    // code word.
    if (!access.install) return std::unexpected(std::string("unsupported"));
    // No link is replaced here, hence nullopt. The views and the temporary name stay valid until
    // the call returns.
    return installed(access.install(request.request_id, subscription->link.view(), kx_source_name(*subscription),
                                    subscription->is_primary, std::nullopt));
}

PanelResult kx_subscription_reset(const KxAccess& access, const KxUseRequest& request) {
    if (request.id < 1) return failure(PanelError::invalid_input("id"));
    auto context = kx_context(access.panel);
    if (!context) return std::unexpected(std::move(context.error()));
    // Must come before the reset request: it supplies the old link, which the install needs to
    // tell whether the replaced one was in use, and it keeps an unlisted id from being reset.
    auto subscription = find_listed(*context, request.id);
    if (!subscription) return std::unexpected(std::move(subscription.error()));
    auto reply = panel::kx_request(*context, "POST", subscription_path(request.id) + "/reset-security", nullptr);
    if (!reply) return failure(reply.error());
    auto link = new_link(*reply);
    if (!link) return std::unexpected(std::move(link.error()));
    if (!access.install) return std::unexpected(std::string("unsupported"));
    // Passes the new link to install and the old one as replaced. If the old link was not in use,
    // the install reports no switch and the page gets null. The name and the primary flag come
    // from the list read before the reset.
    return installed(access.install(request.request_id, link->view(), kx_source_name(*subscription),
                                    subscription->is_primary, subscription->link.view()));
}

}  // namespace corvent::kxboard
