/*
 * Sends one request and reads its response under a deadline, which a stop request can expire
 * early. The stop callback ends first, then the deadline is finished, and only then is the outcome
 * chosen.
 */
#include "corvent/helper/exchange.hpp"

#include <functional>
#include <optional>

namespace corvent::helper {

ExchangeOutcome exchange_with_deadline(ByteStream& stream, const Request& request, IoDeadline deadline,
                                       std::stop_token stop) {
    std::expected<Response, FrameError> reply = std::unexpected(FrameError{FrameError::Kind::Io});
    {
        // Ends (waiting for a running callback) before the deadline is finished.
        std::optional<std::stop_callback<std::function<void()>>> on_stop;
        if (stop.stop_possible()) on_stop.emplace(stop, [&deadline] { deadline.expire(); });
        // With a stop already requested, emplace has run the callback at once, so the I/O must not
        // start after its cancellation.
        if (!stop.stop_requested()) {
            const auto written = write_frame(stream, request);
            reply = written ? read_response(stream) : std::unexpected(written.error());
        }
    }
    const bool fired = deadline.finish();
    // Tested before the reply: even a complete response is dropped once the deadline fired or a
    // stop was requested.
    if (fired || stop.stop_requested()) return std::unexpected(ExchangeError{TimedOut{}});
    if (!reply) return std::unexpected(ExchangeError{reply.error()});
    return std::move(*reply);
}

ExchangeOutcome exchange_with_deadline(ByteStream& stream, const Request& request,
                                       std::chrono::milliseconds timeout, std::stop_token stop) {
    return exchange_with_deadline(stream, request, IoDeadline::for_current_thread(timeout), std::move(stop));
}

}  // namespace corvent::helper
