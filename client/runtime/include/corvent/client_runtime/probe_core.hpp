#pragma once
// The slot of the private core that measures delays while no connection
// runs. Connect empties it before its own core starts.
#include <memory>
#include <mutex>

#include "corvent/mihomo/core_process.hpp"

namespace corvent::client_runtime {

class ProbeCoreSlot {
public:
    ProbeCoreSlot() = default;
    ProbeCoreSlot(const ProbeCoreSlot&) = delete;
    ProbeCoreSlot& operator=(const ProbeCoreSlot&) = delete;

    // Puts a running probe core in the slot; one that was there is stopped.
    void put(std::unique_ptr<mihomo::CoreProcess> core);
    // Takes the probe core out of the slot (waiting for a user of the slot to
    // finish) and stops it; its outcome is ignored.
    void stop();
    bool holds_core() const;

private:
    mutable std::mutex mutex_;
    std::unique_ptr<mihomo::CoreProcess> core_;
};

}  // namespace corvent::client_runtime
