#pragma once
// The calendar time the guard stamps its log and block records with.
#include <cstdint>

namespace corvent::update_guard {

class WallClock {
public:
    virtual ~WallClock() = default;
    // Seconds since 1970 in UTC; 0 for a time before it.
    virtual std::uint64_t unix_seconds() = 0;
};

WallClock& system_wall_clock();

}  // namespace corvent::update_guard
