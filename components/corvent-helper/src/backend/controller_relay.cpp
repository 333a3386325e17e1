#include "corvent/base/utf.hpp"
#include "corvent/helper/core_backend.hpp"
#include "corvent/mihomo/controller.hpp"
#include "worker_pool.hpp"

namespace corvent::helper {
namespace {

using mihomo::ControllerError;

ErrorCode relay_failure_code(const ControllerError& error) {
    switch (error.kind) {
        case ControllerError::Kind::Timeout:
        case ControllerError::Kind::Unavailable: return ErrorCode::NotReady;
        default: return ErrorCode::Internal;
    }
}

// A copy of the back end's controller client and a share of its pool: usable
// after the back end's mutex is released, and after the request that made it.
class RelayHandle final : public ControllerHandle {
public:
    RelayHandle(mihomo::ControllerClient client, std::shared_ptr<WorkerPool> pool)
        : client_(std::move(client)), pool_(std::move(pool)) {}

    std::expected<ControllerAnswer, ErrorCode> request(const mihomo::ControllerRequest& request) override {
        // Any status comes back with its body.
        auto reply = pool_->run([&] { return mihomo::Controller::relay(client_, request); });
        if (!reply) return std::unexpected(relay_failure_code(reply.error()));
        if (!utf::is_valid_utf8(reply->body)) return std::unexpected(ErrorCode::Internal);
        return ControllerAnswer{reply->status, std::move(reply->body)};
    }

private:
    mihomo::ControllerClient client_;
    std::shared_ptr<WorkerPool> pool_;
};

}  // namespace

std::expected<std::shared_ptr<ControllerHandle>, ErrorCode> CoreBackend::controller() {
    if (!tun_active()) return std::unexpected(ErrorCode::NotReady);
    return std::make_shared<RelayHandle>(client_, controller_pool_);
}

}  // namespace corvent::helper
