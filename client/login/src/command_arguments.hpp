#pragma once
// Reading the page's arguments of the account commands: a missing or mistyped member fails with the JSON reader's
// message that names it; passwords are read into wiping buffers.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "corvent/base/json.hpp"
#include "corvent/base/secret_buffer.hpp"
#include "corvent/login/login_error.hpp"

namespace corvent::login::detail {

template <typename T>
using Argument = std::expected<T, std::string>;

// The argument, or null when the page sent none (every member then counts as missing).
const json::Json& argument_object(const json::Json* argument);

Argument<std::string> text_member(const json::Json& object, std::string_view key);
// Absent or null gives none.
Argument<std::optional<std::string>> optional_text_member(const json::Json& object, std::string_view key);
Argument<secret::SecretText> secret_member(const json::Json& object, std::string_view key);
Argument<std::optional<secret::SecretText>> optional_secret_member(const json::Json& object, std::string_view key);

// A command's refusal as the page receives it: the error's code.
inline std::unexpected<std::string> refused(const LoginError& error) { return std::unexpected(login_error_code(error)); }
inline std::unexpected<std::string> refused(LoginError::Kind kind) { return refused(LoginError::of(kind)); }

}  // namespace corvent::login::detail
