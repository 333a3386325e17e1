/*
 * Builds the loopback endpoint and turns backend and proxy errors into messages for display.
 */
#include "corvent/winproxy/system_proxy_types.hpp"

#include "corvent/base/os_error.hpp"

namespace corvent::winproxy {

ProxyEndpoint ProxyEndpoint::loopback(std::uint16_t port) {
    return ProxyEndpoint{"127.0.0.1:" + std::to_string(port), "<local>;localhost;127.*"};
}

BackendError BackendError::from_os(std::string context, std::uint32_t code) {
    return BackendError{std::move(context), os_error_from_code(code).with_code()};
}

std::string SystemProxyError::display() const {
    switch (kind) {
        case Kind::OwnedByOtherInstance:
            return "another Corvent process owns the system proxy (pid " + std::to_string(owner_pid) + ")";
        case Kind::Backend: return "proxy backend failed: " + error.display();
        case Kind::RolledBack:
            return "system proxy apply failed and the original settings were restored: " + error.display();
        case Kind::ExternalPreserved: return "system proxy apply failed; external settings were preserved: " + error.display();
        case Kind::RollbackFailed:
            // Shows both causes, because the rollback error alone would hide why a rollback was
            // needed.
            return "system proxy apply failed (" + error.display() + "); rollback also failed (" + rollback_error.display() + ")";
    }
    // Reached only if kind holds a value outside the cases above.
    return {};
}

}  // namespace corvent::winproxy
