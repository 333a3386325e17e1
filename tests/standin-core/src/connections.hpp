#pragma once
// The connections the mixed port carries, with per-connection and cumulative
// byte counts, as the controller lists them.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "corvent/base/json.hpp"

namespace standin {

struct ConnectionRecord {
    std::string id;
    std::string type;  // "HTTP", "HTTPS", "Socks5"
    std::string source_ip;
    std::uint16_t source_port = 0;
    std::string host;
    std::uint16_t destination_port = 0;
    std::vector<std::string> chains;
    std::string rule;
    std::string rule_payload;
    std::uint64_t upload = 0;
    std::uint64_t download = 0;
    std::string start;
    std::function<void()> close;  // ends both sides
};

class ConnectionTable {
public:
    std::shared_ptr<ConnectionRecord> add(ConnectionRecord record);
    void remove(const std::string& id);
    bool close(const std::string& id);
    void close_all();
    // Closes the connections whose chain names `node`; how many.
    std::size_t close_through(const std::string& node);
    void count_upload(ConnectionRecord& record, std::uint64_t bytes);
    void count_download(ConnectionRecord& record, std::uint64_t bytes);
    corvent::json::Json snapshot() const;

private:
    std::map<std::string, std::shared_ptr<ConnectionRecord>> open_;
    std::vector<std::string> order_;  // ids in opening order
    std::uint64_t upload_total_ = 0;
    std::uint64_t download_total_ = 0;
};

}  // namespace standin
