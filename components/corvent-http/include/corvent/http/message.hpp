#pragma once
// HTTP requests and responses as the client layer sends and returns them.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvent/base/url.hpp"

namespace corvent::http {

struct Header {
    std::string name;
    std::string value;

    friend bool operator==(const Header&, const Header&) = default;
};
using Headers = std::vector<Header>;

// The value of the first header with this name, compared without regard to ASCII case.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name);

// An HTTP token (RFC 9110): what a method or a header name must be.
bool is_token(std::string_view text);

// A header value as it may go on the wire: visible bytes, spaces and tabs, no
// other control byte.
bool is_field_value(std::string_view text);

// A body that is produced while sending (cannot be copied or replayed). `read` fills up to the span's size and
// returns how many bytes it wrote; 0 ends the body. Without a length the body goes out chunked.
struct StreamBody {
    std::function<std::size_t(std::span<char>)> read;
    std::optional<std::uint64_t> length;
};

struct Response;

struct Request {
    std::string method = "GET";
    Url url;
    Headers headers;
    std::variant<std::monostate, std::string, std::shared_ptr<StreamBody>> body;  // none, bytes, stream
    std::optional<std::chrono::milliseconds> timeout;  // can only shorten the client's total limit
    std::optional<std::uint64_t> body_limit;           // reply body limit (announced and running)
    bool head_only = false;  // the exchange ends once a final reply head arrived; the body is never read
    // send_to only: shown the final reply head (status, headers, URL) before any body byte reaches the sink;
    // false ends the exchange there (HttpError Cancelled). Not asked for a redirect reply kept whole.
    std::function<bool(const Response& head)> head_check;

    bool has_stream_body() const { return std::holds_alternative<std::shared_ptr<StreamBody>>(body); }
};

struct Response {
    std::uint16_t status = 0;
    Headers headers;   // of the final reply, in the order received
    std::string body;  // empty from send_to, except for a redirect reply (see HttpTransport::send_to)
    Url final_url;     // the URL that gave this reply, after any redirects followed
};

// 301, 302, 303, 307, 308: the statuses whose Location the client may follow.
bool is_redirect_status(std::uint16_t status);

}  // namespace corvent::http
