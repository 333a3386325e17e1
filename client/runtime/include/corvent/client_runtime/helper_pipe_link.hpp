#pragma once
// The helper service link over the pipe client: what connect, disconnect and
// the desktop platform ask of the service, carried by `helper::HelperClient`.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "corvent/client_runtime/helper_control.hpp"
#include "corvent/helper/client.hpp"

namespace corvent::client_runtime {

class HelperPipeLink final : public HelperControl {
public:
    HelperPipeLink(std::shared_ptr<helper::HelperClient> client, helper::HelperIdentity identity)
        : client_(std::move(client)), identity_(std::move(identity)) {}

    // Any reply to "status" is success; no reply is the pipe client's text.
    std::expected<void, std::string> request_status() override;
    std::expected<void, std::string> start_tun(std::string_view profile,
                                               std::atomic<std::uint16_t>& mixed_port) override;
    std::expected<void, std::string> stop(std::atomic<std::uint16_t>& mixed_port) override;
    std::expected<void, std::string> recover() override;
    bool tun_active() override;
    std::shared_ptr<mihomo::ControllerTransport> as_controller_transport() override;

    const helper::HelperIdentity& identity() const override { return identity_; }
    std::expected<helper::Response, helper::HelperClientError> request(const helper::Request& request) override;
    bool has_connections() override;
    void close_connections() override;
    // The service manager's answers through the client's endpoint.
    bool service_installed() override;
    bool service_running() override;
    // The process token's user; off Windows always an error.
    std::expected<std::string, std::string> current_user_sid() override;

    helper::HelperClient& client() { return *client_; }

private:
    std::shared_ptr<helper::HelperClient> client_;
    helper::HelperIdentity identity_;
};

// The brand the client's helper service is installed under.
inline constexpr std::string_view kHelperBrand = "quendara";

#ifdef _WIN32
// The link the client runs with: the identity of `brand` under the machine's
// program data folder, the service's own pipe (accepted only from the
// service's process), the client's deadlines and automatic start. The
// identity's error text when the brand or the folder is unusable; the client
// then runs without a helper link.
std::expected<std::shared_ptr<HelperPipeLink>, std::string> system_helper_link(std::string_view brand);
#endif

}  // namespace corvent::client_runtime
