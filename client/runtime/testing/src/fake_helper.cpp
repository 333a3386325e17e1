/*
 * Answers the helper's operations from their scripts and passes controller requests on to a core
 * the test supplies. A logged operation enters its name before it does its work, so a call held at
 * a gate has not yet taken its scripted answer. Controller traffic runs from the transport to
 * `relay`, which uses whichever core `relay_to` set last. The mutex guards the profile list and
 * that core, and is released before a call enters the log or a request goes out.
 */
#include "corvent/client_runtime/testing/fake_helper.hpp"

#include "corvent/mihomo/controller.hpp"

namespace corvent::client_runtime::testing {
namespace {

class RelayTransport final : public mihomo::ControllerTransport {
public:
    explicit RelayTransport(std::shared_ptr<FakeHelper> helper) : helper_(std::move(helper)) {}
    std::expected<mihomo::ControllerReply, mihomo::ControllerError> request(const mihomo::ControllerRoute& route,
                                                                            std::stop_token stop) override {
        return helper_->relay(route, stop);
    }

private:
    // Shared ownership keeps the helper alive for as long as a controller client keeps this
    // transport.
    std::shared_ptr<FakeHelper> helper_;
};

}  // namespace

std::vector<std::string> FakeHelper::started_profiles() const {
    std::lock_guard lock(mutex_);
    return profiles_;
}

void FakeHelper::relay_to(std::optional<mihomo::ControllerClient> core) {
    std::lock_guard lock(mutex_);
    core_ = std::move(core);
}

std::expected<void, std::string> FakeHelper::request_status() {
    log_.enter("status");
    return status_results.next();
}

std::expected<void, std::string> FakeHelper::start_tun(std::string_view profile,
                                                       std::atomic<std::uint16_t>& mixed_port) {
    {
        // Noted before the log entry, so a test that holds "start_tun" at its gate can already see
        // the profile; the lock ends first, or `started_profiles` would block meanwhile.
        std::lock_guard lock(mutex_);
        profiles_.emplace_back(profile);
    }
    log_.enter("start_tun");
    auto result = start_tun_results.next();
    // A failed start leaves the caller's port as it was.
    if (result) mixed_port = service_mixed_port.load();
    return result;
}

std::expected<void, std::string> FakeHelper::stop(std::atomic<std::uint16_t>& mixed_port) {
    log_.enter("stop");
    auto result = stop_results.next();
    if (result) mixed_port = 0;
    return result;
}

std::expected<void, std::string> FakeHelper::recover() {
    log_.enter("recover");
    return recover_results.next();
}

bool FakeHelper::tun_active() {
    log_.enter("tun_active");
    return tun_active_results.next();
}

std::shared_ptr<mihomo::ControllerTransport> FakeHelper::as_controller_transport() {
    // `shared_from_this` throws std::bad_weak_ptr unless a shared_ptr already owns the helper, so
    // tests cannot use one on the stack here.
    return std::make_shared<RelayTransport>(shared_from_this());
}

std::expected<helper::Response, helper::HelperClientError> FakeHelper::request(const helper::Request& request) {
    log_.enter("request:" + std::string(helper::request_type(request)));
    // Set even when the scripted answer is an error.
    pooled = true;
    return request_results.next();
}

void FakeHelper::close_connections() {
    log_.enter("close_connections");
    pooled = false;
}

std::expected<mihomo::ControllerReply, mihomo::ControllerError> FakeHelper::relay(
    const mihomo::ControllerRoute& route, std::stop_token stop) {
    log_.enter("controller:" + std::string(mihomo::route_tag(route)));
    std::optional<mihomo::ControllerClient> core;
    {
        std::lock_guard lock(mutex_);
        // Copied after the log entry, so a core swapped while the call was held is the one used.
        core = core_;
    }
    // The service refuses a route outside its bounds, and answers not_ready
    // without a core.
    const auto request = mihomo::route_request(route);
    // The route is checked first: a bad one is an invalid configuration even without a core.
    if (!request) return std::unexpected(mihomo::ControllerError::invalid_configuration());
    if (!core) return std::unexpected(mihomo::ControllerError::unavailable());
    return mihomo::Controller::relay(*core, *request, stop);
}

}  // namespace corvent::client_runtime::testing
