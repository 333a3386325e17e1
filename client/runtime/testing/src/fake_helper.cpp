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
    std::shared_ptr<FakeHelper> helper_;
};

}  // namespace

std::vector<std::string> FakeHelper::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void FakeHelper::clear_calls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

std::vector<std::string> FakeHelper::started_profiles() const {
    std::lock_guard lock(mutex_);
    return profiles_;
}

std::shared_ptr<runtime::testing::Gate> FakeHelper::hold(const std::string& operation) {
    auto gate = std::make_shared<runtime::testing::Gate>();
    std::lock_guard lock(mutex_);
    gates_[operation] = gate;
    return gate;
}

void FakeHelper::relay_to(std::optional<mihomo::ControllerClient> core) {
    std::lock_guard lock(mutex_);
    core_ = std::move(core);
}

void FakeHelper::log(const std::string& operation) {
    std::lock_guard lock(mutex_);
    calls_.push_back(operation);
}

void FakeHelper::pass_gate(const std::string& operation) {
    std::shared_ptr<runtime::testing::Gate> gate;
    {
        std::lock_guard lock(mutex_);
        if (auto found = gates_.find(operation); found != gates_.end()) {
            gate = found->second;
            gates_.erase(found);
        }
    }
    if (gate) gate->enter();
}

std::expected<void, std::string> FakeHelper::request_status() {
    log("status");
    pass_gate("status");
    return status_results.next();
}

std::expected<void, std::string> FakeHelper::start_tun(std::string_view profile,
                                                       std::atomic<std::uint16_t>& mixed_port) {
    {
        std::lock_guard lock(mutex_);
        profiles_.emplace_back(profile);
    }
    log("start_tun");
    pass_gate("start_tun");
    auto result = start_tun_results.next();
    if (result) mixed_port = service_mixed_port.load();
    return result;
}

std::expected<void, std::string> FakeHelper::stop(std::atomic<std::uint16_t>& mixed_port) {
    log("stop");
    pass_gate("stop");
    auto result = stop_results.next();
    if (result) mixed_port = 0;
    return result;
}

std::expected<void, std::string> FakeHelper::recover() {
    log("recover");
    pass_gate("recover");
    return recover_results.next();
}

bool FakeHelper::tun_active() {
    log("tun_active");
    pass_gate("tun_active");
    return tun_active_results.next();
}

std::shared_ptr<mihomo::ControllerTransport> FakeHelper::as_controller_transport() {
    return std::make_shared<RelayTransport>(shared_from_this());
}

std::expected<mihomo::ControllerReply, mihomo::ControllerError> FakeHelper::relay(
    const mihomo::ControllerRoute& route, std::stop_token stop) {
    log("controller:" + std::string(mihomo::route_tag(route)));
    std::optional<mihomo::ControllerClient> core;
    {
        std::lock_guard lock(mutex_);
        core = core_;
    }
    // The service refuses a route outside its bounds, and answers not_ready
    // without a core.
    const auto request = mihomo::route_request(route);
    if (!request) return std::unexpected(mihomo::ControllerError::invalid_configuration());
    if (!core) return std::unexpected(mihomo::ControllerError::unavailable());
    return mihomo::Controller::relay(*core, *request, stop);
}

}  // namespace corvent::client_runtime::testing
