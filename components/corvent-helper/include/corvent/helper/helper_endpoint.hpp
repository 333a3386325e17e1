#pragma once
// How the client reaches the helper service: the service manager that starts
// it and the pipe it serves. Windows implements it (`system_helper_endpoint`),
// tests use the in-memory one of the testing target.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <stop_token>

#include "corvent/helper/client_error.hpp"
#include "corvent/helper/exchange.hpp"
#include "corvent/helper/request.hpp"

namespace corvent::helper {

// One open pipe connection to the service, closed by its destructor.
class HelperConnection {
public:
    virtual ~HelperConnection() = default;
    // One request and its reply, the whole of it within `timeout`.
    virtual ExchangeOutcome exchange(const Request& request, std::chrono::milliseconds timeout,
                                     std::stop_token stop) = 0;
};

class HelperEndpoint {
public:
    virtual ~HelperEndpoint() = default;
    // Starts the service when it is stopped, without waiting for it to run;
    // nothing when it runs or is starting or stopping. Unavailable when the
    // service manager or the service cannot be opened or the start fails.
    virtual std::expected<void, HelperClientError> start_service() = 0;
    // The service exists.
    virtual bool service_installed() = 0;
    // The service exists and is in any state but stopped.
    virtual bool service_running() = 0;
    // Opens the pipe, retrying every 100 ms while it is busy or absent until
    // `timeout` has passed (then Timeout); Unavailable when the open is
    // refused otherwise; Protocol when the process serving the pipe is not
    // the service (nothing has been written to it then).
    virtual std::expected<std::unique_ptr<HelperConnection>, HelperClientError> open_pipe(
        std::chrono::milliseconds timeout) = 0;
};

// Decides, before the client writes a byte, whether the process serving an
// opened pipe is the helper service. While the service is stopped any local
// process can create the pipe's name; it must not receive the profile.
class PipeServerCheck {
public:
    virtual ~PipeServerCheck() = default;
    virtual bool is_service(std::uint32_t server_process_id) = 0;
};

// `exchange` with its failures as the client reports them: the deadline is
// Timeout, a closed pipe and every frame failure Protocol.
std::expected<Response, HelperClientError> exchange_request(HelperConnection& connection, const Request& request,
                                                            std::chrono::milliseconds timeout,
                                                            std::stop_token stop = {});

// A new greeted connection: the service started first when `auto_start`
// (its failure is Unavailable), the pipe opened within `timeout`, then
// "hello" with the protocol version under the same time-out, which must be
// answered by a compatible "hello" (anything else is Protocol). The caller
// owns the connection.
std::expected<std::unique_ptr<HelperConnection>, HelperClientError> connect_helper(
    HelperEndpoint& endpoint, std::chrono::milliseconds timeout, bool auto_start);

}  // namespace corvent::helper
