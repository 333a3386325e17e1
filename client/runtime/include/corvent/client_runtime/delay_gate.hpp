#pragma once
// The gate that lets a change of connection cancel running live tests and
// refuse new ones until the next successful connect.
#include <expected>
#include <mutex>
#include <string>
#include <string_view>

#include "corvent/client_runtime/cancellation.hpp"

namespace corvent::client_runtime {

inline constexpr std::string_view kDelayTestCancelled = "delay test cancelled because the connection changed";

// Starts closed. Live tests take a child of the gate's token and one of its
// permits; closing fires every child taken before.
class DelayGate {
public:
    static constexpr std::size_t kPermits = 6;

    DelayGate();
    DelayGate(const DelayGate&) = delete;
    DelayGate& operator=(const DelayGate&) = delete;

    // Marks the gate closed and cancels its token.
    void close();
    // Cancels the old token, puts a fresh one in its place and opens the gate.
    void reopen();
    // A child of the current token, or kDelayTestCancelled while closed.
    std::expected<CancellationToken, std::string> token() const;
    bool is_open() const;

    // Bounds the live tests running at once.
    CountingSemaphore& permits() { return permits_; }

private:
    mutable std::mutex mutex_;
    CancellationToken token_;
    bool open_ = false;
    CountingSemaphore permits_{kPermits};
};

}  // namespace corvent::client_runtime
