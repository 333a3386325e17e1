#pragma once
// The local checks of what the page sends to the account commands: each gives the cleaned value, or
// InvalidRequest (AuthRejected where registration is closed), before anything is sent to the panel.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "corvent/auth/auth_backend.hpp"
#include "corvent/login/login_error.hpp"

namespace corvent::login {

inline constexpr std::size_t kMaxIdentifierBytes = 256;
inline constexpr std::size_t kMaxEmailBytes = 254;
inline constexpr std::size_t kMinPasswordBytes = 8;
inline constexpr std::size_t kMaxPasswordBytes = 128;
inline constexpr std::size_t kMaxInviteCodeBytes = 64;
inline constexpr std::size_t kMaxEmailCodeBytes = 32;

// The text without surrounding white space: at most 254 bytes, no white space inside, an at sign that is not its
// first character and a full stop somewhere after the first at sign.
std::expected<std::string, LoginError> valid_email(std::string_view text);

// The code without surrounding white space: ASCII only, 1 to 32 bytes when required, up to 32 otherwise.
std::expected<std::string, LoginError> valid_email_code(std::string_view text, bool required);

// The invite code against the panel's options: AuthRejected when registration is closed; a code that is not
// blank after trimming must be ASCII of at most 64 bytes (then it is given trimmed); a blank or absent one counts
// as none, which is refused when the panel requires an invitation.
std::expected<std::optional<std::string>, LoginError> valid_invite_code(const auth::RegistrationOptions& options,
                                                                        const std::optional<std::string>& code);

// A new password: 8 to 128 bytes as given (white space counts and is kept).
bool valid_password_length(std::string_view password);

// The invite code before anything else is looked at: absent, or at most 64 bytes as given.
bool valid_raw_invite_length(const std::optional<std::string>& code);

// What an e-mail code is for: exactly "register" or exactly "forgot".
enum class EmailCodePurpose { Register, Forgot };
std::expected<EmailCodePurpose, LoginError> email_code_purpose(std::string_view text);

// The sign-in identifier trimmed: 1 to 256 bytes.
std::expected<std::string, LoginError> valid_identifier(std::string_view text);

}  // namespace corvent::login
