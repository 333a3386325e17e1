#pragma once
// A SessionDisconnect for tests: stops the connection, or refuses with the kind it is given; counts the calls.
#include <atomic>
#include <mutex>
#include <optional>

#include "corvent/login/session_disconnect.hpp"

namespace corvent::login::testing {

class ScriptedSessionDisconnect final : public SessionDisconnect {
public:
    // From now on every disconnect is refused with `kind`; none lets them succeed again.
    void refuse_with(std::optional<runtime::EventKind> kind) {
        std::lock_guard lock(mutex_);
        refusal_ = kind;
    }
    int calls() const { return calls_.load(); }

    std::expected<void, runtime::EventKind> disconnect() override {
        ++calls_;
        std::lock_guard lock(mutex_);
        if (refusal_) return std::unexpected(*refusal_);
        return {};
    }

private:
    std::mutex mutex_;
    std::optional<runtime::EventKind> refusal_;
    std::atomic<int> calls_{0};
};

}  // namespace corvent::login::testing
