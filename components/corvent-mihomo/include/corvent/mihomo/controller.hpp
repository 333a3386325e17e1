#pragma once
// The handle every controller operation works on: either the direct loopback
// client of a core this process runs, or a shared transport to a core the
// helper service runs. Operations block the calling thread; copies of one
// handle may be used from many threads at once.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvent/mihomo/controller_client.hpp"
#include "corvent/mihomo/controller_error.hpp"
#include "corvent/mihomo/controller_replies.hpp"
#include "corvent/mihomo/controller_route.hpp"

namespace corvent::mihomo {

class Controller {
public:
    // Connections closed per call, and how many close requests run at once.
    static constexpr std::size_t kMaxClosedConnections = 1024;
    static constexpr std::size_t kCloseChunk = 16;

    explicit Controller(ControllerClient client);
    explicit Controller(std::shared_ptr<ControllerTransport> transport);

    // The delay-test address used when a caller gives none.
    Controller with_default_delay_url(std::string url) const;
    const std::string& default_delay_url() const { return default_delay_url_; }

    // Sends the route and gives the body of a 2xx reply, bounded by the
    // route's limit.
    std::expected<std::string, ControllerError> request(const ControllerRoute& route, std::stop_token stop = {}) const;

    // Used by the helper service: any status comes back with its body, up to
    // the large limit for every route.
    static std::expected<ControllerReply, ControllerError> relay(const ControllerClient& client,
                                                                 const ControllerRequest& request,
                                                                 std::stop_token stop = {});

    // At most 64, ordered by name.
    std::expected<std::vector<RuleProviderStatus>, ControllerError> rule_providers() const;
    std::expected<TrafficSnapshot, ControllerError> traffic() const;
    // Closes the connections that still go through `group` by a member other
    // than `node`; gives how many were closed.
    std::expected<std::uint64_t, ControllerError> close_connections_via(std::string_view group,
                                                                        std::string_view node) const;
    // A stop request ends a test in flight (as Unavailable).
    std::expected<NodeDelay, ControllerError> delay(std::string_view node, std::optional<std::string_view> url,
                                                    std::chrono::nanoseconds timeout, std::stop_token stop = {}) const;
    std::expected<void, ControllerError> select_node(std::string_view group, std::string_view node) const;
    std::expected<std::string, ControllerError> selected_member(std::string_view group) const;
    std::expected<RouteMode, ControllerError> route_mode() const;

private:
    std::variant<ControllerClient, std::shared_ptr<ControllerTransport>> target_;
    std::string default_delay_url_{kDefaultDelayTestUrl};
};

// The test address as an absolute "https" URL in its normalised form (see
// corvent::Url: "HTTPS://Host:443/a b" gives "https://host/a%20b"), or
// nullopt.
std::optional<std::string> normalise_https_url(std::string_view url);

}  // namespace corvent::mihomo
