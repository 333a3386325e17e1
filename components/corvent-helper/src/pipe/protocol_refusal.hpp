#pragma once
// A pipe message that does not read as one of the protocol's messages.
#include <expected>
#include <string>
#include <utility>

#include "corvent/base/json.hpp"

namespace corvent::helper {

inline std::unexpected<json::JsonError> protocol_refusal(std::string message) {
    return std::unexpected(json::JsonError{std::move(message)});
}

}  // namespace corvent::helper
