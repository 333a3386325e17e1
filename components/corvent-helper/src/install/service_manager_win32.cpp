/*
 * Implements ServiceManager on the Windows service control manager. The operations open their own
 * handles with the rights they need and close them on return, so the class holds no state and no
 * call depends on an earlier one. Text is converted from UTF-8 to UTF-16 on the way in and back on
 * the way out. Failures carry the name of the system call concerned, except in exists and
 * removable, which reduce them to false.
 */
#include <windows.h>
#include <sddl.h>

#include <vector>

#include "corvent/base/utf.hpp"
#include "corvent/base/win32_handle.hpp"
#include "corvent/helper/service_manager.hpp"

namespace corvent::helper {
namespace {

using win32::UniqueServiceHandle;

std::expected<UniqueServiceHandle, OsError> open_manager_with(DWORD rights) {
    // The null names select the local computer and its active service database.
    UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, rights));
    if (!manager) return std::unexpected(last_os_error("OpenSCManagerW"));
    return manager;
}

// `call` names the function the text was meant for, so a failed conversion is reported as an
// invalid name for that call although it never ran.
std::expected<std::wstring, OsError> wide(std::string_view text, std::string_view call) {
    auto converted = utf::to_wide(text);
    if (!converted) return std::unexpected(os_error_from_code(ERROR_INVALID_NAME, call));
    return std::move(*converted);
}

// The manager (connect right) and the service with `rights`; both stay open together.
struct OpenedService {
    // Declared first and therefore destroyed last: the service handle closes before the manager's.
    UniqueServiceHandle manager;
    UniqueServiceHandle service;
};

// Opens by service name, not display name. The connect right is enough for the manager, since
// `rights` is checked against the service itself.
std::expected<OpenedService, OsError> open_service(std::string_view name, DWORD rights) {
    auto manager = open_manager_with(SC_MANAGER_CONNECT);
    if (!manager) return std::unexpected(std::move(manager.error()));
    const auto wide_name = wide(name, "OpenServiceW");
    if (!wide_name) return std::unexpected(wide_name.error());
    UniqueServiceHandle service(OpenServiceW(manager->get(), wide_name->c_str(), rights));
    if (!service) return std::unexpected(last_os_error("OpenServiceW"));
    return OpenedService{std::move(*manager), std::move(service)};
}

// Returns the DACL as SDDL text, the form set_dacl takes, so what was read can be put back later.
// The handle needs READ_CONTROL.
std::expected<std::string, OsError> read_dacl(SC_HANDLE service) {
    DWORD needed = 0;
    // Called without a buffer, so it is expected to fail and only report the size; its result is
    // ignored, and a size still at 0 means a different failure.
    QueryServiceObjectSecurity(service, DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
    if (needed == 0) return std::unexpected(last_os_error("QueryServiceObjectSecurity"));
    std::vector<BYTE> descriptor(needed);
    if (!QueryServiceObjectSecurity(service, DACL_SECURITY_INFORMATION, descriptor.data(), needed, &needed)) {
        return std::unexpected(last_os_error("QueryServiceObjectSecurity"));
    }
    LPWSTR text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor.data(), SDDL_REVISION_1,
                                                              DACL_SECURITY_INFORMATION, &text, nullptr)) {
        return std::unexpected(last_os_error("ConvertSecurityDescriptorToStringSecurityDescriptorW"));
    }
    // The system allocated the text with LocalAlloc; the owner frees it after the return value has
    // been built from it.
    const win32::UniqueLocalMemory owner(text);
    return utf::from_wide(text);
}

// Fills the name, display name and command line and leaves the DACL empty for read to add. The
// handle needs SERVICE_QUERY_CONFIG.
std::expected<ServiceSettings, OsError> read_config(SC_HANDLE service, std::string_view name) {
    DWORD needed = 0;
    QueryServiceConfigW(service, nullptr, 0, &needed);
    if (needed == 0) return std::unexpected(last_os_error("QueryServiceConfigW"));
    // Larger than the structure alone: the strings its pointers refer to lie in the same buffer,
    // so they are copied out before it is freed.
    std::vector<BYTE> buffer(needed);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (!QueryServiceConfigW(service, config, needed, &needed)) return std::unexpected(last_os_error("QueryServiceConfigW"));
    ServiceSettings settings{std::string(name), {}, {}, std::nullopt};
    if (config->lpDisplayName) settings.display_name = utf::from_wide(config->lpDisplayName);
    if (config->lpBinaryPathName) settings.command_line = utf::from_wide(config->lpBinaryPathName);
    return settings;
}

class Win32ServiceManager final : public ServiceManager {
public:
    // Only a probe of the caller's rights: the handle closes on return, and later calls open their
    // own.
    std::expected<void, OsError> open_manager(bool create) override {
        auto manager = open_manager_with(SC_MANAGER_CONNECT | (create ? SC_MANAGER_CREATE_SERVICE : 0));
        if (!manager) return std::unexpected(std::move(manager.error()));
        return {};
    }

    bool exists(std::string_view name) override { return open_service(name, SERVICE_QUERY_STATUS).has_value(); }

    // Asks in one open for the rights that stopping, polling and deleting need, so a refusal shows
    // before the service is touched.
    bool removable(std::string_view name) override {
        return open_service(name, DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS).has_value();
    }

    // Does not apply `settings.dacl`; a caller that has one must call set_dacl afterwards.
    std::expected<void, OsError> create(const ServiceSettings& settings) override {
        auto manager = open_manager_with(SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE);
        if (!manager) return std::unexpected(std::move(manager.error()));
        const auto name = wide(settings.name, "CreateServiceW");
        const auto display = wide(settings.display_name, "CreateServiceW");
        const auto command = wide(settings.command_line, "CreateServiceW");
        if (!name || !display || !command) return std::unexpected(os_error_from_code(ERROR_INVALID_NAME, "CreateServiceW"));
        // The service starts on demand in its own process, and the null account name makes it run
        // as LocalSystem. The returned handle is only tested and closed, so it asks for little.
        const UniqueServiceHandle service(CreateServiceW(manager->get(), name->c_str(), display->c_str(),
                                                         SERVICE_QUERY_STATUS, SERVICE_WIN32_OWN_PROCESS,
                                                         SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, command->c_str(),
                                                         nullptr, nullptr, nullptr, nullptr, nullptr));
        if (!service) return std::unexpected(last_os_error("CreateServiceW"));
        return {};
    }

    std::expected<void, OsError> set_dacl(std::string_view name, std::string_view dacl) override {
        const auto text = wide(dacl, "ConvertStringSecurityDescriptorToSecurityDescriptorW");
        if (!text) return std::unexpected(text.error());
        auto opened = open_service(name, WRITE_DAC);
        if (!opened) return std::unexpected(std::move(opened.error()));
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text->c_str(), SDDL_REVISION_1, &descriptor,
                                                                  nullptr)) {
            return std::unexpected(last_os_error("ConvertStringSecurityDescriptorToSecurityDescriptorW"));
        }
        // Frees the converted descriptor on every path below, and only after
        // SetServiceObjectSecurity has used it.
        const win32::UniqueLocalMemory owner(descriptor);
        // The flag limits the change to the DACL; the owner and the other parts of the descriptor
        // stay as they are.
        if (!SetServiceObjectSecurity(opened->service.get(), DACL_SECURITY_INFORMATION, descriptor)) {
            return std::unexpected(last_os_error("SetServiceObjectSecurity"));
        }
        return {};
    }

    std::expected<ServiceSettings, OsError> read(std::string_view name) override {
        // One handle with both rights, so the configuration and the DACL come from the same opened
        // service.
        auto opened = open_service(name, SERVICE_QUERY_CONFIG | READ_CONTROL);
        if (!opened) return std::unexpected(std::move(opened.error()));
        auto settings = read_config(opened->service.get(), name);
        if (!settings) return settings;
        auto dacl = read_dacl(opened->service.get());
        if (!dacl) return std::unexpected(std::move(dacl.error()));
        settings->dacl = std::move(*dacl);
        return settings;
    }

    std::expected<ServiceRunState, OsError> query(std::string_view name) override {
        auto opened = open_service(name, SERVICE_QUERY_STATUS);
        if (!opened) return std::unexpected(std::move(opened.error()));
        SERVICE_STATUS status{};
        if (!QueryServiceStatus(opened->service.get(), &status)) return std::unexpected(last_os_error("QueryServiceStatus"));
        // A pending stop still counts as NotStopped, which keeps a caller polling until the
        // service has really ended.
        return status.dwCurrentState == SERVICE_STOPPED ? ServiceRunState::Stopped : ServiceRunState::NotStopped;
    }

    // Success means that the control was delivered, not that the service has stopped; the caller
    // has to poll query for that. A service that is not running makes the call fail.
    std::expected<void, OsError> send_stop(std::string_view name) override {
        auto opened = open_service(name, SERVICE_STOP);
        if (!opened) return std::unexpected(std::move(opened.error()));
        SERVICE_STATUS status{};
        if (!ControlService(opened->service.get(), SERVICE_CONTROL_STOP, &status)) {
            return std::unexpected(last_os_error("ControlService"));
        }
        return {};
    }

    std::expected<void, OsError> remove(std::string_view name) override {
        auto opened = open_service(name, DELETE);
        if (!opened) return std::unexpected(std::move(opened.error()));
        // Marks the service for deletion; it disappears only once it has stopped and its open
        // handles are closed, so callers stop it first.
        if (!DeleteService(opened->service.get())) return std::unexpected(last_os_error("DeleteService"));
        return {};
    }
};

}  // namespace

ServiceManager& system_service_manager() {
    // Built on first use, which the language makes thread-safe, and shared by all callers until
    // the program ends.
    static Win32ServiceManager manager;
    return manager;
}

}  // namespace corvent::helper
