/*
 * Runs one client's conversation as a state machine: the first frame must be a Hello with the
 * exact protocol version, and later ones go to the backend. run_session writes a step's reply
 * before it acts on the step's end, so a refusal is sent before the session closes.
 */
#include "corvent/helper/session.hpp"

#include "corvent/helper/dispatch.hpp"

namespace corvent::helper {

bool is_compatible_version(std::uint32_t client_version) { return client_version == kProtocolVersion; }

Session::Step Session::on_frame(const std::expected<Request, FrameError>& frame) {
    // After the end, further frames get no reply and the same reason again.
    if (ended_) return {std::nullopt, ended_};
    Step step;
    if (!frame) {
        step = on_failure(frame.error());
    } else if (phase_ == Phase::AwaitingHello) {
        step = on_first(*frame);
    } else {
        // A second Hello lands here too; it is answered with Rejected and the session stays open.
        step.reply = dispatch_request(backend_, *frame);
    }
    if (step.end) {
        phase_ = Phase::Closed;
        ended_ = step.end;
    }
    return step;
}

Session::Step Session::on_failure(const FrameError& error) {
    switch (error.kind) {
        case FrameError::Kind::Closed: return {std::nullopt, SessionEnd::PeerClosed};
        // Of the failures, only a malformed frame is answered; the others end without a reply.
        case FrameError::Kind::Malformed: return {responses::Error{ErrorCode::Rejected}, SessionEnd::Malformed};
        case FrameError::Kind::TooLarge:
        case FrameError::Kind::Truncated:
        case FrameError::Kind::Io: return {std::nullopt, SessionEnd::FrameFailed};
    }
    return {std::nullopt, SessionEnd::FrameFailed};
}

Session::Step Session::on_first(const Request& request) {
    const auto* hello = std::get_if<requests::Hello>(&request);
    if (hello == nullptr) return {responses::Error{ErrorCode::Rejected}, SessionEnd::NotHello};
    const bool compatible = is_compatible_version(hello->client_version);
    if (!compatible) return {responses::Hello{kProtocolVersion, false}, SessionEnd::Incompatible};
    phase_ = Phase::Open;
    return {responses::Hello{kProtocolVersion, true}, std::nullopt};
}

SessionEnd run_session(ByteStream& stream, SharedBackend& backend) {
    Session session(backend);
    while (true) {
        const Session::Step step = session.on_frame(read_request(stream));
        if (step.reply) {
            // A failed write takes precedence over an end reason the step carries.
            if (!write_frame(stream, *step.reply) || !stream.flush()) return SessionEnd::WriteFailed;
        }
        if (step.end) return *step.end;
    }
}

}  // namespace corvent::helper
