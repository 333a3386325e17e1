// The second back end's subscription list and the name a subscription takes as a source.
#include "corvent/kxboard_service/kx_subscriptions.hpp"

#include "corvent/base/utf.hpp"
#include "corvent/kxboard_service/kx_frame.hpp"

namespace corvent::kxboard {
namespace {

using panel::PanelError;

// An empty optional is written as JSON null, not as 0 or a missing key, so whoever reads the
// output can tell a value sent as 0 from one that was absent or unreadable.
json::Json optional_int(const std::optional<std::int64_t>& value) { return value ? json::Json(*value) : json::Json(); }

// The id inside the nested plan wins over the flat plan_id: {"plan":{"id":"3"},"plan_id":9} gives
// 3. The flat key is the fallback when plan is missing or has no readable id.
std::optional<std::int64_t> plan_id_of(const json::Json& element) {
    const json::Json* plan = json::find_member(element, "plan");
    if (plan) {
        if (auto id = kx_read_int(*plan, "id")) return id;
    }
    return kx_read_int(element, "plan_id");
}

// A missing or non-string subscribe_url gives an empty secret instead of refusing the element, so
// a caller has to expect an empty link.
secret::SecretText link_of(const json::Json& element) {
    const json::Json* link = json::find_member(element, "subscribe_url");
    return link && link->is_string() ? secret::SecretText(link->get_ref<const std::string&>()) : secret::SecretText();
}

// Takes an id that parse_kx_subscriptions has already checked. The other fields fall back to a
// default or to empty, so nothing in here can refuse the element.
KxSubscription read_subscription(const json::Json& element, std::int64_t id) {
    const json::Json* plan = json::find_member(element, "plan");
    KxSubscription s;
    s.id = id;
    s.name = kx_read_text(element, "name", kKxNameLimit);
    s.is_primary = kx_read_flag(element, "is_primary");
    s.plan_id = plan_id_of(element);
    s.plan_name = plan ? kx_read_text(*plan, "name", kKxNameLimit) : std::string();
    // Unreadable amounts become 0, while device_limit and expired_at below stay empty and are
    // written as null. Negative amounts pass through unchanged.
    s.transfer_enable = kx_read_int(element, "transfer_enable").value_or(0);
    s.upload = kx_read_int(element, "u").value_or(0);
    s.download = kx_read_int(element, "d").value_or(0);
    s.device_limit = kx_read_int(element, "device_limit");
    s.expired_at = kx_read_int(element, "expired_at");
    s.auto_renewal = kx_read_flag(element, "auto_renewal");
    s.remind_expire = kx_read_flag(element, "remind_expire");
    s.remind_traffic = kx_read_flag(element, "remind_traffic");
    s.banned = kx_read_flag(element, "banned");
    s.allow_new_period = kx_read_flag(element, "allow_new_period");
    s.link = link_of(element);
    return s;
}

}  // namespace

// Leaves out link on purpose of the contract: the tests check that its address does not appear in
// this output. A new field has to be added here by hand, and the tests compare the key order too.
json::Json KxSubscription::to_json() const {
    return json::Json{{"id", id},
                      {"name", name},
                      {"is_primary", is_primary},
                      {"plan_id", optional_int(plan_id)},
                      {"plan_name", plan_name},
                      {"transfer_enable", transfer_enable},
                      {"upload", upload},
                      {"download", download},
                      {"device_limit", optional_int(device_limit)},
                      {"expired_at", optional_int(expired_at)},
                      {"auto_renewal", auto_renewal},
                      {"remind_expire", remind_expire},
                      {"remind_traffic", remind_traffic},
                      {"banned", banned},
                      {"allow_new_period", allow_new_period}};
}

// Refuses the whole list when one element has no usable id, rather than returning a shortened
// list. An empty array is a valid, empty list, and the elements keep their order.
std::expected<std::vector<KxSubscription>, PanelError> parse_kx_subscriptions(const json::Json& value) {
    const auto refused = std::unexpected(PanelError::of(PanelError::Kind::InvalidResponse));
    if (!value.is_array()) return refused;
    std::vector<KxSubscription> subscriptions;
    for (const json::Json& element : value) {
        const auto id = kx_read_int(element, "id");
        // An element that is not an object has no readable id and ends here as well. Ids start at
        // 1, so 0 and negative numbers are refused.
        if (!id || *id < 1) return refused;
        subscriptions.push_back(read_subscription(element, *id));
    }
    return subscriptions;
}

// Tries the name, then the plan name, both trimmed, so a name of blanks counts as missing. The
// last resort is built from the id, for example "订阅 12", so the result is not empty.
std::string kx_source_name(const KxSubscription& subscription) {
    if (const auto name = utf::trim_white_space(subscription.name); !name.empty()) return std::string(name);
    if (const auto plan = utf::trim_white_space(subscription.plan_name); !plan.empty()) return std::string(plan);
    return "订阅 " + std::to_string(subscription.id);
}

}  // namespace corvent::kxboard
