/*
 * Supplies the system's time of day as whole seconds since the Unix epoch.
 */
#include "corvent/update_guard/wall_clock.hpp"

#include <chrono>

namespace corvent::update_guard {
namespace {

class SystemWallClock final : public WallClock {
public:
    std::uint64_t unix_seconds() override {
        const auto since = std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::system_clock::now().time_since_epoch());
        // A clock set before 1970 gives 0, because a negative count would turn into a huge
        // unsigned number.
        return since.count() > 0 ? static_cast<std::uint64_t>(since.count()) : 0;
    }
};

}  // namespace

WallClock& system_wall_clock() {
    static SystemWallClock clock;
    return clock;
}

}  // namespace corvent::update_guard
