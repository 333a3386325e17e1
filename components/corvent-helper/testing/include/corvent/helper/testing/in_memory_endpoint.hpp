#pragma once
// The helper service's manager entry and pipe in memory: a scripted service
// behind it, a service state to start, and pipe opens and restarts to
// control. Silence stands for the deadline: the exchange ends at once as
// timed out (the Windows tests check the real watchdog).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "corvent/helper/helper_endpoint.hpp"
#include "corvent/helper/testing/fixed_server_process.hpp"
#include "corvent/helper/testing/scripted_service.hpp"

namespace corvent::helper::testing {

class InMemoryHelperEndpoint final : public HelperEndpoint {
public:
    // The process that serves the pipe, as the check is asked about it.
    static constexpr std::uint32_t kServerProcess = 4242;

    // Every open is checked with `check`; by default the server is the service.
    explicit InMemoryHelperEndpoint(std::shared_ptr<ServiceScript> script,
                                    std::shared_ptr<PipeServerCheck> check =
                                        std::make_shared<FixedServerProcess>(kServerProcess));

    std::atomic<bool> installed{true};
    std::atomic<bool> running{true};
    // Refuses starts (with the service left stopped).
    std::atomic<bool> start_fails{false};
    // What the next opens fail with; none: they reach the service when it runs
    // (else Timeout, as the pipe never appears).
    void fail_opens_with(std::optional<HelperClientError> error);

    // Every connection opened so far reads as closed from now on.
    void restart();

    std::size_t starts() const { return starts_.load(); }
    std::size_t opens() const { return opens_.load(); }
    // The time-out of every exchange, in order.
    std::vector<std::chrono::milliseconds> exchange_timeouts() const;

    std::expected<void, HelperClientError> start_service() override;
    bool service_installed() override { return installed.load(); }
    bool service_running() override { return installed.load() && running.load(); }
    std::expected<std::unique_ptr<HelperConnection>, HelperClientError> open_pipe(
        std::chrono::milliseconds timeout) override;

    // Used by the connections.
    void note_timeout(std::chrono::milliseconds timeout);
    std::uint64_t generation() const { return generation_.load(); }

private:
    std::shared_ptr<ServiceScript> script_;
    std::shared_ptr<PipeServerCheck> check_;
    std::atomic<std::size_t> starts_{0};
    std::atomic<std::size_t> opens_{0};
    std::atomic<std::uint64_t> generation_{0};
    mutable std::mutex mutex_;
    std::optional<HelperClientError> open_failure_;
    std::vector<std::chrono::milliseconds> timeouts_;
};

}  // namespace corvent::helper::testing
