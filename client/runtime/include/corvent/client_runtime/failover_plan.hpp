#pragma once
// The failover plan of a running connection: candidates, their ranking, the
// shared state behind its locks and the status the page reads.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvent/base/json.hpp"
#include "corvent/client_runtime/selection_rules.hpp"
#include "corvent/runtime/monotonic_clock.hpp"

namespace corvent::client_runtime {

// The 128-bit state that a shuffle starts from.
struct ShuffleSeed {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
};

// A seed read from a UUID text as a 128-bit big-endian number (hyphens
// skipped); none when the text is not 32 hexadecimal digits.
std::optional<ShuffleSeed> shuffle_seed_from_uuid(std::string_view uuid);
// A seed from a fresh random version-4 UUID.
ShuffleSeed fresh_shuffle_seed();

// The index stream of the shuffle: a 128-bit linear congruential generator.
class ShuffleState {
public:
    explicit ShuffleState(ShuffleSeed seed) : seed_(seed) {}
    // Advances the state and gives (upper 64 bits of the state) mod bound.
    std::size_t next_below(std::size_t bound);

private:
    ShuffleSeed seed_;
};

// Fisher-Yates from the last element down to the second.
template <typename T>
void shuffle(std::vector<T>& items, ShuffleSeed seed) {
    if (items.size() < 2) return;
    ShuffleState state(seed);
    for (std::size_t i = items.size() - 1; i >= 1; --i) {
        using std::swap;
        swap(items[i], items[state.next_below(i + 1)]);
    }
}

template <typename T>
void shuffle(std::vector<T>& items) {
    shuffle(items, fresh_shuffle_seed());
}

struct FailoverCandidate {
    std::string group_name;
    std::string node_name;
    std::uint8_t priority = 0;  // position in the plan, from 1

    // {"groupName", "nodeName", "priority"}
    json::Json to_json() const;
    friend bool operator==(const FailoverCandidate&, const FailoverCandidate&) = default;
};

enum class FailoverHealth { Disabled, Healthy, Degraded, Failed, Probing };
enum class FailoverSwitchReason { ActiveFailed, PrimaryRecovered };

std::string_view failover_health_word(FailoverHealth health);
std::string_view failover_switch_reason_word(FailoverSwitchReason reason);

struct FailoverSwitch {
    std::string from_node;
    std::string to_node;
    runtime::MonotonicClock::time_point at;
    FailoverSwitchReason reason = FailoverSwitchReason::ActiveFailed;
};

// The plan and its check bookkeeping, as kept behind FailoverState's lock.
struct FailoverPlan {
    std::uint64_t generation = 0;
    std::vector<FailoverCandidate> candidates;
    std::size_t active = 0;
    FailoverHealth health = FailoverHealth::Disabled;
    runtime::MonotonicClock::time_point next_check{};
    std::optional<runtime::MonotonicClock::time_point> primary_hold;
    std::optional<runtime::MonotonicClock::time_point> last_check;
    std::optional<FailoverSwitch> last_switch;
    bool check_in_progress = false;
    bool automatic = false;
};

// What the page reads of the plan.
struct FailoverStatus {
    struct LastSwitch {
        std::string from_node;
        std::string to_node;
        FailoverSwitchReason reason = FailoverSwitchReason::ActiveFailed;
        std::uint64_t age_ms = 0;
    };

    bool enabled = false;
    FailoverHealth health = FailoverHealth::Disabled;
    std::optional<std::uint8_t> active_priority;
    std::vector<FailoverCandidate> candidates;
    std::optional<std::uint64_t> last_check_age_ms;
    std::optional<LastSwitch> last_switch;

    // {"enabled", "health", "activePriority", "candidates", "lastCheckAgeMs",
    //  "lastSwitch": null or {"fromNode", "toNode", "reason", "ageMs"}}
    json::Json to_json() const;
    // The node of the active candidate while more than one candidate runs.
    std::optional<std::string> active_node() const;
};

// How often a running plan is checked, and how long a primary that failed
// its re-test is left alone while a backup carries the traffic.
struct FailoverTiming {
    std::chrono::milliseconds check_period{20000};
    std::chrono::milliseconds primary_hold{60000};
};

// The connection's failover plan and the pairs that may serve as candidates,
// each behind its own lock; the two locks are never held together.
class FailoverState {
public:
    explicit FailoverState(std::shared_ptr<runtime::MonotonicClock> clock, FailoverTiming timing = {});
    FailoverState(const FailoverState&) = delete;
    FailoverState& operator=(const FailoverState&) = delete;

    runtime::MonotonicClock& clock() const { return *clock_; }
    const FailoverTiming& timing() const { return timing_; }

    std::vector<GroupNode> pairs() const;
    void replace_pairs(std::vector<GroupNode> pairs);

    // Runs `edit` on the plan under its lock; keep it short.
    template <typename Edit>
    decltype(auto) with_plan(Edit&& edit) {
        std::lock_guard lock(plan_mutex_);
        return std::forward<Edit>(edit)(plan_);
    }
    template <typename Read>
    decltype(auto) with_plan(Read&& read) const {
        std::lock_guard lock(plan_mutex_);
        return std::forward<Read>(read)(std::as_const(plan_));
    }

private:
    std::shared_ptr<runtime::MonotonicClock> clock_;
    FailoverTiming timing_;
    mutable std::mutex pairs_mutex_;
    std::vector<GroupNode> pairs_;
    mutable std::mutex plan_mutex_;
    FailoverPlan plan_;
};

// The primary followed by up to four other members of its group (shuffled),
// priorities by position; empty without a primary, with a primary outside
// the pairs, or when its group has no other member.
std::vector<FailoverCandidate> rank_failover_candidates(const std::vector<GroupNode>& pairs,
                                                        const std::optional<GroupNode>& primary);
std::vector<FailoverCandidate> rank_failover_candidates(const std::vector<GroupNode>& pairs,
                                                        const std::optional<GroupNode>& primary, ShuffleSeed seed);

// Other proxies of the saved leaf's select group to try when the leaf does
// not answer.
struct FallbackMembers {
    std::string group;
    std::vector<std::string> members;  // shuffled, at most 6

    friend bool operator==(const FallbackMembers&, const FallbackMembers&) = default;
};

std::optional<FallbackMembers> pick_fallback_members(const profile::ParsedProfile& profile,
                                                     const std::vector<GroupNode>& path, std::string_view leaf);
std::optional<FallbackMembers> pick_fallback_members(const profile::ParsedProfile& profile,
                                                     const std::vector<GroupNode>& path, std::string_view leaf,
                                                     ShuffleSeed seed);

// Replaces the pairs, then starts the plan afresh: a new generation, the
// primary active, "healthy" with two candidates or more ("disabled"
// otherwise), the next check one period from now, automatic. Two empty
// lists clear failover.
void install_failover_plan(FailoverState& state, std::vector<FailoverCandidate> candidates,
                           std::vector<GroupNode> pairs);

FailoverStatus failover_snapshot(const FailoverState& state);

}  // namespace corvent::client_runtime
