#pragma once
// The client's end of the helper pipe: pooled, greeted connections, a deadline
// per request, and the operations the rest of the client uses.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

#include "corvent/helper/client_error.hpp"
#include "corvent/helper/helper_endpoint.hpp"
#include "corvent/helper/protocol_words.hpp"
#include "corvent/helper/request.hpp"
#include "corvent/helper/response.hpp"
#include "corvent/mihomo/controller_client.hpp"
#include "corvent/mihomo/controller_error.hpp"

namespace corvent::helper {

struct HelperDeadlines {
    std::chrono::milliseconds connect{10'000};
    std::chrono::milliseconds status{3'000};
    std::chrono::milliseconds controller{20'000};
    std::chrono::milliseconds other{60'000};
};

// Where a request goes and how long it may take.
struct RequestPlan {
    enum class Pool { Requests, Controller };
    Pool pool = Pool::Requests;
    std::chrono::milliseconds deadline{0};
    // Retried once on a fresh connection when it failed on a pooled one (a
    // service restart leaves pooled connections stale): "status", "endpoint"
    // and "recover".
    bool retry_on_fresh_connection = false;
};
RequestPlan plan_request(const Request& request, const HelperDeadlines& deadlines);

// The controller transport's reading of a request's outcome: a "controller"
// reply is the core's answer; a client error, or a refusal of busy or
// not_ready, is Unavailable; rejected is InvalidConfiguration; every other
// refusal or reply is InvalidResponse.
std::expected<mihomo::ControllerReply, mihomo::ControllerError> controller_result(
    const std::expected<Response, HelperClientError>& outcome);

class HelperClient : public std::enable_shared_from_this<HelperClient> {
public:
    static constexpr std::size_t kRequestSlots = 1;
    static constexpr std::size_t kControllerSlots = 8;

    // A client with empty pools over `endpoint`. With `auto_start` a request
    // starts a stopped service before it opens the pipe.
    static std::shared_ptr<HelperClient> create(std::shared_ptr<HelperEndpoint> endpoint,
                                                HelperDeadlines deadlines, bool auto_start);

    // One request on a pooled connection (connected and greeted first when
    // the slot has none), under the deadline of `plan_request`. Any reply is
    // returned; a failed exchange closes the connection. A stop request gives
    // up as Timeout: before the request's turn leaving the slot's connection
    // alone, during its exchange closing it.
    std::expected<Response, HelperClientError> request(const Request& request, std::stop_token stop = {});

    // The state of a "state" reply; otherwise the client error's text, the
    // refusal's text or `kUnexpectedReply`.
    std::expected<ServiceState, std::string> request_state(const Request& request);
    // "status" answered "tun_active"; any failure is false.
    bool tun_active();
    // "startTun" with the profile, which must reach "tun_active", then
    // "endpoint", whose port goes to `mixed_port`. The texts:
    // "profile is not valid UTF-8", "helper started but TUN did not become
    // active", "helper did not report its proxy port", or those of
    // `request_state` and `refusal_message`.
    std::expected<void, std::string> start_tun(std::string_view profile, std::atomic<std::uint16_t>& mixed_port);
    // "stop"; on any state `mixed_port` becomes 0 and the pools are emptied.
    std::expected<void, std::string> stop(std::atomic<std::uint16_t>& mixed_port);
    // "recover"; succeeds at once, without starting it, when `auto_start` is
    // on, no connection exists and the service is not running. Empties the
    // pools when the service reports "idle".
    std::expected<void, std::string> recover();

    // A slot of either pool holds a connection or is in use now.
    bool has_connections();
    // Closes every pooled connection, waiting for a slot in use.
    void close_connections();

    // Controller requests through the pipe ("controller" on the controller
    // pool), read by `controller_result`. The transport keeps the client.
    std::shared_ptr<mihomo::ControllerTransport> as_controller_transport();

    HelperEndpoint& endpoint() { return *endpoint_; }
    const HelperDeadlines& deadlines() const { return deadlines_; }

private:
    struct Slot {
        std::mutex mutex;
        std::unique_ptr<HelperConnection> connection;
    };
    template <std::size_t N>
    struct Pool {
        std::array<Slot, N> slots;
        std::atomic<std::uint64_t> counter{0};
    };

    HelperClient(std::shared_ptr<HelperEndpoint> endpoint, HelperDeadlines deadlines, bool auto_start);

    template <std::size_t N>
    std::unique_lock<std::mutex> take_slot(Pool<N>& pool, Slot*& slot);
    std::expected<Response, HelperClientError> request_on(Slot& slot, const Request& request,
                                                          const RequestPlan& plan, std::stop_token stop);

    std::shared_ptr<HelperEndpoint> endpoint_;
    HelperDeadlines deadlines_;
    bool auto_start_;
    Pool<kRequestSlots> requests_;
    Pool<kControllerSlots> controllers_;
};

}  // namespace corvent::helper
