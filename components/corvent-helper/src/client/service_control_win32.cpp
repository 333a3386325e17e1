/*
 * Starts and queries the helper's Windows service through the service control manager. Each call
 * opens its own handles with just the rights it needs, reads the status afresh and closes the
 * handles on return, so nothing is kept between calls. A state is therefore only true of the
 * moment it was read.
 */
#include "service_control_win32.hpp"

#include "corvent/base/utf.hpp"
#include "corvent/base/win32_handle.hpp"
#include "corvent/helper/win32_helper_endpoint.hpp"

namespace corvent::helper {
namespace {

// Members are destroyed in reverse order, so the service handle closes before the manager's.
struct ServiceHandles {
    win32::UniqueServiceHandle manager;
    win32::UniqueServiceHandle service;
};

std::expected<ServiceHandles, OsError> open_service(const HelperIdentity& identity, DWORD rights) {
    ServiceHandles opened;
    opened.manager.reset(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!opened.manager) return std::unexpected(last_os_error("OpenSCManagerW"));
    const auto name = utf::to_wide(identity.service_name);
    // A name that does not convert to UTF-16 is reported as an invalid name for OpenServiceW,
    // although that call was never made.
    if (!name) return std::unexpected(os_error_from_code(ERROR_INVALID_NAME, "OpenServiceW"));
    opened.service.reset(OpenServiceW(opened.manager.get(), name->c_str(), rights));
    if (!opened.service) return std::unexpected(last_os_error("OpenServiceW"));
    return opened;
}

std::expected<SERVICE_STATUS_PROCESS, OsError> query_status(SC_HANDLE service) {
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                              &needed)) {
        return std::unexpected(last_os_error("QueryServiceStatusEx"));
    }
    return status;
}

}  // namespace

std::expected<void, OsError> start_helper_service(const HelperIdentity& identity) {
    // The query right is needed as well, because the state is read before starting.
    auto opened = open_service(identity, SERVICE_START | SERVICE_QUERY_STATUS);
    if (!opened) return std::unexpected(std::move(opened.error()));
    const auto status = query_status(opened->service.get());
    if (!status) return std::unexpected(status.error());
    if (status->dwCurrentState != SERVICE_STOPPED) return {};
    // Success means that the start was accepted; the service may still be starting, and this does
    // not wait for it to report that it runs.
    if (!StartServiceW(opened->service.get(), 0, nullptr)) return std::unexpected(last_os_error("StartServiceW"));
    return {};
}

// Also false when the service exists but cannot be opened, for example because access is denied.
bool helper_service_installed(const HelperIdentity& identity) {
    return open_service(identity, SERVICE_QUERY_STATUS).has_value();
}

bool helper_service_running(const HelperIdentity& identity) {
    auto opened = open_service(identity, SERVICE_QUERY_STATUS);
    if (!opened) return false;
    const auto status = query_status(opened->service.get());
    // A service that is still starting or stopping counts as running, while a status that cannot
    // be read counts as not running.
    return status && status->dwCurrentState != SERVICE_STOPPED;
}

// Zero means that the service is stopped; a service that cannot be opened or queried gives an
// error instead.
std::expected<std::uint32_t, OsError> service_process_id(const HelperIdentity& identity) {
    auto opened = open_service(identity, SERVICE_QUERY_STATUS);
    if (!opened) return std::unexpected(std::move(opened.error()));
    const auto status = query_status(opened->service.get());
    if (!status) return std::unexpected(status.error());
    if (status->dwCurrentState == SERVICE_STOPPED) return 0;
    return status->dwProcessId;
}

}  // namespace corvent::helper
