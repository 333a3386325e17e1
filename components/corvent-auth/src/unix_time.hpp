#pragma once
// The wall clock as the signed and sealed documents count it.
#include <chrono>
#include <cstdint>

namespace corvent::auth::detail {

inline std::uint64_t now_unix_seconds() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

}  // namespace corvent::auth::detail
