#pragma once
// The direct loopback HTTP client of one core's external controller, and the
// abstract transport through which a core run by the helper service is
// reached.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "corvent/mihomo/controller_error.hpp"
#include "corvent/mihomo/controller_route.hpp"

namespace corvent::mihomo {

// The core's answer as it came: status and body bytes.
struct ControllerReply {
    std::uint16_t status = 0;
    std::string body;
    friend bool operator==(const ControllerReply&, const ControllerReply&) = default;
};

// Carries one route to a core and brings back its reply, whatever the status.
// Implementations may block and must allow concurrent calls; a stop request
// asks an in-flight call to give up early.
class ControllerTransport {
public:
    virtual ~ControllerTransport() = default;
    virtual std::expected<ControllerReply, ControllerError> request(const ControllerRoute& route,
                                                                    std::stop_token stop) = 0;
};

// How a reply's status is judged before its body is read.
enum class StatusRule {
    Require2xx,  // anything else is Rejected and the body is left unread
    AcceptAny,
};

class ControllerClient {
public:
    // Every caller passes 20 s as the whole-request limit.
    static constexpr std::chrono::milliseconds kRequestTimeout{20'000};
    static constexpr std::chrono::milliseconds kConnectTimeout{2'000};
    static constexpr std::chrono::seconds kIdleConnectionLifetime{30};

    // Fails with InvalidConfiguration when the secret is refused by
    // is_valid_secret or the HTTP client cannot be built.
    static std::expected<ControllerClient, ControllerError> create(std::uint16_t controller_port,
                                                                   std::string_view secret,
                                                                   std::chrono::milliseconds request_timeout);

    // "http://127.0.0.1:<port>/"
    const std::string& base() const;
    // "Bearer <secret>"
    const std::string& authorization() const;

    // Sends an already checked request. The body is bounded by `limit` both
    // by the announced length and by the running total.
    std::expected<ControllerReply, ControllerError> send(const ControllerRequest& request, std::size_t limit,
                                                         StatusRule rule, std::stop_token stop = {}) const;

private:
    struct Shared;
    explicit ControllerClient(std::shared_ptr<Shared> shared);
    // Copies share the pool of idle connections.
    std::shared_ptr<Shared> shared_;
};

// base + each segment encoded as one path segment ("/" -> %2F, "%" -> %25),
// then the query pairs in form encoding.
std::string build_request_url(std::string_view base, const ControllerRequest& request);

// Whether the secret can travel as an HTTP header value: no control
// character (CR, LF, NUL, DEL included) and no space or tab at either end;
// bytes 0x80-0xFF are allowed. A refused secret is never sent.
bool is_valid_secret(std::string_view secret);

}  // namespace corvent::mihomo
