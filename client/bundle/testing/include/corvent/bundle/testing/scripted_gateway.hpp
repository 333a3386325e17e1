#pragma once
// A request gateway for tests: answers by path from a script (404 when
// nothing is scripted), or fails as if no origin answered; records every
// request it was given.
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "corvent/bundle/bundle_remote.hpp"

namespace corvent::bundle::testing {

class ScriptedGateway final : public BundleGateway {
public:
    struct Sent {
        std::string method;
        std::string target;
        std::string body;
        http::Headers headers;
    };

    Url endpoint_url(std::string_view kind) const override {
        return *Url::parse("https://primary.test/v1/" + std::string(kind) + "/quendara");
    }

    std::expected<http::Response, std::string> dispatch(const http::Request& request,
                                                        std::string_view target) const override {
        std::lock_guard lock(mutex_);
        const auto* body = std::get_if<std::string>(&request.body);
        sent_.push_back({request.method, std::string(target), body ? *body : std::string{}, request.headers});
        if (unreachable_) return std::unexpected(std::string("bundle-network"));
        auto& queue = answers_[request.url.path()];
        if (queue.empty()) return http::Response{404, {}, "{}", request.url};
        http::Response answer = queue.front();
        if (queue.size() > 1 || !repeat_last_) queue.pop_front();
        answer.final_url = request.url;
        return answer;
    }

    // Answers for a path ("/v1/release/quendara"), in order; the last one repeats.
    void answer(std::string path, std::uint16_t status, std::string body = {}, http::Headers headers = {}) {
        std::lock_guard lock(mutex_);
        answers_[std::move(path)].push_back(http::Response{status, std::move(headers), std::move(body), {}});
    }
    // Forgets the script and the record.
    void reset() {
        std::lock_guard lock(mutex_);
        answers_.clear();
        sent_.clear();
        unreachable_ = false;
    }
    void set_unreachable(bool unreachable) {
        std::lock_guard lock(mutex_);
        unreachable_ = unreachable;
    }
    std::vector<Sent> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }

private:
    mutable std::mutex mutex_;
    mutable std::map<std::string, std::deque<http::Response>> answers_;
    mutable std::vector<Sent> sent_;
    bool unreachable_ = false;
    bool repeat_last_ = true;
};

}  // namespace corvent::bundle::testing
