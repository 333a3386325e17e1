/*
 * Plays a service manager out of a map from name to settings and run state, answering with the
 * error codes and call names of the Windows service API. Steps that can be made to fail ask
 * `failure` first, so a scripted failure wins over the real answer and changes no service.
 * Stopping takes two calls: `send_stop` only notes the request, and later `query` calls move the
 * service to stopped. No lock is taken here, so callers on several threads must do their own
 * locking.
 */
#include "corvent/helper/testing/in_memory_service_manager.hpp"

namespace corvent::helper::testing {
namespace {

OsError error(std::uint32_t code, std::string_view call) { return OsError{code, "in-memory failure", std::string(call)}; }

constexpr std::uint32_t kNotStoppable = 1052;

}  // namespace

// Adds a service or replaces the one of that name, with its query count back at zero.
void InMemoryServiceManager::put(ServiceSettings settings, ServiceRunState state) {
    // Copied before `settings` is moved from, because the name is still needed as the map key.
    const std::string name = settings.name;
    services_[name] = Service{std::move(settings), state, 0};
}

std::optional<ServiceSettings> InMemoryServiceManager::service(std::string_view name) const {
    const auto found = services_.find(name);
    if (found == services_.end()) return std::nullopt;
    return found->second.settings;
}

std::optional<ServiceRunState> InMemoryServiceManager::state(std::string_view name) const {
    const auto found = services_.find(name);
    if (found == services_.end()) return std::nullopt;
    return found->second.state;
}

std::vector<std::string> InMemoryServiceManager::names() const {
    std::vector<std::string> out;
    for (const auto& [name, _] : services_) out.push_back(name);
    return out;
}

// The number stored with a failure is how often it still applies. With 2, the next two calls fail
// and count it down to 0, after which the step works again; a negative number is never counted
// down, so the step keeps failing.
std::optional<OsError> InMemoryServiceManager::failure(Step step) {
    const auto found = failures_.find(step);
    if (found == failures_.end() || found->second.second == 0) return std::nullopt;
    if (found->second.second > 0) --found->second.second;
    return found->second.first;
}

std::expected<void, OsError> InMemoryServiceManager::open_manager(bool create) {
    if (auto failed = failure(Step::OpenManager)) return std::unexpected(*failed);
    // Only opening with the right to create needs admin; a plain open succeeds without it.
    if (create && !admin_) return std::unexpected(error(kAccessDenied, "OpenSCManagerW"));
    return {};
}

bool InMemoryServiceManager::exists(std::string_view name) { return services_.contains(name); }

bool InMemoryServiceManager::removable(std::string_view name) { return admin_ && services_.contains(name); }

std::expected<void, OsError> InMemoryServiceManager::create(const ServiceSettings& settings) {
    if (auto failed = failure(Step::Create)) return std::unexpected(*failed);
    // Rights are checked before the name, so a caller without admin gets access denied even for a
    // service that already exists.
    if (!admin_) return std::unexpected(error(kAccessDenied, "OpenSCManagerW"));
    if (services_.contains(settings.name)) return std::unexpected(error(kServiceExists, "CreateServiceW"));
    // The manager keeps its default DACL until one is set.
    put(ServiceSettings{settings.name, settings.display_name, settings.command_line, std::nullopt});
    return {};
}

std::expected<void, OsError> InMemoryServiceManager::set_dacl(std::string_view name, std::string_view dacl) {
    if (auto failed = failure(Step::SetDacl)) return std::unexpected(*failed);
    // Here the lookup comes before the rights check, the reverse of `create`: an unknown name is
    // reported as missing even without admin. `remove` keeps the same order.
    const auto found = services_.find(name);
    if (found == services_.end()) return std::unexpected(error(kServiceDoesNotExist, "OpenServiceW"));
    if (!admin_) return std::unexpected(error(kAccessDenied, "OpenServiceW"));
    found->second.settings.dacl = std::string(dacl);
    return {};
}

std::expected<ServiceSettings, OsError> InMemoryServiceManager::read(std::string_view name) {
    if (auto failed = failure(Step::Read)) return std::unexpected(*failed);
    auto found = service(name);
    if (!found) return std::unexpected(error(kServiceDoesNotExist, "OpenServiceW"));
    // `service` returned a copy, so moving out of it leaves the stored settings intact.
    return std::move(*found);
}

std::expected<ServiceRunState, OsError> InMemoryServiceManager::query(std::string_view name) {
    if (auto failed = failure(Step::Query)) return std::unexpected(*failed);
    const auto found = services_.find(name);
    if (found == services_.end()) return std::unexpected(error(kServiceDoesNotExist, "OpenServiceW"));
    auto& service = found->second;
    // The count only grows once a stop was sent and while the service isn't stopped. It's compared
    // before it is raised: with `stop_after_` 2, the first two queries see 0 and 1 and report not
    // stopped, and the third sees 2 and reports stopped. With 0 the first query does, and a
    // negative value means the service never stops.
    if (service.state == ServiceRunState::NotStopped && stops_sent_.contains(std::string(name)) && stop_after_ >= 0 &&
        service.queries_since_stop++ >= stop_after_) {
        service.state = ServiceRunState::Stopped;
    }
    return service.state;
}

std::expected<void, OsError> InMemoryServiceManager::send_stop(std::string_view name) {
    if (auto failed = failure(Step::SendStop)) return std::unexpected(*failed);
    const auto found = services_.find(name);
    if (found == services_.end()) return std::unexpected(error(kServiceDoesNotExist, "OpenServiceW"));
    if (found->second.state == ServiceRunState::Stopped) return std::unexpected(error(kNotStoppable, "ControlService"));
    // The run state is left alone, so success here means the stop was accepted, not that the
    // service has stopped.
    stops_sent_.insert(std::string(name));
    return {};
}

std::expected<void, OsError> InMemoryServiceManager::remove(std::string_view name) {
    if (auto failed = failure(Step::Remove)) return std::unexpected(*failed);
    const auto found = services_.find(name);
    if (found == services_.end()) return std::unexpected(error(kServiceDoesNotExist, "OpenServiceW"));
    if (!admin_) return std::unexpected(error(kAccessDenied, "OpenServiceW"));
    services_.erase(found);
    return {};
}

}  // namespace corvent::helper::testing
