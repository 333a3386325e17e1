/*
 * A start here blocks in a real pipe read until the test writes one byte, so a test can act while
 * a start is under way. Whether that read delivered its byte decides both the result of the start
 * and the state reported afterwards. Calls are recorded under a mutex and announced, which lets a
 * test wait for a start to begin or end.
 */
#include "corvent/helper/testing/blocking_start_backend.hpp"

namespace corvent::helper::testing {

BlockingStartBackend::BlockingStartBackend() { CreatePipe(read_end_.put(), write_end_.put(), nullptr, 0); }

void BlockingStartBackend::finish_start() {
    DWORD written = 0;
    // One byte releases one start. The pipe buffers it, so finishing before the start has reached
    // its read also works.
    WriteFile(write_end_.get(), "j", 1, &written, nullptr);
}

bool BlockingStartBackend::wait_for_call(const std::string& name, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    // The list is searched before the first wait as well, so a call recorded earlier is found at
    // once.
    return changed_.wait_for(lock, limit, [&] {
        for (const auto& call : calls_) {
            if (call == name) return true;
        }
        return false;
    });
}

std::vector<std::string> BlockingStartBackend::calls() {
    std::lock_guard lock(mutex_);
    return calls_;
}

bool BlockingStartBackend::start_io_cancelled() {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

void BlockingStartBackend::record(std::string name) {
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(name));
    }
    changed_.notify_all();
}

ServiceState BlockingStartBackend::state() {
    std::lock_guard lock(mutex_);
    return started_ ? ServiceState::TunActive : ServiceState::Idle;
}

std::expected<void, ErrorCode> BlockingStartBackend::start_tun(std::string_view) {
    record("start_tun");
    char byte = 0;
    DWORD read = 0;
    // The mutex is not held during this read; otherwise state, stop and the waiting test would
    // block until the start ended. A read that fails, for example because its I/O was cancelled,
    // counts as a cancelled start.
    const bool ok = ReadFile(read_end_.get(), &byte, 1, &read, nullptr) && read == 1;
    {
        std::lock_guard lock(mutex_);
        cancelled_ = !ok;
        started_ = ok;
    }
    // Recorded after the flags are set, so a test that waited for this name sees the final state
    // and cancellation result.
    record("start_tun done");
    if (!ok) return std::unexpected(ErrorCode::Internal);
    return {};
}

std::expected<void, ErrorCode> BlockingStartBackend::stop() {
    // record takes the same mutex, so it has to run before the lock below.
    record("stop");
    std::lock_guard lock(mutex_);
    started_ = false;
    return {};
}

std::expected<void, ErrorCode> BlockingStartBackend::recover() { return {}; }

bool BlockingStartBackend::tun_active() {
    std::lock_guard lock(mutex_);
    return started_;
}

std::optional<std::uint16_t> BlockingStartBackend::endpoint() { return std::nullopt; }

std::expected<std::uint64_t, ErrorCode> BlockingStartBackend::self_update() {
    return std::unexpected(ErrorCode::Rejected);
}

std::expected<std::shared_ptr<ControllerHandle>, ErrorCode> BlockingStartBackend::controller() {
    return std::unexpected(ErrorCode::NotReady);
}

}  // namespace corvent::helper::testing
