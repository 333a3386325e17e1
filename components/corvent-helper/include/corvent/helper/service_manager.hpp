#pragma once
// The Service Control Manager as installation and removal use it: a seam so
// that refused rights and failing steps can be exercised in tests.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "corvent/base/os_error.hpp"

namespace corvent::helper {

// A service as the installation registers it: its own process, started on
// demand, normal error control, LocalSystem, no dependencies.
struct ServiceSettings {
    std::string name;
    std::string display_name;
    std::string command_line;   // as the service manager stores it
    std::optional<std::string> dacl;  // the service's DACL as text ("D:..."); nullopt: the manager's default

    friend bool operator==(const ServiceSettings&, const ServiceSettings&) = default;
};

enum class ServiceRunState { Stopped, NotStopped };

// Every call opens the manager (and the service) for itself; errors name the
// failing call.
class ServiceManager {
public:
    virtual ~ServiceManager() = default;
    // Opens the manager with SC_MANAGER_CONNECT, and SC_MANAGER_CREATE_SERVICE when `create`.
    virtual std::expected<void, OsError> open_manager(bool create) = 0;
    // The service can be opened with SERVICE_QUERY_STATUS.
    virtual bool exists(std::string_view name) = 0;
    // The service can be opened with DELETE, SERVICE_STOP and SERVICE_QUERY_STATUS.
    virtual bool removable(std::string_view name) = 0;
    // Registers a new service (fails when the name is taken); sets no DACL.
    virtual std::expected<void, OsError> create(const ServiceSettings& settings) = 0;
    // Sets the service's DACL from its text (revision 1).
    virtual std::expected<void, OsError> set_dacl(std::string_view name, std::string_view dacl) = 0;
    // The registration and DACL of an existing service.
    virtual std::expected<ServiceSettings, OsError> read(std::string_view name) = 0;
    virtual std::expected<ServiceRunState, OsError> query(std::string_view name) = 0;
    virtual std::expected<void, OsError> send_stop(std::string_view name) = 0;
    // Deletes the service (a running one goes once it has stopped).
    virtual std::expected<void, OsError> remove(std::string_view name) = 0;
};

#ifdef _WIN32
// The machine's Service Control Manager.
ServiceManager& system_service_manager();
#endif

}  // namespace corvent::helper
