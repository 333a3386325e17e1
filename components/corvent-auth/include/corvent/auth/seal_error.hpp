#pragma once
// The failures of a sealed exchange with a plain-HTTP fallback origin.
#include <cstdint>
#include <optional>
#include <string>

#include "corvent/http/http_error.hpp"

namespace corvent::auth {

struct SealError {
    enum class Kind {
        Seal,          // the key or the ephemeral secret cannot be used, or encryption failed
        Encode,        // the request cannot be put into the sealed form
        Status,        // the POST answered outside 200..299 (status)
        Transport,     // the POST failed (transport)
        TooLarge,      // the reply exceeds its limit
        Open,          // the reply cannot be opened
        InvalidReply,  // the reply's length, its plaintext, body, status or headers are not acceptable
    };

    Kind kind;
    std::uint16_t status = 0;                  // Status
    std::optional<http::HttpError> transport;  // Transport and TooLarge: what the HTTP layer reported

    static SealError of(Kind kind) { return {kind, 0, std::nullopt}; }
    static SealError bad_status(std::uint16_t status) { return {Kind::Status, status, std::nullopt}; }
    static SealError from_http(http::HttpError error);  // TooLarge stays TooLarge, the rest is Transport

    bool is_timeout() const;
    // Whether the operator may have carried out the inner request: the POST may have been sent and the
    // exchange did not end with a refusal of the sealed endpoint itself.
    bool maybe_processed() const;

    std::string display() const;
};

}  // namespace corvent::auth
