/*
 * Client side of the ferrydock commands: requests over the helper's pipe, and a stop that goes to
 * the Windows service manager instead. Each call opens its own connection; only the hold keeps one
 * connection for two requests, because the start and its release must travel over the same pipe
 * session. Failures come back as HelperClientError values, except in the hold, which prints its
 * own lines and returns an exit code.
 */
#include "ferrydock/pipe_commands.hpp"

#include <windows.h>

#include <thread>

#include "corvent/base/utf.hpp"
#include "corvent/base/win32_handle.hpp"
#include "ferrydock/cli_texts.hpp"

namespace ferrydock {
namespace {

using Clock = std::chrono::steady_clock;

// The steady clock does not jump when the system time is set, and the cast drops the fraction:
// 12.9 ms shows as 12.
long long elapsed_ms(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// Null both for a failed exchange and for a successful one whose answer is another kind of
// response. The pointer looks into `result`, so it is valid only while that object lives.
const helper::responses::State* state_of(const ExchangeResult& result) {
    return result ? std::get_if<helper::responses::State>(&*result) : nullptr;
}

// One timed exchange of "start" with a hold: "<done> state=... after N ms" on
// `out`, or "<failed>" and the result's form on `err`; true when it succeeded.
bool timed_exchange(helper::HelperConnection& connection, const helper::Request& request,
                    std::chrono::milliseconds timeout, std::string_view done, std::string_view failed,
                    std::ostream& out, std::ostream& err) {
    // The connection is already open here, so the printed time covers the exchange alone.
    const auto started = Clock::now();
    const ExchangeResult result = helper::exchange_request(connection, request, timeout);
    if (const auto* state = state_of(result)) {
        out << done << helper::service_state_name(state->state) << " after " << elapsed_ms(started) << " ms\n";
        return true;
    }
    err << failed << exchange_form(result) << '\n';
    return false;
}

}  // namespace

// The timeout is given to the connect and again in full to the exchange, so a call can take about
// twice that long. The connection closes on return.
ExchangeResult send_request(helper::HelperEndpoint& endpoint, std::chrono::milliseconds timeout,
                            const helper::Request& request) {
    auto connection = helper::connect_helper(endpoint, timeout, true);
    if (!connection) return std::unexpected(connection.error());
    return helper::exchange_request(**connection, request, timeout);
}

// An answer that arrives but is not a State is reported as a protocol error, which keeps it apart
// from a failure to connect or exchange.
std::expected<helper::ServiceState, helper::HelperClientError> probe_state(helper::HelperEndpoint& endpoint,
                                                                           std::chrono::milliseconds timeout) {
    const ExchangeResult result = send_request(endpoint, timeout, helper::requests::Status{});
    if (!result) return std::unexpected(result.error());
    if (const auto* state = state_of(result)) return state->state;
    return std::unexpected(helper::HelperClientError::protocol());
}

// The wait and the Stop follow even when the start failed, so two result lines are printed once
// the connection is open. The exit code is 0 only when both exchanges succeeded.
int start_and_hold(helper::HelperEndpoint& endpoint, const std::string& profile, std::uint64_t hold_seconds,
                   const ProgramLimits& limits, std::ostream& out, std::ostream& err) {
    auto connection = helper::connect_helper(endpoint, limits.request, true);
    if (!connection) {
        err << connection.error().display() << '\n';
        return 1;
    }
    const bool started = timed_exchange(**connection, helper::requests::StartTun{profile}, limits.hold_exchange,
                                        texts::kStartedPrefix, texts::kStartFailed, out, err);
    std::this_thread::sleep_for(hold_duration(hold_seconds));
    const bool released = timed_exchange(**connection, helper::requests::Stop{}, limits.hold_exchange,
                                         texts::kReleasedPrefix, texts::kReleaseFailed, out, err);
    return started && released ? 0 : 1;
}

std::expected<void, helper::HelperClientError> stop_service(const helper::HelperIdentity& identity,
                                                            std::chrono::milliseconds timeout) {
    // A name that cannot be converted, a manager that cannot be opened and a service that cannot
    // be opened all give the same "unavailable".
    const auto name = corvent::utf::to_wide(identity.service_name);
    corvent::win32::UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!name || !manager) return std::unexpected(helper::HelperClientError::unavailable());
    corvent::win32::UniqueServiceHandle service(
        OpenServiceW(manager.get(), name->c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS));
    if (!service) return std::unexpected(helper::HelperClientError::unavailable());

    SERVICE_STATUS status{};
    // A service already known to be stopped gets no control. The result of the control is dropped
    // because the loop below judges by the observed state, whoever caused the stop.
    if (!QueryServiceStatus(service.get(), &status) || status.dwCurrentState != SERVICE_STOPPED) {
        (void)ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
    }
    const auto deadline = Clock::now() + timeout;
    // ControlService returns before the service has ended, so the state is polled every 100 ms. A
    // failed query counts as "not stopped yet" and is tried again until the deadline.
    while (Clock::now() < deadline) {
        if (QueryServiceStatus(service.get(), &status) && status.dwCurrentState == SERVICE_STOPPED) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::unexpected(helper::HelperClientError::timeout());
}

}  // namespace ferrydock
