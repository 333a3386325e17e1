/*
 * Keeps the open connections in two structures that must change together: a map from id to shared
 * record, and a list of ids in opening order. A record gets its id and start time on entry, and
 * closing goes through the same removal as a plain remove. Bytes are added to the record and to
 * running totals, so the totals still include connections that are gone. The snapshot lists the
 * open ones as JSON, oldest first.
 */
#include "connections.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "corvent/base/uuid.hpp"
#include "log.hpp"

namespace standin {

using corvent::json::Json;

std::shared_ptr<ConnectionRecord> ConnectionTable::add(ConnectionRecord record) {
    record.id = corvent::uuid::new_v4();
    record.start = rfc3339_now(false);
    auto shared = std::make_shared<ConnectionRecord>(std::move(record));
    open_[shared->id] = shared;
    order_.push_back(shared->id);
    return shared;
}

void ConnectionTable::remove(const std::string& id) {
    open_.erase(id);
    order_.erase(std::remove(order_.begin(), order_.end(), id), order_.end());
}

bool ConnectionTable::close(const std::string& id) {
    const auto it = open_.find(id);
    if (it == open_.end()) return false;
    // This copy of the pointer keeps the record alive once remove has erased the map entry. The
    // entry goes before the callback runs, so a callback that closes the same id again finds
    // nothing and gets false.
    const auto record = it->second;
    remove(id);
    if (record->close) record->close();
    return true;
}

void ConnectionTable::close_all() {
    // A copy, because close erases from order_ during the loop.
    const auto ids = order_;
    for (const auto& id : ids) close(id);
}

std::size_t ConnectionTable::close_through(const std::string& node) {
    std::vector<std::string> ids;
    for (const auto& id : order_) {
        // at() throws for an unknown id, so this relies on order_ and open_ holding the same ids.
        // Matches are collected first and closed afterwards, which leaves order_ unchanged while
        // it is walked.
        const auto& chains = open_.at(id)->chains;
        if (std::find(chains.begin(), chains.end(), node) != chains.end()) ids.push_back(id);
    }
    for (const auto& id : ids) close(id);
    return ids.size();
}

void ConnectionTable::count_upload(ConnectionRecord& record, std::uint64_t bytes) {
    record.upload += bytes;
    upload_total_ += bytes;
}

void ConnectionTable::count_download(ConnectionRecord& record, std::uint64_t bytes) {
    record.download += bytes;
    download_total_ += bytes;
}

Json ConnectionTable::snapshot() const {
    Json list = Json::array();
    for (const auto& id : order_) {
        const auto& record = *open_.at(id);
        Json metadata = Json::object();
        metadata["network"] = "tcp";
        metadata["type"] = record.type;
        metadata["sourceIP"] = record.source_ip;
        metadata["destinationIP"] = "";
        metadata["sourcePort"] = std::to_string(record.source_port);
        metadata["destinationPort"] = std::to_string(record.destination_port);
        metadata["host"] = record.host;
        Json entry = Json::object();
        entry["id"] = record.id;
        entry["metadata"] = metadata;
        entry["upload"] = record.upload;
        entry["download"] = record.download;
        entry["start"] = record.start;
        entry["chains"] = record.chains;
        entry["rule"] = record.rule;
        entry["rulePayload"] = record.rule_payload;
        list.push_back(std::move(entry));
    }
    Json out = Json::object();
    out["downloadTotal"] = download_total_;
    out["uploadTotal"] = upload_total_;
    out["connections"] = std::move(list);
    out["memory"] = 0;
    return out;
}

}  // namespace standin
