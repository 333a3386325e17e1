#pragma once
// One pipe connection on the service side: "hello" first, then one response
// per request, in order.
#include <cstdint>
#include <optional>

#include "corvent/helper/backend.hpp"
#include "corvent/helper/byte_stream.hpp"
#include "corvent/helper/frame.hpp"
#include "corvent/helper/request.hpp"
#include "corvent/helper/response.hpp"

namespace corvent::helper {

// Why a session ended.
enum class SessionEnd {
    PeerClosed,    // the client closed the pipe between frames
    Incompatible,  // "hello" with another version, answered "compatible" false
    NotHello,      // a first request other than "hello", answered "rejected"
    Malformed,     // a malformed frame, answered "rejected"
    FrameFailed,   // TooLarge, Truncated or Io while reading: no answer
    WriteFailed,   // a response could not be written or flushed
};

// "hello" with exactly `kProtocolVersion` is compatible; there is no range.
bool is_compatible_version(std::uint32_t client_version);

// The protocol rules of one session without its I/O, for one frame at a time.
class Session {
public:
    enum class Phase { AwaitingHello, Open, Closed };

    // What to do with one frame: write `reply` when there is one, then end the
    // session when `end` is set.
    struct Step {
        std::optional<Response> reply;
        std::optional<SessionEnd> end;
    };

    explicit Session(SharedBackend& backend) : backend_(backend) {}

    Phase phase() const { return phase_; }

    // One read outcome: a request, or the frame error that ended reading.
    // Requests of an open session go to `dispatch_request`. Once the session
    // has ended, every further frame only repeats how it ended.
    Step on_frame(const std::expected<Request, FrameError>& frame);

private:
    Step on_first(const Request& request);
    static Step on_failure(const FrameError& error);

    SharedBackend& backend_;
    Phase phase_ = Phase::AwaitingHello;
    std::optional<SessionEnd> ended_;
};

// Reads requests and writes each response, followed by a flush, until the
// session ends. The caller owns the connection and disconnects it afterwards.
SessionEnd run_session(ByteStream& stream, SharedBackend& backend);

}  // namespace corvent::helper
