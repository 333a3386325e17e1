#pragma once
// Small helpers of the HTTP client tests: waiting for a condition, setting an environment variable for a
// test, and a client on default options.
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "corvent/http/client.hpp"
#include "corvent/testing/scoped_environment.hpp"

namespace corvent::http::test {

// Polls until `done` holds (true) or a generous bound passes (false).
inline bool eventually(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

using corvent::testing::ScopedEnvironment;

inline std::shared_ptr<HttpTransport> make_client(ClientOptions options = {}) {
    auto client = make_http_client(std::move(options));
    if (!client) return nullptr;
    return *client;
}

}  // namespace corvent::http::test
