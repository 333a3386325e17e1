#pragma once
// The state of one libcurl exchange as its callbacks see and fill it, and how its end becomes a result.
#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "corvent/http/http_error.hpp"
#include "corvent/http/message.hpp"
#include "corvent/http/transport.hpp"

namespace corvent::http::detail {

struct Transfer {
    // Set before the exchange.
    const BodySink* sink = nullptr;      // none: the body is kept whole
    std::optional<std::uint64_t> limit;  // reply body limit
    bool head_request = false;           // no body follows the reply head
    bool head_only = false;              // stop at the final reply head
    std::shared_ptr<StreamBody> upload;  // a stream body being sent
    const Request* request = nullptr;    // whose head check sees the head before the sink sees the body

    // Filled by the callbacks.
    bool request_started = false;  // connected; request bytes may be on their way
    bool moved = false;            // bytes moved since the driver last looked
    std::uint16_t status = 0;
    Headers headers;
    bool head_complete = false;  // a final reply head arrived and, head_only, the exchange stopped there
    bool hold_body = true;  // the body goes to `body` rather than to the sink
    std::string body;
    std::uint64_t received = 0;
    std::optional<HttpError> failure;  // why a callback stopped the exchange
};

// Points the handle's header, body, upload and connection callbacks at `transfer`.
void install_callbacks(CURL* handle, Transfer& transfer);

// The error for an exchange that libcurl ended with `code` (not CURLE_OK).
HttpError error_from_curl(CURLcode code, const Transfer& transfer, const char* error_buffer);

}  // namespace corvent::http::detail
