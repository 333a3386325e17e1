/*
 * Supplies a session with wall-clock time in nanoseconds since the Unix epoch, a monotonic time
 * for deadlines, and sleeping. Wall-clock time can jump when the system clock is set, so waits
 * should be measured with the monotonic one.
 */
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

#include "corvent/tun/tun_platform.hpp"

namespace corvent::tun {
namespace {

class SystemSessionClock final : public SessionClock {
public:
    std::chrono::nanoseconds unix_now() override {
#ifdef _WIN32
        // FILETIME counts 100 ns steps since 1601-01-01.
        constexpr std::uint64_t kUnixEpochAsFiletime = 116'444'736'000'000'000ULL;
        FILETIME now{};
        GetSystemTimePreciseAsFileTime(&now);
        const std::uint64_t ticks = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
        // Tested before the unsigned subtraction, which would otherwise wrap to a huge value. One
        // second past the epoch leaves 10,000,000 ticks, and times 100 that is 1,000,000,000 ns.
        if (ticks < kUnixEpochAsFiletime) return std::chrono::nanoseconds{0};
        return std::chrono::nanoseconds{static_cast<std::int64_t>((ticks - kUnixEpochAsFiletime) * 100)};
#else
        const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch);
        return ns.count() < 0 ? std::chrono::nanoseconds{0} : ns;
#endif
    }
    std::chrono::steady_clock::time_point monotonic_now() override { return std::chrono::steady_clock::now(); }
    void sleep_for(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

SessionClock& system_session_clock() {
    static SystemSessionClock clock;
    return clock;
}

}  // namespace corvent::tun
