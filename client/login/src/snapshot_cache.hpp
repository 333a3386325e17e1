#pragma once
// The account state's cache of the snapshots' derived parts and what tells it is stale.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "corvent/login/app_state.hpp"

namespace corvent::login {

// The profile pointer as last seen: its content, or the error code of reading it (a missing file included).
struct PointerStamp {
    bool read = false;
    std::uint32_t error_code = 0;
    std::string content;

    static PointerStamp of(const std::filesystem::path& pointer_file);
    friend bool operator==(const PointerStamp&, const PointerStamp&) = default;
};

struct AppState::SnapshotCache {
    std::mutex mutex;
    std::uint64_t writes = 0;        // raised by every write through the account state
    std::uint64_t computed_for = 0;  // `writes` when `parts` was computed
    PointerStamp pointer;            // the pointer when `parts` was computed
    std::shared_ptr<const SnapshotParts> parts;
};

}  // namespace corvent::login
