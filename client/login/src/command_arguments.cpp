/*
 * Turns members of a command's JSON argument into plain or secret texts, passing the JSON reader's
 * message on as the error. The secret readers go through take_secret(), which wipes the
 * intermediate string.
 */
#include "command_arguments.hpp"

namespace corvent::login::detail {
namespace {

// The reader's copy of a secret, wiped once it is in its own buffer.
secret::SecretText take_secret(std::string& text) {
    // The secret must be built before the wipe, since both work on the same string.
    secret::SecretText secret(text);
    secret::wipe(text);
    return secret;
}

}  // namespace

const json::Json& argument_object(const json::Json* argument) {
    // Static, so the returned reference stays valid after the call; a default JSON value is null.
    static const json::Json none;
    return argument != nullptr ? *argument : none;
}

Argument<std::string> text_member(const json::Json& object, std::string_view key) {
    auto value = json::get_string(object, key);
    if (!value) return std::unexpected(std::move(value.error().message));
    return std::move(*value);
}

Argument<std::optional<std::string>> optional_text_member(const json::Json& object, std::string_view key) {
    auto value = json::get_optional_string(object, key);
    if (!value) return std::unexpected(std::move(value.error().message));
    return std::move(*value);
}

Argument<secret::SecretText> secret_member(const json::Json& object, std::string_view key) {
    auto value = json::get_string(object, key);
    if (!value) return std::unexpected(std::move(value.error().message));
    return take_secret(*value);
}

Argument<std::optional<secret::SecretText>> optional_secret_member(const json::Json& object, std::string_view key) {
    auto value = json::get_optional_string(object, key);
    if (!value) return std::unexpected(std::move(value.error().message));
    // Success with an empty optional: an absent secret is not an error.
    if (!*value) return std::optional<secret::SecretText>();
    return std::optional<secret::SecretText>(take_secret(**value));
}

}  // namespace corvent::login::detail
