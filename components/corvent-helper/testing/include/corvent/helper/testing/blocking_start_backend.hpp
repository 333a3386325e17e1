#pragma once
// A back end whose start does what a real start does at its slowest: it
// blocks in synchronous I/O of its own (as the engine's journal writes and
// waits do) until the test lets it finish, and records whether anything
// cancelled that I/O. Windows only.
#ifdef _WIN32
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "corvent/base/win32_handle.hpp"
#include "corvent/helper/backend.hpp"

namespace corvent::helper::testing {

class BlockingStartBackend final : public Backend {
public:
    BlockingStartBackend();

    // Lets the blocked start read its byte and return.
    void finish_start();
    // Waits until the operation named ("start_tun", "stop", ...) was called.
    bool wait_for_call(const std::string& name, std::chrono::seconds limit = std::chrono::seconds(60));
    std::vector<std::string> calls();
    // The start's own read failed: something cancelled it.
    bool start_io_cancelled();

    ServiceState state() override;
    std::expected<void, ErrorCode> start_tun(std::string_view profile_yaml) override;
    std::expected<void, ErrorCode> stop() override;
    std::expected<void, ErrorCode> recover() override;
    bool tun_active() override;
    std::optional<std::uint16_t> endpoint() override;
    std::expected<std::uint64_t, ErrorCode> self_update() override;
    std::expected<std::shared_ptr<ControllerHandle>, ErrorCode> controller() override;

private:
    void record(std::string name);

    win32::UniqueHandle read_end_;
    win32::UniqueHandle write_end_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> calls_;
    bool cancelled_ = false;
    bool started_ = false;
};

}  // namespace corvent::helper::testing
#endif
