#pragma once
// The controller requests a test can read back: what was asked, in arrival
// order, only the most recent ones kept.
#include <cstddef>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "corvent/base/json.hpp"

namespace standin {

struct LoggedRequest {
    std::string method;
    std::vector<std::string> path;                            // decoded segments
    std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
};

class RequestLog {
public:
    // A long run keeps the newest entries only.
    static constexpr std::size_t kMaxEntries = 10'000;

    void add(LoggedRequest request);
    void clear() { entries_.clear(); }

    // [{"method": "GET", "path": ["proxies", "a"], "query": [["name", "value"]]}, ...]
    corvent::json::Json to_json() const;

private:
    std::deque<LoggedRequest> entries_;
};

}  // namespace standin
