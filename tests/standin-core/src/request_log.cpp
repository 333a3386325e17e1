/*
 * Keeps a bounded list of requests and turns it into JSON, oldest entry first.
 */
#include "request_log.hpp"

namespace standin {

using corvent::json::Json;

void RequestLog::add(LoggedRequest request) {
    // Makes room before adding, so the deque stays within kMaxEntries and loses its oldest entry
    // first.
    if (entries_.size() == kMaxEntries) entries_.pop_front();
    entries_.push_back(std::move(request));
}

Json RequestLog::to_json() const {
    Json out = Json::array();
    for (const auto& entry : entries_) {
        Json query = Json::array();
        for (const auto& [name, value] : entry.query) query.push_back(Json::array({name, value}));
        out.push_back(Json{{"method", entry.method}, {"path", entry.path}, {"query", std::move(query)}});
    }
    return out;
}

}  // namespace standin
