#include "corvent/login/login_progress.hpp"

namespace corvent::login {

std::string_view login_phase_word(LoginPhase phase) {
    switch (phase) {
        case LoginPhase::FetchingConfig: return "fetching_config";
        case LoginPhase::Authenticating: return "authenticating";
        case LoginPhase::Validating: return "validating";
        case LoginPhase::Saving: return "saving";
        case LoginPhase::Complete: return "complete";
    }
    return "complete";
}

void emit_login_progress(LoginProgressSink& sink, LoginPhase phase) {
    json::Json payload = json::Json::object();
    payload["phase"] = std::string(login_phase_word(phase));
    (void)sink.emit_to_main(kLoginProgressEvent, payload);
}

}  // namespace corvent::login
