#pragma once
// Small helpers of the HTTP client tests: waiting for a condition, setting an environment variable for a
// test, and a client on default options.
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

#include "corvent/http/client.hpp"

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

// Sets (or, with nullopt, removes) an environment variable for the life of this object.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        set(value);
    }
    ~ScopedEnvironment() { set(old_); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    void set(const std::optional<std::string>& value) {
#ifdef _WIN32
        // Both the C runtime's copy and the process environment that libcurl reads.
        _putenv_s(name_.c_str(), value ? value->c_str() : "");
        SetEnvironmentVariableA(name_.c_str(), value ? value->c_str() : nullptr);
#else
        if (value) {
            setenv(name_.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
#endif
    }
    std::string name_;
    std::optional<std::string> old_;
};

inline std::shared_ptr<HttpTransport> make_client(ClientOptions options = {}) {
    auto client = make_http_client(std::move(options));
    if (!client) return nullptr;
    return *client;
}

}  // namespace corvent::http::test
