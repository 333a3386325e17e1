#pragma once
// A back end that answers as a test scripts it and records the operations it
// was asked for, standing in for the engine-driven back end; and a controller
// handle likewise.
#include <functional>
#include <string>
#include <vector>

#include "corvent/helper/backend.hpp"

namespace corvent::helper::testing {

class ScriptedControllerHandle final : public ControllerHandle {
public:
    std::expected<ControllerAnswer, ErrorCode> answer = ControllerAnswer{200, "{}"};
    // Runs inside `request`, before it answers.
    std::function<void()> during_request;
    std::vector<mihomo::ControllerRequest> requests;

    std::expected<ControllerAnswer, ErrorCode> request(const mihomo::ControllerRequest& request) override;
};

class ScriptedBackend final : public Backend {
public:
    ServiceState current_state = ServiceState::Idle;
    // The state an operation leaves behind when it succeeds.
    ServiceState state_after_start = ServiceState::TunActive;
    ServiceState state_after_stop = ServiceState::Idle;
    std::expected<void, ErrorCode> start_result;
    std::expected<void, ErrorCode> stop_result;
    std::expected<void, ErrorCode> recover_result;
    bool tun = false;
    std::optional<std::uint16_t> port;
    std::expected<std::uint64_t, ErrorCode> update_result = 1;
    std::expected<std::shared_ptr<ControllerHandle>, ErrorCode> controller_result =
        std::make_shared<ScriptedControllerHandle>();

    // The operations called, by name ("state", "start_tun", ...), in order.
    std::vector<std::string> calls;
    std::string last_profile;

    ServiceState state() override;
    std::expected<void, ErrorCode> start_tun(std::string_view profile_yaml) override;
    std::expected<void, ErrorCode> stop() override;
    std::expected<void, ErrorCode> recover() override;
    bool tun_active() override;
    std::optional<std::uint16_t> endpoint() override;
    std::expected<std::uint64_t, ErrorCode> self_update() override;
    std::expected<std::shared_ptr<ControllerHandle>, ErrorCode> controller() override;
};

}  // namespace corvent::helper::testing
