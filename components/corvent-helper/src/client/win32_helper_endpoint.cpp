/*
 * Reaches the helper service over its named pipe. open_pipe retries until a deadline, then hands
 * the handle to accept_server, which asks the injected PipeServerCheck whether the serving process
 * is the service; only then does the caller get a connection. The connection owns the pipe, and
 * its exchanges run under a timeout of their own.
 */
#include "corvent/helper/win32_helper_endpoint.hpp"

#include <thread>

#include "corvent/base/utf.hpp"
#include "corvent/helper/pipe_stream.hpp"
#include "service_control_win32.hpp"

namespace corvent::helper {
namespace {

using namespace std::chrono_literals;

// SYNCHRONIZE | FILE_READ_DATA | FILE_WRITE_DATA
constexpr DWORD kPipeAccess = 0x100003;
// The service may identify the client but never act as it.
constexpr DWORD kPipeFlags = SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;
constexpr auto kOpenRetry = 100ms;

class Win32PipeConnection final : public HelperConnection {
public:
    explicit Win32PipeConnection(win32::UniqueHandle pipe) : pipe_(std::move(pipe)) {}

    ExchangeOutcome exchange(const Request& request, std::chrono::milliseconds timeout,
                             std::stop_token stop) override {
        return exchange_with_deadline(pipe_.get(), request, timeout, std::move(stop));
    }

private:
    win32::UniqueHandle pipe_;
};

class ServiceProcessCheck final : public PipeServerCheck {
public:
    explicit ServiceProcessCheck(HelperIdentity identity) : identity_(std::move(identity)) {}

    bool is_service(std::uint32_t server_process_id) override {
        // Looked up on every call, since a restarted service has a new process id. A service
        // without a process has id 0, which must not match.
        const auto service = service_process_id(identity_);
        return service && *service != 0 && *service == server_process_id;
    }

private:
    HelperIdentity identity_;
};

class Win32HelperEndpoint final : public HelperEndpoint {
public:
    Win32HelperEndpoint(HelperIdentity identity, std::shared_ptr<PipeServerCheck> check)
        : identity_(std::move(identity)),
          pipe_name_(utf::to_wide(identity_.pipe_name).value_or(std::wstring())),
          check_(std::move(check)) {}

    std::expected<void, HelperClientError> start_service() override {
        // Success means only that the start was requested; the pipe may not exist yet, which is
        // why open_pipe keeps trying when it is missing.
        if (!start_helper_service(identity_)) return std::unexpected(HelperClientError::unavailable());
        return {};
    }
    bool service_installed() override { return helper_service_installed(identity_); }
    bool service_running() override { return helper_service_running(identity_); }

    std::expected<std::unique_ptr<HelperConnection>, HelperClientError> open_pipe(
        std::chrono::milliseconds timeout) override {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            win32::UniqueHandle pipe(CreateFileW(pipe_name_.c_str(), kPipeAccess,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                 OPEN_EXISTING, kPipeFlags, nullptr));
            if (pipe) return accept_server(std::move(pipe));
            const DWORD code = GetLastError();
            // Busy means no pipe instance is free, not found that none has been created; both can
            // pass with time. Other codes, such as access denied, end the loop at once.
            if (code != ERROR_PIPE_BUSY && code != ERROR_FILE_NOT_FOUND) {
                return std::unexpected(HelperClientError::unavailable());
            }
            // Tested after an attempt, so a zero timeout still tries once. With 250 ms and instant
            // failures, the attempts fall at about 0, 100, 200 and 300 ms, and the last one
            // reports the timeout.
            if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(HelperClientError::timeout());
            std::this_thread::sleep_for(kOpenRetry);
        }
    }

private:
    // Before a byte is written: whoever serves the pipe must be the service,
    // not a process that took the name while the service was stopped.
    std::expected<std::unique_ptr<HelperConnection>, HelperClientError> accept_server(win32::UniqueHandle pipe) {
        ULONG server = 0;
        // A failed lookup of the server's id counts as a mismatch. Returning here drops the
        // handle, which closes the pipe.
        if (!GetNamedPipeServerProcessId(pipe.get(), &server) || !check_->is_service(server)) {
            return std::unexpected(HelperClientError::protocol());
        }
        return pipe_connection(std::move(pipe));
    }

    // Must stay declared before pipe_name_, whose initializer reads it: members are initialized in
    // declaration order.
    HelperIdentity identity_;
    std::wstring pipe_name_;
    std::shared_ptr<PipeServerCheck> check_;
};

}  // namespace

std::shared_ptr<HelperEndpoint> system_helper_endpoint(const HelperIdentity& identity,
                                                       std::shared_ptr<PipeServerCheck> server_check) {
    return std::make_shared<Win32HelperEndpoint>(identity, std::move(server_check));
}

std::shared_ptr<PipeServerCheck> service_process_check(const HelperIdentity& identity) {
    return std::make_shared<ServiceProcessCheck>(identity);
}

std::unique_ptr<HelperConnection> pipe_connection(win32::UniqueHandle pipe) {
    return std::make_unique<Win32PipeConnection>(std::move(pipe));
}

}  // namespace corvent::helper
