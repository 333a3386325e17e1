#pragma once
// The account detail replies (user info, subscription, traffic log, commission records, ticket detail): lenient
// readers that look a value up under several candidate keys, and one parser per reply.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "corvent/base/json.hpp"

namespace corvent::panel {

using Keys = std::initializer_list<std::string_view>;

// The first key whose value converts: an in-range integer; any other number rounded half away from zero and
// saturated (unlike the second back end's kx_read_int, which truncates); a trimmed decimal string; true 1, false 0.
std::optional<std::int64_t> read_int(const json::Json& object, Keys keys);
// The first string unchanged, or a number as JSON text; "" when none.
std::string read_text(const json::Json& object, Keys keys);
// The first key that decides: a boolean; an in-range integer (not 0); a string, untrimmed, "1" or "true" in any
// case. False when none decides.
bool read_flag(const json::Json& object, Keys keys);
// The first number, or string that parses whole as a decimal float; nothing when that value is not finite.
std::optional<double> read_number(const json::Json& object, Keys keys);

// An array, or the first list found under "data", "list", "items", "records", "tickets", searched again.
const json::Json* find_list_deep(const json::Json& value);
// The same with "data", "records", "list", "items".
const json::Json* find_traffic_list(const json::Json& value);

// Each gives the page's record, or nothing when the reply is refused.
std::optional<json::Json> parse_user_info(const json::Json& reply);
std::optional<json::Json> parse_subscribe_detail(const json::Json& reply);
std::optional<json::Json> parse_traffic_logs(const json::Json& reply);
std::optional<json::Json> parse_commission_records(const json::Json& reply);
std::optional<json::Json> parse_ticket_message(const json::Json& message);
std::optional<json::Json> parse_ticket_detail(const json::Json& reply);

inline constexpr std::size_t kTrafficEntryLimit = 20000;
inline constexpr std::size_t kTicketMessageLimit = 500;

}  // namespace corvent::panel
