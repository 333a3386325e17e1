#pragma once
// The little HTTP/1.1 the stand-in web view speaks: one request per
// connection, bodies by Content-Length, every answer closing the connection.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvent::client::standin {

inline constexpr std::size_t kMaxRequestHead = 16 * 1024;
inline constexpr std::size_t kMaxRequestBody = 2 * 1024 * 1024;

struct HttpRequest {
    std::string method;
    std::string path;                           // the target without its query
    std::map<std::string, std::string> query;   // decoded
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;

    std::string header(std::string_view name) const;
    std::string param(std::string_view name) const;
    // The value of one cookie of the Cookie header.
    std::optional<std::string> cookie(std::string_view name) const;
};

struct HttpResponse {
    int status = 200;
    std::string content_type = "text/plain; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // Runs once the answer has been sent (for hooks that end the program).
    std::function<void()> after_send;

    static HttpResponse text(int status, std::string body);
    static HttpResponse json(std::string body);
};

// Parses the request line and headers (without the blank line); none for a
// malformed head. Sets the body length wanted in `content_length`.
std::optional<HttpRequest> parse_request_head(std::string_view head, std::size_t& content_length);
std::string format_response(const HttpResponse& response);

}  // namespace corvent::client::standin
