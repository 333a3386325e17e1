/*
 * Checks, as two tables, how failures of the helper are put into terms its callers already
 * understand. refusal_message turns an error code into text, and controller_result turns the
 * outcome of a whole helper request into the result a direct controller call would have given.
 * Both are plain functions of their argument, so the rows are independent and need no service.
 */
#include <gtest/gtest.h>

#include <string>

#include "corvent/helper/client.hpp"
#include "corvent/helper/client_error.hpp"

namespace corvent::helper {
namespace {

using mihomo::ControllerError;

// The text is "helper refused: " and the code's name; four codes get a further prefix in front.
// Conflict, for example, reads "tun-conflict: helper refused: Conflict", while Busy starts
// directly with "helper refused". A changed prefix changes how the engine classifies the failure.
TEST(RefusalMessage, CarriesTheEnginePrefixOnlyForTheCodesTheEngineClassifies) {
    const struct {
        ErrorCode code;
        std::string text;
    } cases[] = {
        {ErrorCode::IncompatibleVersion, "helper refused: IncompatibleVersion"},
        {ErrorCode::Busy, "helper refused: Busy"},
        {ErrorCode::InvalidProfile, "profile-invalid: helper refused: InvalidProfile"},
        {ErrorCode::Conflict, "tun-conflict: helper refused: Conflict"},
        {ErrorCode::NotReady, "tun-not-ready: helper refused: NotReady"},
        {ErrorCode::RecoveryRequired, "tun-recovery-required: helper refused: RecoveryRequired"},
        {ErrorCode::Rejected, "helper refused: Rejected"},
        {ErrorCode::UpdateRejected, "helper refused: UpdateRejected"},
        {ErrorCode::Internal, "helper refused: Internal"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal_message(c.code), c.text);
}

// Failures to reach the service, and the passing refusals Busy and NotReady, become unavailable.
// Rejected alone becomes invalid_configuration, and the other refusals become invalid_response. A
// State or Hello is a well-formed response of the wrong kind for a controller request, so it is an
// invalid_response too. The HTTP status is not judged: a 502 is handed on as a reply with its
// body.
TEST(ControllerResult, ReadsEveryOutcomeAsTheControllerClientExpects) {
    using Outcome = std::expected<Response, HelperClientError>;
    const struct {
        const char* name;
        Outcome outcome;
        std::expected<mihomo::ControllerReply, ControllerError> result;
    } cases[] = {
        {"reply", responses::Controller{200, "{}"}, mihomo::ControllerReply{200, "{}"}},
        {"reply with a failed status", responses::Controller{502, "bad"}, mihomo::ControllerReply{502, "bad"}},
        {"service unavailable", std::unexpected(HelperClientError::unavailable()),
         std::unexpected(ControllerError::unavailable())},
        {"no reply in time", std::unexpected(HelperClientError::timeout()),
         std::unexpected(ControllerError::unavailable())},
        {"protocol", std::unexpected(HelperClientError::protocol()), std::unexpected(ControllerError::unavailable())},
        {"busy", responses::Error{ErrorCode::Busy}, std::unexpected(ControllerError::unavailable())},
        {"not ready", responses::Error{ErrorCode::NotReady}, std::unexpected(ControllerError::unavailable())},
        {"invalid profile", responses::Error{ErrorCode::InvalidProfile},
         std::unexpected(ControllerError::invalid_response())},
        {"conflict", responses::Error{ErrorCode::Conflict}, std::unexpected(ControllerError::invalid_response())},
        {"recovery required", responses::Error{ErrorCode::RecoveryRequired},
         std::unexpected(ControllerError::invalid_response())},
        {"rejected", responses::Error{ErrorCode::Rejected}, std::unexpected(ControllerError::invalid_configuration())},
        {"incompatible", responses::Error{ErrorCode::IncompatibleVersion},
         std::unexpected(ControllerError::invalid_response())},
        {"update rejected", responses::Error{ErrorCode::UpdateRejected},
         std::unexpected(ControllerError::invalid_response())},
        {"internal", responses::Error{ErrorCode::Internal}, std::unexpected(ControllerError::invalid_response())},
        {"state", responses::State{ServiceState::TunActive}, std::unexpected(ControllerError::invalid_response())},
        {"hello", responses::Hello{3, true}, std::unexpected(ControllerError::invalid_response())},
    };
    // The row's name goes into the failure text, since several rows expect the same result.
    for (const auto& c : cases) EXPECT_EQ(controller_result(c.outcome), c.result) << c.name;
}

}  // namespace
}  // namespace corvent::helper
