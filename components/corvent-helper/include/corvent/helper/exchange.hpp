#pragma once
// One request and its reply on a pipe connection, under a deadline.
#include <chrono>
#include <expected>
#include <stop_token>
#include <variant>

#include "corvent/helper/byte_stream.hpp"
#include "corvent/helper/deadline.hpp"
#include "corvent/helper/frame.hpp"
#include "corvent/helper/request.hpp"
#include "corvent/helper/response.hpp"

namespace corvent::helper {

// The deadline passed before the exchange ended; a reply read at the last
// moment is dropped.
struct TimedOut {
    friend bool operator==(const TimedOut&, const TimedOut&) = default;
};

// Why an exchange brought no reply: a frame failure (Closed when the peer
// closed the pipe before the first byte of a reply), or the deadline.
using ExchangeError = std::variant<FrameError, TimedOut>;
using ExchangeOutcome = std::expected<Response, ExchangeError>;

inline bool timed_out(const ExchangeError& error) { return std::holds_alternative<TimedOut>(error); }

// Writes the request frame and, when that succeeded, reads one reply frame,
// both guarded by `deadline`; TimedOut when its watchdog cancelled, whatever
// the I/O returned. A stop request expires the deadline at once, so a stopped
// exchange also ends as TimedOut.
ExchangeOutcome exchange_with_deadline(ByteStream& stream, const Request& request, IoDeadline deadline,
                                       std::stop_token stop = {});

// The same with the calling thread guarded on the process's registry; without
// a deadline when the thread's canceller cannot be made.
ExchangeOutcome exchange_with_deadline(ByteStream& stream, const Request& request,
                                       std::chrono::milliseconds timeout, std::stop_token stop = {});

}  // namespace corvent::helper
