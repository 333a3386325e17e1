/*
 * Builds the client's start, stop, recover and status operations on top of single requests, and
 * turns each reply into a value or a message. A reply can fail in three ways: no reply came, the
 * helper refused, or the reply is of another kind than asked for. The proxy port is kept by the
 * caller in an atomic, which is written only after the helper has answered as expected.
 */
#include <variant>

#include "corvent/base/secret_buffer.hpp"
#include "corvent/base/utf.hpp"
#include "corvent/helper/client.hpp"

namespace corvent::helper {
namespace {

// A failed exchange gives the client error's text and a refusal gives refusal_message, so the
// engine's prefixes survive.
std::expected<ServiceState, std::string> state_of(const std::expected<Response, HelperClientError>& reply) {
    if (!reply) return std::unexpected(reply.error().display());
    if (const auto* state = std::get_if<responses::State>(&*reply)) return state->state;
    if (const auto* refusal = std::get_if<responses::Error>(&*reply)) {
        return std::unexpected(refusal_message(refusal->code));
    }
    return std::unexpected(std::string(kUnexpectedReply));
}

// The runtime profile holds the credentials of every node.
struct WipedProfile {
    requests::StartTun request;
    ~WipedProfile() { secret::wipe_bytes(request.profile_yaml.data(), request.profile_yaml.size()); }
};

}  // namespace

std::expected<ServiceState, std::string> HelperClient::request_state(const Request& request) {
    return state_of(this->request(request));
}

// Every failure reads as false, so false does not prove that TUN is down; the helper may just not
// have answered.
bool HelperClient::tun_active() {
    const auto state = request_state(requests::Status{});
    return state && *state == ServiceState::TunActive;
}

// Takes two requests: the first starts TUN, the second asks for the proxy port. Unless both
// succeed, mixed_port keeps its old value.
std::expected<void, std::string> HelperClient::start_tun(std::string_view profile,
                                                         std::atomic<std::uint16_t>& mixed_port) {
    if (!utf::is_valid_utf8(profile)) return std::unexpected(std::string("profile is not valid UTF-8"));
    {
        const WipedProfile start{requests::StartTun{std::string(profile)}};
        const auto state = request_state(start.request);
        if (!state) return std::unexpected(state.error());
        if (*state != ServiceState::TunActive) {
            return std::unexpected(std::string("helper started but TUN did not become active"));
        }
    }
    const auto reply = request(requests::Endpoint{});
    if (reply) {
        if (const auto* endpoint = std::get_if<responses::Endpoint>(&*reply)) {
            mixed_port.store(endpoint->mixed_port);
            return {};
        }
        if (const auto* refusal = std::get_if<responses::Error>(&*reply)) {
            return std::unexpected(refusal_message(refusal->code));
        }
    }
    // Reached when the exchange failed or the reply was neither an endpoint nor a refusal.
    return std::unexpected(std::string("helper did not report its proxy port"));
}

std::expected<void, std::string> HelperClient::stop(std::atomic<std::uint16_t>& mixed_port) {
    const auto state = request_state(requests::Stop{});
    // On a failure the port and the open connections stay as they were.
    if (!state) return std::unexpected(state.error());
    mixed_port.store(0);
    // The stop request has given its slot back by now. That matters because close_connections
    // locks every slot, and so also waits here for requests still under way.
    close_connections();
    return {};
}

// Without auto-start the request always goes out, since connect_helper then skips starting the
// service.
std::expected<void, std::string> HelperClient::recover() {
    // A stopped service is not started only to be told there is nothing to do.
    if (auto_start_ && !has_connections() && !endpoint_->service_running()) return {};
    const auto reply = request(requests::Recover{});
    if (!reply) return std::unexpected(reply.error().display());
    if (const auto* state = std::get_if<responses::State>(&*reply)) {
        // In any other state the connections stay open for further requests, and the call still
        // succeeds.
        if (state->state == ServiceState::Idle) close_connections();
        return {};
    }
    if (const auto* refusal = std::get_if<responses::Error>(&*reply)) {
        return std::unexpected(refusal_message(refusal->code));
    }
    return std::unexpected(std::string(kUnexpectedReply));
}

}  // namespace corvent::helper
