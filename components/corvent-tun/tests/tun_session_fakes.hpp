#pragma once
// Doubles for the TUN session: a clock that only moves when the session
// sleeps, a network that follows a script over that clock, processes from a
// table and a device remover that records what it was given.
#include <chrono>
#include <functional>
#include <map>
#include <vector>

#include "corvent/tun/tun_platform.hpp"

namespace corvent::tun::testing {

using namespace std::chrono_literals;

class FakeClock final : public SessionClock {
public:
    std::chrono::nanoseconds unix_now() override { return unix_time; }
    std::chrono::steady_clock::time_point monotonic_now() override { return now; }
    void sleep_for(std::chrono::milliseconds duration) override {
        now += duration;
        ++sleeps;
    }
    std::chrono::milliseconds elapsed() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(now - std::chrono::steady_clock::time_point{});
    }

    std::chrono::nanoseconds unix_time{1'765'960'000'123'456'789};
    std::chrono::steady_clock::time_point now{};
    int sleeps = 0;
};

// What capture() returns from a point in (fake) time on.
class ScriptedNetwork final : public NetworkObserver {
public:
    explicit ScriptedNetwork(FakeClock& clock) : clock_(clock) {}

    std::expected<NetworkSnapshot, std::string> capture() override {
        ++captures;
        if (on_capture) on_capture();
        const auto elapsed = clock_.elapsed();
        const Step* current = nullptr;
        for (const Step& step : steps_) {
            if (step.from <= elapsed) current = &step;
        }
        if (current == nullptr) return std::unexpected(std::string("no network scripted"));
        return current->result;
    }

    // Replaces the script: from now on the network is `snapshot`.
    void set(std::expected<NetworkSnapshot, std::string> result) {
        steps_.clear();
        steps_.push_back({clock_.elapsed(), std::move(result)});
    }
    // Adds a change at `from` after the clock's zero point.
    void at(std::chrono::milliseconds from, std::expected<NetworkSnapshot, std::string> result) {
        steps_.push_back({from, std::move(result)});
    }

    int captures = 0;
    std::function<void()> on_capture;

private:
    struct Step {
        std::chrono::milliseconds from;
        std::expected<NetworkSnapshot, std::string> result;
    };
    FakeClock& clock_;
    std::vector<Step> steps_;
};

class FakeProcesses final : public ProcessInspector {
public:
    std::uint32_t current_process_id() override { return current_pid; }
    std::expected<std::optional<std::uint64_t>, std::string> process_identity(std::uint32_t pid) override {
        queried.push_back(pid);
        auto it = table.find(pid);
        if (it == table.end()) return std::optional<std::uint64_t>();  // nobody runs under that id
        return it->second;
    }

    std::uint32_t current_pid = 4242;
    std::map<std::uint32_t, std::expected<std::optional<std::uint64_t>, std::string>> table{
        {4242, std::optional<std::uint64_t>(134'100'000'000'000'042ULL)}};
    std::vector<std::uint32_t> queried;
};

class FakeRemover final : public AdapterRemover {
public:
    std::size_t remove_adapter_device(std::span<const AdapterState> adapters) override {
        calls.emplace_back(adapters.begin(), adapters.end());
        if (on_remove) on_remove();
        return removed;
    }

    std::size_t removed = 0;
    std::function<void()> on_remove;
    std::vector<std::vector<AdapterState>> calls;
};

}  // namespace corvent::tun::testing
