/*
 * Checks the text, exit codes and limits of the exchange helpers. An exchange result passes
 * through outcome_of into print_outcome, which splits it between two streams and returns a code;
 * exchange_form renders the raw result instead, and hold_duration turns a count of seconds into a
 * bounded wait. The tests share no state.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "ferrydock/outcome.hpp"

namespace ferrydock {
namespace {

using helper::ErrorCode;
using helper::HelperClientError;
using helper::ServiceState;
namespace responses = helper::responses;

struct PrintCase {
    const char* name;
    ExchangeResult result;
    int code;
    std::string out, err;
};

TEST(PrintOutcome, PrintsTheStateOrTheFailureInItsStructuralForm) {
    // A state goes to out with code 0, the other rows to err with code 1. Hello is a valid reply
    // of the wrong kind, so it prints as a Protocol failure, not as a refusal.
    const std::vector<PrintCase> cases = {
        {"a state", responses::State{ServiceState::TunActive}, 0, "state=TunActive\n", ""},
        {"idle", responses::State{ServiceState::Idle}, 0, "state=Idle\n", ""},
        {"a refusal", responses::Error{ErrorCode::Busy}, 1, "", "Refused(Busy)\n"},
        {"not ready", responses::Error{ErrorCode::NotReady}, 1, "", "Refused(NotReady)\n"},
        {"another reply", responses::Hello{3, true}, 1, "", "Control(Protocol)\n"},
        {"no reply in time", std::unexpected(HelperClientError::timeout()), 1, "", "Control(Timeout)\n"},
        {"no service", std::unexpected(HelperClientError::unavailable()), 1, "", "Control(Unavailable)\n"},
    };
    for (const PrintCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream out, err;
        EXPECT_EQ(print_outcome(outcome_of(c.result), out, err), c.code);
        EXPECT_EQ(out.str(), c.out);
        EXPECT_EQ(err.str(), c.err);
    }
}

TEST(ExchangeForm, WrapsTheReplyOrTheErrorName) {
    // A refusal is still Ok here, because a reply did arrive; Err holds the client's own errors.
    const std::vector<std::pair<ExchangeResult, std::string>> cases = {
        {responses::Error{ErrorCode::InvalidProfile}, "Ok(Error { code: InvalidProfile })"},
        {responses::State{ServiceState::RecoveryRequired}, "Ok(State { state: RecoveryRequired })"},
        {std::unexpected(HelperClientError::timeout()), "Err(Timeout)"},
        {std::unexpected(HelperClientError::protocol()), "Err(Protocol)"},
    };
    for (const auto& [result, form] : cases) EXPECT_EQ(exchange_form(result), form);
}

TEST(HoldDuration, KeepsOrdinaryHoldsAndBoundsHugeOnesSoTheSleepCannotOverflow) {
    EXPECT_EQ(hold_duration(0), std::chrono::seconds(0));
    EXPECT_EQ(hold_duration(90), std::chrono::seconds(90));
    // Cast straight to signed 64-bit seconds, the maximum would become -1; 2^62 stays positive but
    // overflows 64 bits once multiplied by 10^9 into nanoseconds.
    for (const std::uint64_t huge : {std::numeric_limits<std::uint64_t>::max(), std::uint64_t{1} << 62}) {
        SCOPED_TRACE(huge);
        const auto now = std::chrono::steady_clock::now();
        const auto until = now + hold_duration(huge);
        EXPECT_GT(until, now + std::chrono::hours(24) * 365 * 50);
    }
}

}  // namespace
}  // namespace ferrydock
