#pragma once
// What a pipe command got back, and how the console prints it.
#include <chrono>
#include <cstdint>
#include <expected>
#include <ostream>
#include <string>
#include <variant>

#include "corvent/helper/client_error.hpp"
#include "corvent/helper/protocol_words.hpp"
#include "corvent/helper/response.hpp"

namespace ferrydock {

namespace helper = corvent::helper;

// One request's result: the reply, or why there was none.
using ExchangeResult = std::expected<helper::Response, helper::HelperClientError>;

// The failure of "start" and "release": no usable reply (`Control`), or the
// service's refusal (`Refused`).
struct CliError {
    enum class Kind { Control, Refused };
    Kind kind;
    helper::HelperClientError control{};  // Control only
    helper::ErrorCode code{};             // Refused only
    // "Control(Timeout)", "Refused(Busy)".
    std::string structural_form() const;
};

// A state, or the failure: "state" gives its state, "error" Refused with its
// code, any other reply Control(Protocol), no reply Control with its error.
using Outcome = std::expected<helper::ServiceState, CliError>;
Outcome outcome_of(const ExchangeResult& result);

// "state=" and the state's name on `out` (0), or the failure's structural
// form on `err` (1); each with a line break.
int print_outcome(const Outcome& outcome, std::ostream& out, std::ostream& err);

// "Ok(<reply's structural form>)" or "Err(<error's name>)", e.g.
// Ok(Error { code: InvalidProfile }) or Err(Timeout).
std::string exchange_form(const ExchangeResult& result);

// The hold of "start" as a sleep: the seconds asked for, at most
// `kLongestHold` (about a century), so the sleep's deadline cannot overflow.
inline constexpr std::chrono::seconds kLongestHold{std::chrono::hours(24) * 365 * 100};
std::chrono::seconds hold_duration(std::uint64_t seconds);

}  // namespace ferrydock
