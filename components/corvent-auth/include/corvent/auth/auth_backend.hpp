#pragma once
// The account panel as the account flows see it: five blocking operations, each cancelled through a stop token.
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "corvent/base/json.hpp"
#include "corvent/base/secret_buffer.hpp"

namespace corvent::auth {

// Why a panel operation failed.
struct AuthError {
    enum class Kind {
        RequestBuild,     // joining the base address and path, or building the request, failed
        Cancelled,        // the operation's token fired
        Timeout,          // a transport time-out, reading the body included
        Network,          // any other transport failure
        HttpStatus,       // `status`
        ServerMessage,    // `message`: the panel's own text, cleaned
        InvalidJson,      // the reply body could not be read or is not JSON
        NotAnObject,
        InvalidResponse,
    };

    Kind kind = Kind::Network;
    std::uint16_t status = 0;  // HttpStatus only
    std::string message;       // ServerMessage only

    static AuthError of(Kind kind) { return AuthError{kind, 0, {}}; }
    static AuthError http_status(std::uint16_t code) { return AuthError{Kind::HttpStatus, code, {}}; }
    static AuthError server_message(std::string text) { return AuthError{Kind::ServerMessage, 0, std::move(text)}; }

    std::string display() const;
    friend bool operator==(const AuthError&, const AuthError&) = default;
};

// What the sign-in flow hands to `AuthBackend::login`; only the account and the password reach the panel.
struct LoginCredentials {
    std::string identifier;
    std::string device_id;
    std::string platform;
    std::string client_version;
    std::optional<std::string> account;  // the e-mail address at the panel
    std::optional<secret::SecretText> password;
};

struct RegisterInput {
    std::string email;
    secret::SecretText password;
    std::string email_code;
    std::optional<std::string> invite_code;
};

struct ForgetPasswordInput {
    std::string email;
    secret::SecretText password;  // the new one
    std::string email_code;
};

// The result of a sign-in: the access values the sign-in flow stores as session secrets, and the project
// configuration document it applies. The four values are optional in the type; the flow falls back to the
// document's own for a missing one.
struct PanelLoginOutcome {
    std::optional<secret::SecretText> subscription_url;
    std::optional<secret::SecretText> token;
    std::optional<secret::SecretText> auth_data;  // the panel's Authorization value
    std::optional<secret::SecretText> api_base;
    json::Json document;
};

struct RegistrationOptions {
    bool register_enabled = false;
    bool email_verify_enabled = false;
    bool invite_required = false;

    friend bool operator==(const RegistrationOptions&, const RegistrationOptions&) = default;
};

// Every operation blocks until it has an answer and returns AuthError::Kind::Cancelled soon after `cancel`
// fires. Implementations are shared between threads.
class AuthBackend {
public:
    virtual ~AuthBackend() = default;

    virtual std::expected<PanelLoginOutcome, AuthError> login(const LoginCredentials& credentials,
                                                              std::stop_token cancel) = 0;
    virtual std::expected<RegistrationOptions, AuthError> guest_config(std::stop_token cancel) = 0;
    virtual std::expected<void, AuthError> send_email_verify(std::string_view email, bool is_forget,
                                                             std::stop_token cancel) = 0;
    // The panel's "register" operation (the word itself is reserved in C++).
    virtual std::expected<void, AuthError> register_account(const RegisterInput& input, std::stop_token cancel) = 0;
    virtual std::expected<void, AuthError> forget_password(const ForgetPasswordInput& input,
                                                           std::stop_token cancel) = 0;
};

}  // namespace corvent::auth
