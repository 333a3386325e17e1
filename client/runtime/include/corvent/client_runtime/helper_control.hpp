#pragma once
// The client's side of the helper service link, as far as connect, disconnect
// and the desktop platform use it; the pipe client implements it.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "corvent/helper/client_error.hpp"
#include "corvent/helper/identity.hpp"
#include "corvent/helper/request.hpp"
#include "corvent/helper/response.hpp"
#include "corvent/mihomo/controller_client.hpp"

namespace corvent::client_runtime {

// Every operation blocks until the service answered or its deadline passed;
// any thread may call any operation. Error texts are the ones the engine and
// the page see (a TUN start refusal carries the engine's refusal prefix).
class HelperControl {
public:
    virtual ~HelperControl() = default;

    // One "status" request: success for any reply, the client error's text
    // when none came (service missing, access denied, no answer in time).
    virtual std::expected<void, std::string> request_status() = 0;
    // Starts TUN with the runtime profile, requires the state "tun_active" and
    // stores the service's mixed port in `mixed_port`.
    virtual std::expected<void, std::string> start_tun(std::string_view profile,
                                                       std::atomic<std::uint16_t>& mixed_port) = 0;
    // Stops the service's connection; on success `mixed_port` becomes 0.
    virtual std::expected<void, std::string> stop(std::atomic<std::uint16_t>& mixed_port) = 0;
    // Restores what the service's TUN connection left behind.
    virtual std::expected<void, std::string> recover() = 0;
    // The service reports the state "tun_active"; every failure is false.
    virtual bool tun_active() = 0;
    // The way controller requests reach a core the service runs.
    virtual std::shared_ptr<mihomo::ControllerTransport> as_controller_transport() = 0;

    // ---- for the helper commands ----
    // The names of the service this link reaches (brand, install folder).
    virtual const helper::HelperIdentity& identity() const = 0;
    // One request on the pooled connection under the client's deadline for
    // its kind ("status" 3 s, "selfUpdate" 60 s), a stopped service started
    // first; any reply is returned.
    virtual std::expected<helper::Response, helper::HelperClientError> request(const helper::Request& request) = 0;
    // A pooled connection is open or in use at this moment.
    virtual bool has_connections() = 0;
    // Closes every pooled connection, waiting for one in use.
    virtual void close_connections() = 0;
    // The service exists; it exists and is not stopped.
    virtual bool service_installed() = 0;
    virtual bool service_running() = 0;
    // The current user's SID as text ("S-1-5-..."), or the system's error text.
    virtual std::expected<std::string, std::string> current_user_sid() = 0;
};

// The link to the helper service held by the connection state when one exists.
struct HelperLink {
    std::filesystem::path helper_exe;  // the service executable shipped beside the core folder
    std::filesystem::path core_dir;
    std::shared_ptr<HelperControl> client;
    // True while the current connection was started with a ready helper.
    std::shared_ptr<std::atomic<bool>> helper_owns_connection = std::make_shared<std::atomic<bool>>(false);
    // The mixed port the service reported for its TUN connection; 0 for none.
    std::shared_ptr<std::atomic<std::uint16_t>> helper_mixed_port = std::make_shared<std::atomic<std::uint16_t>>(0);

    // The link over `client` for the core folder `core_dir`.
    static HelperLink over(std::shared_ptr<HelperControl> client, const std::filesystem::path& core_dir);
};

}  // namespace corvent::client_runtime
