#pragma once
// The idle-read limit of one exchange: the longest the reply may keep the client waiting for its next byte.
#include <chrono>
#include <optional>

namespace corvent::http::detail {

class IdleDeadline {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    explicit IdleDeadline(std::optional<std::chrono::milliseconds> limit) : limit_(limit) {}

    // Bytes moved (or the request started to go out) at `now`; the limit counts from the latest such time.
    void activity(TimePoint now) {
        last_ = now;
        armed_ = true;
    }

    bool expired(TimePoint now) const { return limit_ && armed_ && now - last_ >= *limit_; }

    // How long the caller may wait before it must look again: at most `cap`, and never past the limit.
    std::chrono::milliseconds wait(TimePoint now, std::chrono::milliseconds cap) const {
        if (!limit_ || !armed_) return cap;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(last_ + *limit_ - now);
        if (left < std::chrono::milliseconds::zero()) return std::chrono::milliseconds::zero();
        return left < cap ? left : cap;
    }

private:
    std::optional<std::chrono::milliseconds> limit_;
    TimePoint last_{};  // (a plain value: GCC 12 at -O3 misreads an optional time point here)
    bool armed_ = false;
};

}  // namespace corvent::http::detail
