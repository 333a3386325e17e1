#pragma once
// The second back end's subscriptions as the page sees them, each with its subscription link kept beside it for
// the commands that install it (the link is never part of the page's record).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "corvent/base/json.hpp"
#include "corvent/base/secret_buffer.hpp"
#include "corvent/panel_service/panel_error.hpp"

namespace corvent::kxboard {

inline constexpr std::size_t kKxNameLimit = 64;  // characters of "name" and "plan_name"

struct KxSubscription {
    std::int64_t id = 0;
    std::string name;
    bool is_primary = false;
    std::optional<std::int64_t> plan_id;
    std::string plan_name;
    std::int64_t transfer_enable = 0;
    std::int64_t upload = 0;
    std::int64_t download = 0;
    std::optional<std::int64_t> device_limit;
    std::optional<std::int64_t> expired_at;
    bool auto_renewal = false;
    bool remind_expire = false;
    bool remind_traffic = false;
    bool banned = false;
    bool allow_new_period = false;
    secret::SecretText link;  // "subscribe_url"; "" when missing or not a string

    // The page's record, in its key order, without the link.
    json::Json to_json() const;
};

// The array after the envelope; one element without an id of at least 1 refuses the whole list.
std::expected<std::vector<KxSubscription>, panel::PanelError> parse_kx_subscriptions(const json::Json& value);

// The trimmed name, else the trimmed plan name, else "订阅 " and the id.
std::string kx_source_name(const KxSubscription& subscription);

}  // namespace corvent::kxboard
