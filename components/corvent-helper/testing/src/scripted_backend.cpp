/*
 * Answers backend and controller calls from preset results while logging them in order. The log is
 * written before the result is produced, and a successful start, stop or recovery also moves the
 * state that later `state` calls report.
 */
#include "corvent/helper/testing/scripted_backend.hpp"

namespace corvent::helper::testing {

std::expected<ControllerAnswer, ErrorCode> ScriptedControllerHandle::request(
    const mihomo::ControllerRequest& request) {
    requests.push_back(request);
    // Runs after the request is logged and before `answer` is read, so the callback can inspect
    // the request and still change the answer.
    if (during_request) during_request();
    return answer;
}

ServiceState ScriptedBackend::state() {
    calls.emplace_back("state");
    return current_state;
}

std::expected<void, ErrorCode> ScriptedBackend::start_tun(std::string_view profile_yaml) {
    calls.emplace_back("start_tun");
    last_profile = std::string(profile_yaml);
    // A scripted failure leaves the state as it was, though the call and profile are still
    // recorded.
    if (start_result) current_state = state_after_start;
    return start_result;
}

std::expected<void, ErrorCode> ScriptedBackend::stop() {
    calls.emplace_back("stop");
    if (stop_result) current_state = state_after_stop;
    return stop_result;
}

std::expected<void, ErrorCode> ScriptedBackend::recover() {
    calls.emplace_back("recover");
    if (recover_result) current_state = ServiceState::Idle;
    return recover_result;
}

bool ScriptedBackend::tun_active() {
    calls.emplace_back("tun_active");
    return tun;
}

std::optional<std::uint16_t> ScriptedBackend::endpoint() {
    calls.emplace_back("endpoint");
    return port;
}

std::expected<std::uint64_t, ErrorCode> ScriptedBackend::self_update() {
    calls.emplace_back("self_update");
    return update_result;
}

std::expected<std::shared_ptr<ControllerHandle>, ErrorCode> ScriptedBackend::controller() {
    calls.emplace_back("controller");
    return controller_result;
}

}  // namespace corvent::helper::testing
