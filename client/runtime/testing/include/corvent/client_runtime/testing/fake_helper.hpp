#pragma once
// An in-memory helper service link for tests: every operation is logged and
// answers from its own script (success by default), a call can be held at a
// gate, and controller requests are relayed to a core the test runs (the
// stand-in) the way the service relays them to the core it runs.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "corvent/client_runtime/helper_control.hpp"
#include "corvent/mihomo/controller_client.hpp"
#include "corvent/runtime/testing/scripted_calls.hpp"

namespace corvent::client_runtime::testing {

class FakeHelper final : public HelperControl, public std::enable_shared_from_this<FakeHelper> {
public:
    using Void = std::expected<void, std::string>;

    runtime::testing::Script<Void> status_results{Void{}};
    runtime::testing::Script<Void> start_tun_results{Void{}};
    runtime::testing::Script<Void> stop_results{Void{}};
    runtime::testing::Script<Void> recover_results{Void{}};
    runtime::testing::Script<bool> tun_active_results{true};
    // What a successful TUN start reports as the service's mixed port.
    std::atomic<std::uint16_t> service_mixed_port{0};
    // The answers of `request` ("request:<type>" in the log); by default
    // "state" idle.
    runtime::testing::Script<std::expected<helper::Response, helper::HelperClientError>> request_results{
        helper::Response{helper::responses::State{helper::ServiceState::Idle}}};
    runtime::testing::Script<std::expected<std::string, std::string>> user_sid_results{std::string("S-1-5-21-1-2-3-1001")};
    std::atomic<bool> installed{true};
    std::atomic<bool> running{false};
    // Set by `request`, cleared by `close_connections`.
    std::atomic<bool> pooled{false};
    helper::HelperIdentity helper_identity;

    // Operation names as logged: "status", "start_tun", "stop", "recover",
    // "tun_active", and "controller:<route tag>" per relayed request.
    std::vector<std::string> calls() const { return log_.calls(); }
    void clear_calls() { log_.clear(); }
    std::vector<std::string> started_profiles() const;

    // The next call of the operation waits at the returned gate.
    std::shared_ptr<runtime::testing::Gate> hold(const std::string& operation) { return log_.hold(operation); }

    // Controller requests go to this core from now on; without one they fail
    // as Unavailable, as the service answers without a running core.
    void relay_to(std::optional<mihomo::ControllerClient> core);

    std::expected<void, std::string> request_status() override;
    std::expected<void, std::string> start_tun(std::string_view profile,
                                               std::atomic<std::uint16_t>& mixed_port) override;
    std::expected<void, std::string> stop(std::atomic<std::uint16_t>& mixed_port) override;
    std::expected<void, std::string> recover() override;
    bool tun_active() override;
    std::shared_ptr<mihomo::ControllerTransport> as_controller_transport() override;
    const helper::HelperIdentity& identity() const override { return helper_identity; }
    std::expected<helper::Response, helper::HelperClientError> request(const helper::Request& request) override;
    bool has_connections() override { return pooled.load(); }
    // Logged as "close_connections".
    void close_connections() override;
    bool service_installed() override { return installed.load(); }
    bool service_running() override { return installed.load() && running.load(); }
    std::expected<std::string, std::string> current_user_sid() override { return user_sid_results.next(); }

    // Used by the transport.
    std::expected<mihomo::ControllerReply, mihomo::ControllerError> relay(const mihomo::ControllerRoute& route,
                                                                          std::stop_token stop);

private:
    runtime::testing::OperationLog log_;
    mutable std::mutex mutex_;
    std::vector<std::string> profiles_;
    std::optional<mihomo::ControllerClient> core_;
};

}  // namespace corvent::client_runtime::testing
