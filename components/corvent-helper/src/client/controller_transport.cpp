/*
 * Lets controller calls travel through the helper client: each route is wrapped in a controller
 * request, and controller_result maps the outcome to the transport's own errors.
 */
#include <exception>

#include "corvent/helper/client.hpp"

namespace corvent::helper {
namespace {

class PipeControllerTransport final : public mihomo::ControllerTransport {
public:
    explicit PipeControllerTransport(std::shared_ptr<HelperClient> client) : client_(std::move(client)) {}

    std::expected<mihomo::ControllerReply, mihomo::ControllerError> request(const mihomo::ControllerRoute& route,
                                                                            std::stop_token stop) override {
        try {
            return controller_result(client_->request(requests::Controller{route}, std::move(stop)));
        } catch (const std::exception&) {
            // A thread or lock the system refused: the request never went out.
            return std::unexpected(mihomo::ControllerError::unavailable());
        }
    }

private:
    // Shared, so the client lives at least as long as a transport that uses it.
    std::shared_ptr<HelperClient> client_;
};

}  // namespace

std::shared_ptr<mihomo::ControllerTransport> HelperClient::as_controller_transport() {
    // shared_from_this needs a client already owned by a shared_ptr, which is how
    // HelperClient::create makes it.
    return std::make_shared<PipeControllerTransport>(shared_from_this());
}

}  // namespace corvent::helper
