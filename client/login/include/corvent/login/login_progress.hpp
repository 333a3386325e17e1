#pragma once
// The "login-progress" event with which sign-in and registration report their phase to the main window.
#include <string_view>

#include "corvent/base/json.hpp"

namespace corvent::login {

enum class LoginPhase { FetchingConfig, Authenticating, Validating, Saving, Complete };

// "fetching_config", "authenticating", "validating", "saving", "complete".
std::string_view login_phase_word(LoginPhase phase);

// Delivers an event to the window "main"; false when it could not.
class LoginProgressSink {
public:
    virtual ~LoginProgressSink() = default;
    virtual bool emit_to_main(std::string_view event, const json::Json& payload) = 0;
};

inline constexpr std::string_view kLoginProgressEvent = "login-progress";

// Sends "login-progress" with {"phase": the phase's word}; a failure to deliver is ignored.
void emit_login_progress(LoginProgressSink& sink, LoginPhase phase);

}  // namespace corvent::login
