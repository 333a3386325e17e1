#pragma once
// The failures of an HTTP exchange, and whether the request may have reached the server.
#include <string>

namespace corvent::http {

struct HttpError {
    enum class Kind { Timeout, Cancelled, TooLarge, Connect, Tls, Other };

    Kind kind = Kind::Other;
    // False only when the exchange failed before any byte of the request was sent (bad request, name
    // resolution, connection, TLS handshake); true whenever the server may have seen the request.
    bool maybe_sent = true;
    std::string detail;  // what failed, for logs; never the reply's content
    // A proxy answered the tunnel request before the exchange failed.
    bool proxy_answered = false;

    static HttpError timeout(bool maybe_sent, std::string detail) {
        return {Kind::Timeout, maybe_sent, std::move(detail)};
    }
    static HttpError cancelled(bool maybe_sent, std::string detail) {
        return {Kind::Cancelled, maybe_sent, std::move(detail)};
    }
    static HttpError too_large(std::string detail) { return {Kind::TooLarge, true, std::move(detail)}; }
    static HttpError connect(std::string detail) { return {Kind::Connect, false, std::move(detail)}; }
    static HttpError tls(std::string detail) { return {Kind::Tls, false, std::move(detail)}; }
    static HttpError other(bool maybe_sent, std::string detail) { return {Kind::Other, maybe_sent, std::move(detail)}; }

    // e.g. "HTTP request timed out (not sent): connection to 127.0.0.1 timed out".
    std::string display() const;

    friend bool operator==(const HttpError&, const HttpError&) = default;
};

}  // namespace corvent::http
