#pragma once
// Test support: the stand-in operator's control server (faults, reset, request log, accounts, panel options,
// e-mail codes, adapter settings, subscription fixtures), reached with the HTTP layer in plain HTTP on 127.0.0.1 at
// CORVENT_STANDIN_CONTROL. tests/standin-operator/control.py documents every route.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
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
    bool fault(const json::Json& rule) const { return post("/__fault", rule).has_value(); }
    bool reset() const { return call("POST", "/__reset", "{}").has_value(); }

    // Replaces the operator's account table with accounts_array (a JSON array of account objects).
    bool set_accounts(const json::Json& accounts_array) const {
        json::Json document = json::Json::object();
        document["accounts"] = accounts_array;
        return post("/__accounts", document).has_value();
    }
    // The account table as held now (sign-ups and password changes included); an empty array on failure.
    json::Json accounts() const {
        auto document = get("/__accounts");
        return document && document->contains("accounts") ? document->at("accounts") : json::Json::array();
    }
    // Changes any of "guest", "invite_codes", "new_account_profile".
    bool set_options(const json::Json& partial) const { return post("/__options", partial).has_value(); }
    // The e-mail code last sent to each address.
    std::map<std::string, std::string> codes() const {
        std::map<std::string, std::string> result;
        if (auto document = get("/__codes"); document && document->contains("codes")) {
            for (const auto& [email, code] : document->at("codes").items()) result[email] = code.get<std::string>();
        }
        return result;
    }
    // Changes any of the adapter panel's settings (tests/standin-operator/adapter.py).
    bool set_adapter(const json::Json& partial) const { return post("/__adapter", partial).has_value(); }
    // Adds or replaces subs.test fixtures: an object of name -> fixture (tests/standin-operator/subs.py).
    bool set_subs(const json::Json& fixtures) const { return post("/__subs", fixtures).has_value(); }

    // Any other control route: the 200 answer's document, or nothing (and a test failure).
    std::optional<json::Json> get(const std::string& target) const { return call("GET", target, ""); }
    std::optional<json::Json> post(const std::string& target, const json::Json& document) const {
        auto body = json::dump_compact(document);
        if (!body) {
            ADD_FAILURE() << "control " << target << ": " << body.error().message;
            return std::nullopt;
        }
        return call("POST", target, std::move(*body));
    }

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
