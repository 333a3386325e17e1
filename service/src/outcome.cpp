/*
 * Sorts the result of a pipe exchange into a state or one of two kinds of failure, and renders it
 * as text. `print_outcome` works on the sorted form, while `exchange_form` shows the reply or
 * error unsorted.
 */
#include "ferrydock/outcome.hpp"

#include "ferrydock/cli_texts.hpp"

namespace ferrydock {

std::string CliError::structural_form() const {
    // `kind` decides which field counts; `outcome_of` leaves the other one value-initialized, so
    // it must not be read.
    if (kind == Kind::Refused) return "Refused(" + std::string(helper::error_code_name(code)) + ")";
    return "Control(" + std::string(control.name()) + ")";
}

Outcome outcome_of(const ExchangeResult& result) {
    if (!result) return std::unexpected(CliError{CliError::Kind::Control, result.error(), {}});
    if (const auto* state = std::get_if<helper::responses::State>(&*result)) return state->state;
    if (const auto* error = std::get_if<helper::responses::Error>(&*result)) {
        return std::unexpected(CliError{CliError::Kind::Refused, {}, error->code});
    }
    return std::unexpected(CliError{CliError::Kind::Control, helper::HelperClientError::protocol(), {}});
}

int print_outcome(const Outcome& outcome, std::ostream& out, std::ostream& err) {
    if (outcome) {
        out << texts::kStatePrefix << helper::service_state_name(*outcome) << '\n';
        return 0;
    }
    err << outcome.error().structural_form() << '\n';
    return 1;
}

std::string exchange_form(const ExchangeResult& result) {
    if (!result) return "Err(" + std::string(result.error().name()) + ")";
    return "Ok(" + helper::debug_form(*result) + ")";
}

std::chrono::seconds hold_duration(std::uint64_t seconds) {
    const auto longest = static_cast<std::uint64_t>(kLongestHold.count());
    // Compared while still unsigned: cast first, a huge count could turn negative and slip under
    // the limit. The largest uint64 value gives 3,153,600,000 seconds.
    return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(seconds < longest ? seconds : longest));
}

}  // namespace ferrydock
