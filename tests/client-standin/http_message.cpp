/*
 * Turns the text of a request head into an HttpRequest and an HttpResponse back into the bytes to
 * send. parse_request_head splits the request line, decodes the query into a map, stores headers
 * under lower-case names and reports how long a body to expect; it does not read the body. The
 * header, param and cookie lookups rely on the maps being in that form. No sockets are touched
 * here, and after_send is left for whoever sends the answer.
 */
#include "http_message.hpp"

#include <charconv>

namespace corvent::client::standin {
namespace {

// Changes ASCII letters only and ignores the locale, which is enough for matching header names.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Returns a view into the caller's text, so that text must outlive the result.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes form-style text: "+" becomes a space and "%2C" becomes 2 * 16 + 12 = 44, a comma. A "%"
// without two hex digits after it, as in "%4" or "%zz", is kept as it stands instead of failing
// the request.
std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// A repeated name keeps its last value, and a name without "=" gets an empty one.
void parse_query(std::string_view query, std::map<std::string, std::string>& out) {
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const auto eq = pair.find('=');
        // The pair is split before decoding, so an encoded "&" or "=" stays part of its name or
        // value.
        out[percent_decode(pair.substr(0, eq))] = eq == std::string_view::npos ? "" : percent_decode(pair.substr(eq + 1));
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
}

// Statuses not listed still get a phrase, so the status line is always complete.
const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 302: return "Found";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 410: return "Gone";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

}  // namespace

// A missing header and an empty one both give an empty string.
std::string HttpRequest::header(std::string_view name) const {
    const auto found = headers.find(lower(name));
    return found == headers.end() ? std::string() : found->second;
}

// Names are case-sensitive here, and a missing parameter looks the same as an empty one.
std::string HttpRequest::param(std::string_view name) const {
    const auto found = query.find(std::string(name));
    return found == query.end() ? std::string() : found->second;
}

// The first cookie with exactly this name wins, and its value is returned undecoded. Unlike header
// and param, a missing cookie can be told from an empty one.
std::optional<std::string> HttpRequest::cookie(std::string_view name) const {
    std::string_view cookies = headers.contains("cookie") ? std::string_view(headers.at("cookie")) : std::string_view();
    while (!cookies.empty()) {
        const auto semicolon = cookies.find(';');
        const std::string_view pair = trim(cookies.substr(0, semicolon));
        const auto eq = pair.find('=');
        if (eq != std::string_view::npos && pair.substr(0, eq) == name) return std::string(pair.substr(eq + 1));
        if (semicolon == std::string_view::npos) break;
        cookies.remove_prefix(semicolon + 1);
    }
    return std::nullopt;
}

HttpResponse HttpResponse::text(int status, std::string body) {
    HttpResponse response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

HttpResponse HttpResponse::json(std::string body) {
    HttpResponse response;
    response.content_type = "application/json";
    response.body = std::move(body);
    return response;
}

std::optional<HttpRequest> parse_request_head(std::string_view head, std::size_t& content_length) {
    HttpRequest request;
    const auto line_end = head.find("\r\n");
    const std::string_view line = head.substr(0, line_end);
    const auto first = line.find(' ');
    // When there is no first space the search starts at npos and finds nothing, so the next line
    // covers both cases.
    const auto second = line.find(' ', first == std::string_view::npos ? first : first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) return std::nullopt;
    request.method = std::string(line.substr(0, first));
    // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so this takes 10 - 3 - 1 = 6
    // characters: "/a?b=1".
    const std::string_view target = line.substr(first + 1, second - first - 1);
    if (!target.starts_with('/')) return std::nullopt;
    const auto question = target.find('?');
    request.path = std::string(target.substr(0, question));
    if (question != std::string_view::npos) parse_query(target.substr(question + 1), request.query);
    std::string_view rest = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
    while (!rest.empty()) {
        const auto end = rest.find("\r\n");
        const std::string_view header = rest.substr(0, end);
        const auto colon = header.find(':');
        // A line without a colon is skipped, and a repeated header replaces the earlier value.
        if (colon != std::string_view::npos) request.headers[lower(trim(header.substr(0, colon)))] = trim(header.substr(colon + 1));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 2);
    }
    content_length = 0;
    const std::string length = request.header("content-length");
    if (!length.empty()) {
        // The whole value must be a number that fits: "12x", "-1" and an overflowing length all
        // make the head malformed.
        const auto [end, error] = std::from_chars(length.data(), length.data() + length.size(), content_length);
        if (error != std::errc() || end != length.data() + length.size()) return std::nullopt;
    }
    return request;
}

std::string format_response(const HttpResponse& response) {
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
    out += "Content-Type: " + response.content_type + "\r\n";
    // The length counts bytes, not characters, which matters for UTF-8 bodies.
    out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    out += "Cache-Control: no-store\r\nConnection: close\r\n";
    for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
    out += "\r\n";
    out += response.body;
    return out;
}

}  // namespace corvent::client::standin
