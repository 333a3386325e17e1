/*
 * Decides how each kind of request is sent and how a controller outcome is read. The plan names
 * the slot pool, the deadline and whether a request that failed on a reused connection may be sent
 * once more on a fresh one.
 */
#include <type_traits>

#include "corvent/helper/client.hpp"

namespace corvent::helper {

RequestPlan plan_request(const Request& request, const HelperDeadlines& deadlines) {
    using Pool = RequestPlan::Pool;
    return std::visit(
        [&](const auto& kind) -> RequestPlan {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, requests::Controller>) {
                // A pool of its own keeps slow controller calls from taking the slots that the
                // other requests need.
                return {Pool::Controller, deadlines.controller, false};
            } else if constexpr (std::is_same_v<Kind, requests::Hello>) {
                return {Pool::Requests, deadlines.connect, false};
            } else if constexpr (std::is_same_v<Kind, requests::Status> || std::is_same_v<Kind, requests::Endpoint>) {
                // These two only ask for information, so sending them twice does no harm.
                return {Pool::Requests, deadlines.status, true};
            } else if constexpr (std::is_same_v<Kind, requests::Recover>) {
                return {Pool::Requests, deadlines.other, true};
            } else {
                // Starting and stopping TUN land here: the helper may have acted before the
                // connection failed, so they are not repeated.
                return {Pool::Requests, deadlines.other, false};
            }
        },
        request);
}

std::expected<mihomo::ControllerReply, mihomo::ControllerError> controller_result(
    const std::expected<Response, HelperClientError>& outcome) {
    using mihomo::ControllerError;
    if (!outcome) return std::unexpected(ControllerError::unavailable());
    if (const auto* reply = std::get_if<responses::Controller>(&*outcome)) {
        // The status is passed on unread, so a reply whose status reports an error is still a
        // reply here.
        return mihomo::ControllerReply{reply->status, reply->body};
    }
    const auto* refusal = std::get_if<responses::Error>(&*outcome);
    if (refusal == nullptr) return std::unexpected(ControllerError::invalid_response());
    switch (refusal->code) {
        case ErrorCode::Busy:
        // Both codes read as unavailable, the same as a helper that gave no reply.
        case ErrorCode::NotReady: return std::unexpected(ControllerError::unavailable());
        case ErrorCode::Rejected: return std::unexpected(ControllerError::invalid_configuration());
        default: return std::unexpected(ControllerError::invalid_response());
    }
}

}  // namespace corvent::helper
