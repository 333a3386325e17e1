#pragma once
// The controller's HTTP messages: a request head taken apart and decoded, and
// a JSON (or empty) response written back in a single write.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvent/base/json.hpp"

namespace standin {

struct Request {
    std::string method;
    std::vector<std::string> path;  // decoded segments
    // Decoded name/value pairs in their order in the target, repeats kept.
    std::vector<std::pair<std::string, std::string>> query_pairs;
    std::map<std::string, std::string> query;    // the first value of each name
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
    bool keep_alive = true;
};

struct Response {
    int status = 200;
    std::string body;  // JSON or empty
};

// nullopt for a head that is not a request line plus header lines, or whose
// target holds a broken percent escape.
std::optional<Request> parse_head(const std::string& head);

// Bytes that are not UTF-8 come out as U+FFFD instead of failing.
Response json_response(int status, const corvent::json::Json& value);
Response message(int status, const std::string& text);
Response no_content();

std::string serialise(const Response& response, bool keep_alive);

// A whole decimal number, nothing before or after it.
std::optional<std::int64_t> to_integer(const std::string& text);

}  // namespace standin
