#pragma once
// What the node-control tests share beyond the connection-state support:
// waiting for a condition or for the state's background tasks, the stand-in's
// request log as readable lines, and a manual clock whose blocked waits a
// test can see, so it moves time exactly to the next wake-up of a task.
#include <gtest/gtest.h>

#include <asio.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "../src/runtime_state_shared.hpp"
#include "corvent/base/file_io.hpp"
#include "corvent/runtime/testing/manual_clock.hpp"
#include "runtime_test_support.hpp"

namespace corvent::client_runtime {

// Polls until `done` holds or a generous bound passed; its last answer.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::steady_clock::duration bound = std::chrono::seconds(60)) {
    const auto give_up = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Every background task of the state has ended.
inline bool background_tasks_ended(const RuntimeAppState& state) { return state.shared()->tasks.running() == 0; }

// The controller requests the stand-in answered, one line each: the method
// and the path segments joined by "/" ("GET proxies/hk-1/delay").
inline std::vector<std::string> request_lines(const RuntimeAppState& state) {
    std::vector<std::string> lines;
    const json::Json log = standin_requests(state);
    if (!log.is_array()) return lines;
    for (const auto& entry : log) {
        std::string line = entry["method"].get<std::string>() + " ";
        for (std::size_t i = 0; i < entry["path"].size(); ++i) {
            line += (i ? "/" : "") + entry["path"][i].get<std::string>();
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

inline std::size_t count_lines(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// The lines that start with `prefix`, in order.
inline std::vector<std::string> lines_starting(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& line : lines) {
        if (line.starts_with(prefix)) out.push_back(line);
    }
    return out;
}

// The raw bytes of "selections.json" (none when it does not exist).
inline std::optional<std::string> selections_file(const RuntimeAppState& state) {
    auto bytes = files::read_file(state.work_dir() / "selections.json");
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

inline std::uint64_t failover_generation(const RuntimeAppState& state) {
    return state.failover().with_plan([](const FailoverPlan& plan) { return plan.generation; });
}

// A connection through the stand-in's mixed port, held open: the stand-in
// lists it with the chain its route took.
inline std::unique_ptr<asio::ip::tcp::socket> tunnel(asio::io_context& io, std::uint16_t mixed_port,
                                                     const std::string& authority) {
    auto socket = std::make_unique<asio::ip::tcp::socket>(io);
    asio::error_code ec;
    socket->connect({asio::ip::address_v4::loopback(), mixed_port}, ec);
    const std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n";
    if (!ec) asio::write(*socket, asio::buffer(request), ec);
    std::string head;
    if (!ec) asio::read_until(*socket, asio::dynamic_buffer(head), "\r\n\r\n", ec);
    if (ec || !head.starts_with("HTTP/1.1 200")) return nullptr;
    return socket;
}

// A manual clock that also tells which waits are blocked on it.
class WatchedClock final : public runtime::MonotonicClock {
public:
    time_point now() override { return clock_.now(); }
    void sleep_until(time_point deadline) override { (void)wait_until(deadline, {}); }
    bool wait_until(time_point deadline, std::stop_token stop) override {
        {
            std::lock_guard lock(mutex_);
            waits_.insert(deadline);
        }
        const bool reached = clock_.wait_until(deadline, std::move(stop));
        std::lock_guard lock(mutex_);
        waits_.erase(waits_.find(deadline));
        return reached;
    }

    // The earliest deadline a wait is blocked on.
    std::optional<time_point> next_wake_up() {
        const time_point current = now();
        std::lock_guard lock(mutex_);
        for (const time_point deadline : waits_) {
            if (deadline > current) return deadline;
        }
        return std::nullopt;
    }
    void advance(duration by) { clock_.advance(by); }
    void advance_to(time_point deadline) { clock_.advance(deadline - clock_.now()); }

private:
    runtime::testing::ManualClock clock_;
    std::mutex mutex_;
    std::multiset<time_point> waits_;
};

// Moves the clock to each wake-up of the state's tasks until all of them
// ended; `at_pause` runs before each move. The number of moves, or none
// when the tasks neither ended nor waited within the bound.
inline std::optional<int> run_tasks_to_end(const RuntimeAppState& state, WatchedClock& clock,
                                           const std::function<void(int pause)>& at_pause = {}) {
    constexpr int kMaxPauses = 100;
    for (int pauses = 0; pauses < kMaxPauses; ++pauses) {
        std::optional<runtime::MonotonicClock::time_point> wake_up;
        const bool moved = eventually([&] {
            wake_up = clock.next_wake_up();
            return background_tasks_ended(state) || wake_up.has_value();
        });
        if (!moved) return std::nullopt;
        if (!wake_up) return pauses;
        if (at_pause) at_pause(pauses);
        clock.advance_to(*wake_up);
    }
    return std::nullopt;
}

}  // namespace corvent::client_runtime
