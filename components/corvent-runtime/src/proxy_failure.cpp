#include "corvent/runtime/proxy_failure.hpp"

namespace corvent::runtime {

ProxyFailure::ProxyFailure(std::string message, EndpointStatus status)
    : message(std::move(message)),
      endpoint_status(status),
      event_kind(status == EndpointStatus::Inactive ? EventKind::ProxyApplyRolledBack
                                                    : EventKind::ProxyRestoreRequired) {}

ProxyFailure ProxyFailure::from_system_proxy_error(const winproxy::SystemProxyError& error) {
    using Kind = winproxy::SystemProxyError::Kind;
    switch (error.kind) {
        case Kind::OwnedByOtherInstance:
            return {error.display(), EndpointStatus::Unknown, EventKind::OwnedByOtherInstance};
        case Kind::Backend:
            return {error.display(), EndpointStatus::Unknown, EventKind::ProxyRestoreRequired};
        case Kind::RolledBack:
            return {error.display(), EndpointStatus::Inactive, EventKind::ProxyApplyRolledBack};
        case Kind::ExternalPreserved:
            return {error.display(), EndpointStatus::Inactive, EventKind::ExternalSettingsPreserved};
        case Kind::RollbackFailed:
            return {error.display(), EndpointStatus::Unknown, EventKind::ProxyRestoreRequired};
    }
    return {error.display(), EndpointStatus::Unknown, EventKind::ProxyRestoreRequired};
}

}  // namespace corvent::runtime
