#pragma once
// The Service Control Manager in memory, for the tests of installation and
// removal: any step can be made to fail, rights can be withheld and a running
// service can take its time to stop. Checked against the machine's service
// manager by the same contract test under Wine (which keeps no service DACLs,
// so the rights cases are the double's alone).
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "corvent/helper/service_manager.hpp"

namespace corvent::helper::testing {

inline constexpr std::uint32_t kAccessDenied = 5;
inline constexpr std::uint32_t kServiceDoesNotExist = 1060;
inline constexpr std::uint32_t kServiceExists = 1073;

class InMemoryServiceManager final : public ServiceManager {
public:
    enum class Step { OpenManager, Create, SetDacl, Read, Query, SendStop, Remove };

    // The next `times` calls of the step (every later one when negative) fail with the error.
    void fail(Step step, OsError error, int times = -1) { failures_[step] = {std::move(error), times}; }
    // Without administrator rights the manager opens for connecting only, and
    // services can be neither created, changed nor deleted.
    void set_admin(bool admin) { admin_ = admin; }
    // Set-up: a service another installation registered.
    void put(ServiceSettings settings, ServiceRunState state = ServiceRunState::Stopped);
    // A running service reports stopped once it got the stop control and was
    // queried this many times after; never when negative.
    void stops_after_queries(int queries) { stop_after_ = queries; }

    std::optional<ServiceSettings> service(std::string_view name) const;
    std::optional<ServiceRunState> state(std::string_view name) const;
    bool stop_sent(std::string_view name) const { return stops_sent_.contains(std::string(name)); }
    std::vector<std::string> names() const;

    std::expected<void, OsError> open_manager(bool create) override;
    bool exists(std::string_view name) override;
    bool removable(std::string_view name) override;
    std::expected<void, OsError> create(const ServiceSettings& settings) override;
    std::expected<void, OsError> set_dacl(std::string_view name, std::string_view dacl) override;
    std::expected<ServiceSettings, OsError> read(std::string_view name) override;
    std::expected<ServiceRunState, OsError> query(std::string_view name) override;
    std::expected<void, OsError> send_stop(std::string_view name) override;
    std::expected<void, OsError> remove(std::string_view name) override;

private:
    struct Service {
        ServiceSettings settings;
        ServiceRunState state;
        int queries_since_stop = 0;
    };
    std::optional<OsError> failure(Step step);

    bool admin_ = true;
    int stop_after_ = 0;
    std::map<Step, std::pair<OsError, int>> failures_;
    std::map<std::string, Service, std::less<>> services_;
    std::set<std::string> stops_sent_;
};

}  // namespace corvent::helper::testing
