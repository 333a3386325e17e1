#pragma once
// Setting up a libcurl handle for one exchange from the client's options and the request.
#include <curl/curl.h>

#include <expected>

#include "corvent/base/curl_handle.hpp"
#include "corvent/http/client.hpp"
#include "curl_transfer.hpp"

namespace corvent::http::detail {

// Checks the request and sets every option of `handle` (a fresh or reset one) for it. The request, the
// transfer, the error buffer (CURL_ERROR_SIZE bytes) and the returned header list must outlive the exchange.
std::expected<curl::UniqueSlist, HttpError> prepare_handle(CURL* handle, const ClientOptions& options,
                                                           const Request& request, Transfer& transfer,
                                                           char* error_buffer);

}  // namespace corvent::http::detail
