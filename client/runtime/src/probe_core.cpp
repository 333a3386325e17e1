#include "corvent/client_runtime/probe_core.hpp"

#include <utility>

namespace corvent::client_runtime {

void ProbeCoreSlot::put(std::unique_ptr<mihomo::CoreProcess> core) {
    std::unique_ptr<mihomo::CoreProcess> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::exchange(core_, std::move(core));
    }
    if (previous) (void)previous->stop();
}

void ProbeCoreSlot::stop() {
    std::unique_ptr<mihomo::CoreProcess> core;
    {
        std::lock_guard lock(mutex_);
        core = std::move(core_);
    }
    if (core) (void)core->stop();
}

bool ProbeCoreSlot::holds_core() const {
    std::lock_guard lock(mutex_);
    return core_ != nullptr;
}

}  // namespace corvent::client_runtime
