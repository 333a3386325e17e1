#pragma once
// Test support: the stand-in operator's control server (faults, reset, request log), reached with the HTTP
// layer in plain HTTP on 127.0.0.1 at CORVENT_STANDIN_CONTROL.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "corvent/base/base64.hpp"
#include "corvent/base/json.hpp"
#include "corvent/http/client.hpp"

namespace corvent::auth::testing {

class StandinControl {
public:
    StandinControl() {
        const char* endpoint = std::getenv("CORVENT_STANDIN_CONTROL");
        if (endpoint) base_ = std::string("http://") + endpoint;
        http::ClientOptions options;
        options.total_timeout = std::chrono::seconds(10);
        if (auto made = http::make_http_client(options)) client_ = *made;
    }

    bool available() const { return !base_.empty() && client_ != nullptr; }

    // Adds a fault (faults.py describes the form); true when the control server took it.
    bool fault(const json::Json& rule) const { return call("POST", "/__fault", *json::dump_compact(rule)).has_value(); }
    bool reset() const { return call("POST", "/__reset", "{}").has_value(); }

    // The request log since the last reset, in arrival order.
    std::vector<json::Json> log() const {
        std::vector<json::Json> entries;
        if (auto document = call("GET", "/__log", "")) {
            for (const auto& entry : document->at("entries")) entries.push_back(entry);
        }
        return entries;
    }

    // The listeners the log names, in arrival order.
    std::vector<std::string> listeners_asked() const {
        std::vector<std::string> names;
        for (const auto& entry : log()) names.push_back(entry.at("listener").get<std::string>());
        return names;
    }

    static std::string plaintext_of(const json::Json& entry) {
        const auto& inner = entry.at("inner");
        if (inner.is_null() || inner.at("plaintext_b64").is_null()) return {};
        auto bytes = base64::decode(inner.at("plaintext_b64").get<std::string>());
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
    }

private:
    std::optional<json::Json> call(std::string method, const std::string& target, std::string body) const {
        if (!available()) return std::nullopt;
        http::Request request;
        request.method = std::move(method);
        request.url = *Url::parse(base_ + target);
        if (!body.empty()) {
            request.headers = {{"Content-Type", "application/json"}};
            request.body = std::move(body);
        }
        auto response = client_->send(std::move(request));
        if (!response || response->status != 200) {
            ADD_FAILURE() << "control " << target << ": "
                          << (response ? std::to_string(response->status) + " " + response->body
                                       : response.error().display());
            return std::nullopt;
        }
        auto document = json::parse_strict(response->body);
        if (!document) return std::nullopt;
        return *document;
    }

    std::string base_;
    std::shared_ptr<http::HttpTransport> client_;
};

}  // namespace corvent::auth::testing
