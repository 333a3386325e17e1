/*
 * Checks the text a user enters for an account and returns the form to use, or an InvalidRequest
 * error. Email, codes and identifier are trimmed first and measured in bytes after that, while the
 * password and raw invite checks measure the text exactly as given. The functions keep no state
 * and can be called in any order.
 */
#include "corvent/login/account_input.hpp"

#include <algorithm>

#include "corvent/base/utf.hpp"

namespace corvent::login {
namespace {

std::unexpected<LoginError> invalid_input() { return std::unexpected(LoginError::of(LoginError::Kind::InvalidRequest)); }

// The cast matters where char is signed: byte 0xC3 would be negative there and pass as less than
// 0x80.
bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// ASCII 9 to 13 and the space are white space to Unicode as well.
bool has_white_space(std::string_view text) {
    // The loop header has no increment: next_code_point moves i past a character it could read,
    // and the failure branch steps over one byte so that the loop still ends.
    for (std::size_t i = 0; i < text.size();) {
        const auto code_point = utf::next_code_point(text, i);
        if (!code_point) {
            ++i;  // not a character: not white space either
            continue;
        }
        if (utf::is_white_space(*code_point)) return true;
    }
    return false;
}

}  // namespace

std::expected<std::string, LoginError> valid_email(std::string_view text) {
    const std::string_view email = utf::trim_white_space(text);
    if (email.size() > kMaxEmailBytes || has_white_space(email)) return invalid_input();
    const std::size_t at = email.find('@');
    if (at == std::string_view::npos || at == 0) return invalid_input();
    if (email.find('.', at + 1) == std::string_view::npos) return invalid_input();
    return std::string(email);
}

// When `required` is false, a blank code is accepted and comes back as an empty string.
std::expected<std::string, LoginError> valid_email_code(std::string_view text, bool required) {
    const std::string_view code = utf::trim_white_space(text);
    if (!is_ascii(code) || code.size() > kMaxEmailCodeBytes || (required && code.empty())) return invalid_input();
    return std::string(code);
}

// Closed registration is refused first, whatever the code. A blank code counts as none: an error
// when an invite is required, otherwise an empty optional.
std::expected<std::optional<std::string>, LoginError> valid_invite_code(const auth::RegistrationOptions& options,
                                                                        const std::optional<std::string>& code) {
    if (!options.register_enabled) return std::unexpected(LoginError::of(LoginError::Kind::AuthRejected));
    const std::string_view trimmed = code ? utf::trim_white_space(*code) : std::string_view();
    if (!trimmed.empty()) {
        if (trimmed.size() > kMaxInviteCodeBytes || !is_ascii(trimmed)) return invalid_input();
        return std::optional<std::string>(trimmed);
    }
    if (options.invite_required) return invalid_input();
    return std::optional<std::string>();
}

bool valid_password_length(std::string_view password) {
    return password.size() >= kMinPasswordBytes && password.size() <= kMaxPasswordBytes;
}

bool valid_raw_invite_length(const std::optional<std::string>& code) {
    return !code || code->size() <= kMaxInviteCodeBytes;
}

std::expected<EmailCodePurpose, LoginError> email_code_purpose(std::string_view text) {
    if (text == "register") return EmailCodePurpose::Register;
    if (text == "forgot") return EmailCodePurpose::Forgot;
    return invalid_input();
}

std::expected<std::string, LoginError> valid_identifier(std::string_view text) {
    const std::string_view identifier = utf::trim_white_space(text);
    if (identifier.empty() || identifier.size() > kMaxIdentifierBytes) return invalid_input();
    return std::string(identifier);
}

}  // namespace corvent::login
