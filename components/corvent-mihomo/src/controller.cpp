/*
 * Offers the controller's operations as typed calls: each builds a route, passes it to request()
 * and parses the reply body. request() hides which of two targets is held, a direct HTTP client or
 * a transport that takes the route itself, and from both it returns only the body of a 2xx reply
 * within the route's size limit. close_connections_via is the one operation that starts threads;
 * it joins them before it returns. relay stands apart, sending an already built request over a
 * given client.
 */
#include "corvent/mihomo/controller.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>

#include "corvent/base/url.hpp"
#include "overloaded.hpp"
#include "text_scan.hpp"

namespace corvent::mihomo {
namespace {

// Keeps the ids of connections that pass through `group` by a member other
// than `node`.
std::vector<std::string> connections_to_close(const std::vector<ConnectionEntry>& connections, std::string_view group,
                                              std::string_view node) {
    // In a chain the member in use stands directly before its group. With the chain {"n1", "g",
    // "top"} and group "g" the member is "n1", so the connection is kept open for node "n1" and
    // listed for any other node.
    std::vector<std::string> ids;
    for (const auto& connection : connections) {
        // Bounds the work of one call; matching connections beyond the cap stay open.
        if (ids.size() >= Controller::kMaxClosedConnections) break;
        const auto& chains = connection.chains;
        const auto position = std::find(chains.begin(), chains.end(), group);
        // A group that is missing, or stands first with no member before it, gives nothing to
        // compare; the test also keeps `position - 1` inside the list.
        if (position == chains.end() || position == chains.begin()) continue;
        if (*(position - 1) == node) continue;
        if (connection.id.empty() || connection.id.find('/') != std::string::npos) continue;
        ids.push_back(connection.id);
    }
    return ids;
}

}  // namespace

// Gives back the parser's own text of the address, which may differ from the input; a scheme other
// than https is refused.
std::optional<std::string> normalise_https_url(std::string_view url) {
    const auto parsed = Url::parse(url);
    if (!parsed || parsed->scheme() != "https") return std::nullopt;
    return parsed->text();
}

Controller::Controller(ControllerClient client) : target_(std::move(client)) {}

Controller::Controller(std::shared_ptr<ControllerTransport> transport) : target_(std::move(transport)) {}

// Works on a copy, so controllers already in use keep their address.
Controller Controller::with_default_delay_url(std::string url) const {
    Controller copy = *this;
    copy.default_delay_url_ = std::move(url);
    return copy;
}

std::expected<std::string, ControllerError> Controller::request(const ControllerRoute& route,
                                                                std::stop_token stop) const {
    const std::size_t limit = reply_limit(route);
    return std::visit(
        Overloaded{
            [&](const ControllerClient& client) -> std::expected<std::string, ControllerError> {
                const auto request = route_request(route, default_delay_url_);
                // A route outside its bounds ends here, before anything is sent.
                if (!request) return std::unexpected(ControllerError::invalid_configuration());
                // The client applies the status rule and the limit while the reply arrives; the
                // transport branch below has to check both itself afterwards.
                auto reply = client.send(*request, limit, StatusRule::Require2xx, std::move(stop));
                if (!reply) return std::unexpected(reply.error());
                return std::move(reply->body);
            },
            [&](const std::shared_ptr<ControllerTransport>& transport) -> std::expected<std::string, ControllerError> {
                auto reply = transport->request(route, std::move(stop));
                if (!reply) return std::unexpected(reply.error());
                if (reply->status < 200 || reply->status > 299) {
                    return std::unexpected(ControllerError::rejected(reply->status));
                }
                if (reply->body.size() > limit) return std::unexpected(ControllerError::too_large());
                return std::move(reply->body);
            },
        },
        target_);
}

// Replies of any status come back as replies, not as errors, so the caller can pass them on. The
// larger connection-list limit holds for every request, since no route is at hand to choose by.
std::expected<ControllerReply, ControllerError> Controller::relay(const ControllerClient& client,
                                                                  const ControllerRequest& request,
                                                                  std::stop_token stop) {
    return client.send(request, kConnectionsReplyLimit, StatusRule::AcceptAny, std::move(stop));
}

std::expected<std::vector<RuleProviderStatus>, ControllerError> Controller::rule_providers() const {
    auto body = request(routes::RuleProviders{});
    if (!body) return std::unexpected(body.error());
    return parse_rule_providers(*body);
}

std::expected<TrafficSnapshot, ControllerError> Controller::traffic() const {
    auto body = request(routes::Connections{});
    if (!body) return std::unexpected(body.error());
    return parse_traffic(*body);
}

std::expected<std::uint64_t, ControllerError> Controller::close_connections_via(std::string_view group,
                                                                               std::string_view node) const {
    // The list is a snapshot: connections opened after this reply are not closed by this call.
    auto body = request(routes::Connections{});
    if (!body) return std::unexpected(body.error());
    auto connections = parse_connection_list(*body);
    if (!connections) return std::unexpected(connections.error());
    const auto ids = connections_to_close(*connections, group, node);

    std::uint64_t closed = 0;
    std::stop_source cancel;
    // Guards `closed` and `failure` while tasks run.
    std::mutex mutex;
    std::optional<ControllerError> failure;
    const auto fail = [&](ControllerError error) {
        std::lock_guard lock(mutex);
        if (!failure) {
            failure = error;
            cancel.request_stop();  // the first failure ends the tasks still running
        }
    };

    // Reading `failure` without the lock is sound here because the tasks of the previous round
    // have been joined. With 40 ids and a chunk of 16, the rounds would cover 0 to 15, 16 to 31
    // and 32 to 39.
    for (std::size_t start = 0; start < ids.size() && !failure; start += kCloseChunk) {
        const std::size_t end = std::min(ids.size(), start + kCloseChunk);
        std::vector<std::thread> tasks;
        tasks.reserve(end - start);
        for (std::size_t i = start; i < end; ++i) {
            // `i` is captured by value because the loop goes on changing it; the locals captured
            // by reference outlive the tasks thanks to the join below.
            const auto task = [this, &ids, i, &cancel, &mutex, &closed, &fail] {
                // An exception leaving a thread's function would end the program, so it is turned
                // into a failure.
                try {
                    const auto token = cancel.get_token();
                    if (token.stop_requested()) return;
                    const Controller copy = *this;
                    auto result = copy.request(routes::CloseConnection{ids[i]}, token);
                    // A 404 means the connection had already gone; it counts neither as closed nor
                    // as a failure.
                    if (result) {
                        std::lock_guard lock(mutex);
                        ++closed;
                    } else if (!(result.error().kind == ControllerError::Kind::Rejected &&
                                 result.error().status == 404)) {
                        fail(result.error());
                    }
                } catch (...) {
                    fail(ControllerError::invalid_response());
                }
            };
            try {
                tasks.emplace_back(task);
            } catch (...) {
                // Leaves only the inner loop, so the threads already started are still joined;
                // destroying a joinable std::thread would end the program.
                fail(ControllerError::invalid_response());
                break;
            }
        }
        for (auto& task : tasks) task.join();
    }
    // A failure hides the count, although some connections may already have been closed.
    if (failure) return std::unexpected(*failure);
    return closed;
}

std::expected<NodeDelay, ControllerError> Controller::delay(std::string_view node, std::optional<std::string_view> url,
                                                            std::chrono::nanoseconds timeout,
                                                            std::stop_token stop) const {
    // Fractions are cut off, so 2.9 ms becomes 2. The upper bound below makes the later cast to 32
    // bits lossless.
    const auto whole_ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
    if (text::is_blank(node) || timeout <= std::chrono::nanoseconds::zero() || whole_ms > UINT32_MAX) {
        return std::unexpected(ControllerError::invalid_configuration());
    }
    // The default address passes the same https check as a given one, and the route built below
    // always carries an address.
    const auto test_url = normalise_https_url(url ? *url : std::string_view(default_delay_url_));
    if (!test_url) return std::unexpected(ControllerError::invalid_configuration());
    auto body = request(routes::Delay{std::string(node), *test_url, static_cast<std::uint32_t>(whole_ms)},
                        std::move(stop));
    if (!body) return std::unexpected(body.error());
    auto delay_ms = parse_delay(*body);
    if (!delay_ms) return std::unexpected(delay_ms.error());
    return NodeDelay{std::string(node), *delay_ms};
}

std::expected<void, ControllerError> Controller::select_node(std::string_view group, std::string_view node) const {
    if (text::is_blank(group) || text::is_blank(node)) {
        return std::unexpected(ControllerError::invalid_configuration());
    }
    auto body = request(routes::SelectNode{std::string(group), std::string(node)});
    // Success is told by the 2xx status alone; the reply body is not looked at.
    if (!body) return std::unexpected(body.error());
    return {};
}

std::expected<std::string, ControllerError> Controller::selected_member(std::string_view group) const {
    if (text::is_blank(group)) return std::unexpected(ControllerError::invalid_configuration());
    auto body = request(routes::SelectedMember{std::string(group)});
    if (!body) return std::unexpected(body.error());
    return parse_group_now(*body);
}

std::expected<RouteMode, ControllerError> Controller::route_mode() const {
    auto body = request(routes::RouteMode{});
    if (!body) return std::unexpected(body.error());
    return parse_config_mode(*body);
}

}  // namespace corvent::mihomo
