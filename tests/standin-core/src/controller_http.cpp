/*
 * Turns the text of an HTTP request head into a Request and a Response back into text. The target
 * is split at its separators before the percent escapes are decoded, so an encoded separator never
 * splits a name or a value. A broken escape or an incomplete request line rejects the whole head,
 * while a header line without a colon is skipped. Nothing here touches a socket or keeps state
 * between calls; the caller fills in the body.
 */
#include "controller_http.hpp"

#include <charconv>
#include <string_view>

#include "corvent/base/ascii.hpp"

namespace standin {
namespace {

using corvent::ascii::lower;
using corvent::json::Json;

const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        default: return "Status";
    }
}

std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            // Two characters must follow the percent sign. "%4" has size 2, so 0 + 2 >= 2 rejects
            // it; "%41" passes and gives 4 * 16 + 1 = 65, the letter A.
            if (i + 2 >= text.size()) return std::nullopt;
            const int high = corvent::ascii::hex_value(text[i + 1]);
            const int low = corvent::ascii::hex_value(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else if (plus_is_space && text[i] == '+') {
            out += ' ';
        } else {
            out += text[i];
        }
    }
    return out;
}

// Each segment is decoded on its own, so an encoded "/" stays inside a name.
bool parse_path(std::string_view path, Request& request) {
    while (true) {
        const auto slash = path.find('/');
        // Without a further slash the position is npos, so substr takes the rest as the last
        // segment.
        auto segment = percent_decode(path.substr(0, slash), false);
        if (!segment) return false;
        request.path.push_back(*segment);
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    // The target "/" arrives here as empty text and yields one empty segment, which is dropped so
    // that the root has an empty path. A trailing slash elsewhere still counts: "/proxies/" gives
    // two segments, the second one empty.
    if (request.path.size() == 1 && request.path[0].empty()) request.path.clear();
    return true;
}

bool parse_query(std::string_view query, Request& request) {
    while (!query.empty()) {
        const auto amp = query.find('&');
        const auto pair = query.substr(0, amp);
        const auto equals = pair.find('=');
        auto name = percent_decode(pair.substr(0, equals), true);
        // A name without "=" gets an empty value, the same as "name=".
        auto value = percent_decode(equals == std::string_view::npos ? "" : pair.substr(equals + 1), true);
        if (!name || !value) return false;
        // emplace leaves an existing name alone, so "a=1&a=2" stores 1 here while query_pairs
        // keeps both. It has to come before the next line, which moves the strings away.
        request.query.emplace(*name, *value);
        request.query_pairs.emplace_back(std::move(*name), std::move(*value));
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return true;
}

void parse_headers(const std::string& head, std::size_t start, Request& request) {
    while (start < head.size()) {
        const auto end = head.find("\r\n", start);
        const std::string line = head.substr(start, end - start);
        start = end + 2;
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = lower(line.substr(0, colon));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
        // Assignment lets a repeated header replace the earlier one, the opposite of the query
        // map.
        request.headers[name] = value;
    }
}

}  // namespace

std::optional<Request> parse_head(const std::string& head) {
    Request request;
    const auto line_end = head.find("\r\n");
    const std::string first = head.substr(0, line_end);
    const auto space = first.find(' ');
    // If there was no first space, space + 1 wraps round to 0 and this searches from the start;
    // the check below then rejects the line.
    const auto second = first.find(' ', space + 1);
    if (space == std::string::npos || second == std::string::npos) return std::nullopt;
    request.method = first.substr(0, space);
    const std::string target = first.substr(space + 1, second - space - 1);
    const std::string version = first.substr(second + 1);
    if (!target.starts_with("/")) return std::nullopt;
    const auto question = target.find('?');
    // Drops the leading slash and stops before the query. In "/configs?x=1" the question mark is
    // at 8, so 7 characters from position 1 give "configs".
    const auto path = std::string_view(target).substr(1, question == std::string::npos ? std::string::npos : question - 1);
    if (!parse_path(path, request)) return std::nullopt;
    if (question != std::string::npos && !parse_query(std::string_view(target).substr(question + 1), request)) {
        return std::nullopt;
    }
    parse_headers(head, line_end + 2, request);
    const std::string connection = request.headers.count("connection") ? lower(request.headers["connection"]) : "";
    // HTTP/1.1 stays open unless told to close; another version closes unless it asks for
    // keep-alive. The whole header value is compared, in lower case.
    request.keep_alive = version == "HTTP/1.1" ? connection != "close" : connection == "keep-alive";
    return request;
}

Response json_response(int status, const Json& value) {
    return {status, value.dump(-1, ' ', false, Json::error_handler_t::replace)};
}
Response message(int status, const std::string& text) { return json_response(status, Json{{"message", text}}); }
Response no_content() { return {204, ""}; }

std::string serialise(const Response& response, bool keep_alive) {
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
    if (!response.body.empty()) out += "Content-Type: application/json; charset=utf-8\r\n";
    // A 204 response has no body in HTTP, so both the length and the body are left out. Other
    // responses state their length even when it is 0, which tells a keep-alive client where they
    // end.
    if (response.status != 204) out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    out += keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    out += "\r\n";
    if (response.status != 204) out += response.body;
    return out;
}

std::optional<std::int64_t> to_integer(const std::string& text) {
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that does not fit, so "12ms" is refused because end
    // falls short of the text's end. A value too large for 64 bits sets ec. A leading minus is
    // accepted, so callers check the range themselves.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

}  // namespace standin
