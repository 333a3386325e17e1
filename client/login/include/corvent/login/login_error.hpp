#pragma once
// The error of every account command, and the code word the page receives.
#include <optional>
#include <string>

namespace corvent::login {

struct LoginError {
    enum class Kind {
        InvalidRequest,
        Busy,
        Cancelled,
        Timeout,
        AuthRejected,
        Network,
        Message,  // a text of the panel, passed on as it is
        InvalidResponse,
        Profile,
        Storage,
        Decrypt,
        Unsupported,
    };

    Kind kind = Kind::Storage;
    std::string message;  // Message only

    static LoginError of(Kind kind) { return LoginError{kind, {}}; }
    static LoginError server_message(std::string text) { return LoginError{Kind::Message, std::move(text)}; }

    friend bool operator==(const LoginError&, const LoginError&) = default;
};

// The code word of the kind, or the panel's text for Kind::Message.
std::string login_error_code(const LoginError& error);
std::optional<std::string> login_error_code(const std::optional<LoginError>& error);

}  // namespace corvent::login
