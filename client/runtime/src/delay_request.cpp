// The argument of the delay-test command: its object and array forms and the
// time-out's range.
#include <cstdint>

#include "corvent/client_runtime/delay_tests.hpp"

namespace corvent::client_runtime {
namespace {

// Both ends are allowed: 250 and 15000 pass, 249 and 15001 do not.
constexpr std::uint32_t kMinTimeoutMs = 250;
constexpr std::uint32_t kMaxTimeoutMs = 15000;

std::expected<std::string, std::string> node_name_of(const json::Json& value) {
    if (!value.is_string()) return std::unexpected("invalid type for \"nodeName\": expected a string");
    return value.get<std::string>();
}

// Null stands for an absent time-out.
std::expected<std::optional<std::uint32_t>, std::string> timeout_of(const json::Json& value) {
    if (value.is_null()) return std::optional<std::uint32_t>{};
    // The upper bound has to be checked before the cast below, which would wrap: 4294967296 would
    // turn into 0.
    const auto number = json::as_u64(value);
    if (!number || *number > UINT32_MAX) {
        return std::unexpected("invalid value for \"timeoutMs\": expected an unsigned 32-bit number");
    }
    return static_cast<std::uint32_t>(*number);
}

// A null pointer means the member was absent and leaves the time-out empty, the same state a JSON
// null gives. The range is not checked here, so a time-out of 100 still makes a request and is
// refused only by checked_timeout().
std::expected<DelayTestRequest, std::string> from_fields(const json::Json& node, const json::Json* timeout) {
    auto name = node_name_of(node);
    if (!name) return std::unexpected(name.error());
    DelayTestRequest request{std::move(*name), std::nullopt};
    if (timeout != nullptr) {
        auto checked = timeout_of(*timeout);
        if (!checked) return std::unexpected(checked.error());
        request.timeout_ms = *checked;
    }
    return request;
}

// Unknown members are looked for before the required one, so {"node": "a"} is reported as an
// unknown field and not as a missing nodeName.
std::expected<DelayTestRequest, std::string> delay_request_from_object(const json::Json& value) {
    for (auto member = value.begin(); member != value.end(); ++member) {
        if (member.key() != "nodeName" && member.key() != "timeoutMs") {
            return std::unexpected("unknown field `" + member.key() + "`, expected `nodeName` or `timeoutMs`");
        }
    }
    const json::Json* node = json::find_member(value, "nodeName");
    if (node == nullptr) return std::unexpected("missing field `nodeName`");
    return from_fields(*node, json::find_member(value, "timeoutMs"));
}

// [nodeName, timeoutMs], both places present.
std::expected<DelayTestRequest, std::string> from_array(const json::Json& value) {
    // The time-out's place must exist but may hold null: ["a", null] is accepted and later gets
    // the default, while ["a"] is refused with "invalid length 1".
    if (value.size() != 2) {
        return std::unexpected("invalid length " + std::to_string(value.size()) +
                               ", expected an array of nodeName and timeoutMs");
    }
    return from_fields(value[0], &value[1]);
}

}  // namespace

std::expected<DelayTestRequest, std::string> DelayTestRequest::from_json(const json::Json& value) {
    if (value.is_object()) return delay_request_from_object(value);
    if (value.is_array()) return from_array(value);
    return std::unexpected("delay test request must be an object or an array");
}

// An empty time-out takes the default without passing the range check; only a value the request
// carried is held against the bounds.
std::expected<std::chrono::milliseconds, std::string> DelayTestRequest::checked_timeout() const {
    if (!timeout_ms) return kDefaultDelayTimeout;
    if (*timeout_ms < kMinTimeoutMs || *timeout_ms > kMaxTimeoutMs) {
        return std::unexpected(std::string(kDelayTimeoutRange));
    }
    return std::chrono::milliseconds(*timeout_ms);
}

}  // namespace corvent::client_runtime
