// The save's argument: the object and array forms.
#include "corvent/claude_protection/claude_protection.hpp"

namespace corvent::claude_protection {
namespace {

std::unexpected<std::string> request_refusal(std::string text) { return std::unexpected(std::move(text)); }

// A missing key and an explicit null both read as no exit, so {"enabled":false} gives a plan with
// neither exit. Text is passed on as it came, spaces included, because the save normalises the
// plan later.
std::expected<std::optional<std::string>, std::string> exit_of(const json::Json* value, std::string_view key) {
    if (value == nullptr || value->is_null()) return std::nullopt;
    if (!value->is_string()) return request_refusal("invalid type for \"" + std::string(key) + "\": expected a string or null");
    return value->get<std::string>();
}

std::expected<SaveRequest, std::string> from_parts(const json::Json* enabled, const json::Json* primary,
                                                   const json::Json* backup) {
    // Only the object form can pass a null pointer here; the array form always points at real
    // elements.
    if (enabled == nullptr) return request_refusal("missing field `enabled`");
    if (!enabled->is_boolean()) return request_refusal("invalid type for \"enabled\": expected a boolean");
    auto first = exit_of(primary, "primary");
    if (!first) return std::unexpected(first.error());
    auto second = exit_of(backup, "backup");
    if (!second) return std::unexpected(second.error());
    return SaveRequest{{enabled->get<bool>(), std::move(*first), std::move(*second)}};
}

}  // namespace

std::expected<SaveRequest, std::string> SaveRequest::from_json(const json::Json& value) {
    if (value.is_array()) {
        // The exact length is checked before indexing, so [true,"a"] is refused with its length 2
        // and the third element is never touched.
        if (value.size() != 3) return request_refusal("invalid length " + std::to_string(value.size()) + ", expected 3 elements");
        return from_parts(&value[0], &value[1], &value[2]);
    }
    if (!value.is_object()) return request_refusal("invalid type: expected struct ClaudeProtectionSaveRequest");
    // Unknown keys are refused before any field is read, so {"mode":"x"} is answered with the
    // unknown field and not with the missing `enabled`.
    for (auto member = value.begin(); member != value.end(); ++member) {
        if (member.key() != "enabled" && member.key() != "primary" && member.key() != "backup") {
            return request_refusal("unknown field `" + member.key() + "`, expected one of `enabled`, `primary`, `backup`");
        }
    }
    return from_parts(json::find_member(value, "enabled"), json::find_member(value, "primary"),
                      json::find_member(value, "backup"));
}

}  // namespace corvent::claude_protection
