/*
 * Ranks the nodes that can stand in for a chosen one, keeps the ranking as a plan and reports it
 * as status and JSON. rank_failover_candidates puts the primary first and shuffled members of its
 * group behind it; install_failover_plan stores that list and resets the run state;
 * failover_snapshot copies the plan out with times turned into ages. The plan counts its active
 * entry from 0, while the reported priorities count from 1. The group and node pairs are kept
 * under a mutex of their own, and the plan is reached through with_plan. pick_fallback_members
 * makes a similar shuffled choice straight from a profile.
 */
#include "corvent/client_runtime/failover_plan.hpp"

#include <algorithm>

#include "corvent/base/ascii.hpp"
#include "corvent/base/uuid.hpp"

namespace corvent::client_runtime {

namespace {

// __extension__ keeps the compiler from warning in pedantic mode that __int128 is not standard
// C++.
__extension__ typedef unsigned __int128 Uint128;

constexpr Uint128 kMultiplier = 6364136223846793005u;
constexpr Uint128 kIncrement = 1442695040888963407u;
constexpr std::size_t kMaxCandidates = 5;
constexpr std::size_t kMaxFallbackMembers = 6;

// The widening to 128 bits has to come before the shift, since shifting a 64-bit value by 64 is
// undefined. to_seed is the exact inverse.
Uint128 to_wide(ShuffleSeed seed) { return (Uint128{seed.high} << 64) | seed.low; }

ShuffleSeed to_seed(Uint128 value) {
    return ShuffleSeed{static_cast<std::uint64_t>(value >> 64), static_cast<std::uint64_t>(value)};
}

std::uint64_t age_ms(runtime::MonotonicClock::time_point now, runtime::MonotonicClock::time_point then) {
    // A time later than now counts as age 0; the negative difference would otherwise turn into a
    // huge unsigned number.
    if (now <= then) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - then).count());
}

json::Json optional_number(const std::optional<std::uint64_t>& value) {
    return value ? json::Json(*value) : json::Json(nullptr);
}

std::vector<FailoverCandidate> numbered(const std::vector<GroupNode>& pairs) {
    std::vector<FailoverCandidate> candidates;
    candidates.reserve(pairs.size());
    for (const GroupNode& pair : pairs) {
        // The size is read before the push, so priorities run 1, 2, 3 in list order. The one
        // caller passes at most kMaxCandidates pairs, which fits the 8-bit field.
        candidates.push_back({pair.group, pair.node, static_cast<std::uint8_t>(candidates.size() + 1)});
    }
    return candidates;
}

}  // namespace

// Reads the UUID as one 128-bit number, first digit highest, four bits a digit. Hyphens are
// skipped wherever they stand. A UUID of zeros ending in ff gives high 0 and low 255.
std::optional<ShuffleSeed> shuffle_seed_from_uuid(std::string_view uuid) {
    Uint128 value = 0;
    int digits = 0;
    for (char c : uuid) {
        if (c == '-') continue;
        const int digit = ascii::hex_value(c);
        // Stopping at the 33rd digit keeps the shift below from pushing the first digits out of
        // the 128 bits.
        if (digit < 0 || ++digits > 32) return std::nullopt;
        value = (value << 4) | static_cast<unsigned>(digit);
    }
    if (digits != 32) return std::nullopt;
    return to_seed(value);
}

ShuffleSeed fresh_shuffle_seed() {
    // A fresh UUID is always 32 hexadecimal digits.
    return shuffle_seed_from_uuid(uuid::new_v4()).value_or(ShuffleSeed{});
}

// Advances the seed by one multiply-and-add step, which wraps modulo 2^128, and reduces its upper
// half to 0 up to bound - 1. bound must not be 0. The same seed gives the same sequence of
// numbers.
std::size_t ShuffleState::next_below(std::size_t bound) {
    const Uint128 next = to_wide(seed_) * kMultiplier + kIncrement;
    seed_ = to_seed(next);
    // The upper half is used because the low bits of such a generator repeat after short periods.
    // From seed 0 the first step leaves just kIncrement, which fits in the low half, so the first
    // number is 0 for any bound.
    return static_cast<std::size_t>(seed_.high % bound);
}

json::Json FailoverCandidate::to_json() const {
    json::Json out = json::Json::object();
    out["groupName"] = group_name;
    out["nodeName"] = node_name;
    out["priority"] = priority;
    return out;
}

std::string_view failover_health_word(FailoverHealth health) {
    switch (health) {
        case FailoverHealth::Disabled: return "disabled";
        case FailoverHealth::Healthy: return "healthy";
        case FailoverHealth::Degraded: return "degraded";
        case FailoverHealth::Failed: return "failed";
        case FailoverHealth::Probing: return "probing";
    }
    // Reached only by a value outside the enumeration; the switch has no default, so the compiler
    // can warn when a new state is left out.
    return "disabled";
}

std::string_view failover_switch_reason_word(FailoverSwitchReason reason) {
    return reason == FailoverSwitchReason::PrimaryRecovered ? "primary_recovered" : "active_failed";
}

json::Json FailoverStatus::to_json() const {
    json::Json out = json::Json::object();
    out["enabled"] = enabled;
    out["health"] = failover_health_word(health);
    out["activePriority"] = active_priority ? json::Json(*active_priority) : json::Json(nullptr);
    json::Json list = json::Json::array();
    for (const FailoverCandidate& candidate : candidates) list.push_back(candidate.to_json());
    out["candidates"] = std::move(list);
    out["lastCheckAgeMs"] = optional_number(last_check_age_ms);
    // The key is written either way, as null before the first switch, so a reader can count on its
    // being there.
    if (last_switch) {
        json::Json item = json::Json::object();
        item["fromNode"] = last_switch->from_node;
        item["toNode"] = last_switch->to_node;
        item["reason"] = failover_switch_reason_word(last_switch->reason);
        item["ageMs"] = last_switch->age_ms;
        out["lastSwitch"] = std::move(item);
    } else {
        out["lastSwitch"] = nullptr;
    }
    return out;
}

std::optional<std::string> FailoverStatus::active_node() const {
    // Priorities count from 1, so 0 or a number past the list has no node. With three candidates,
    // priority 3 reads index 2 and priority 4 gives nullopt.
    if (!enabled || !active_priority || *active_priority == 0 || *active_priority > candidates.size()) {
        return std::nullopt;
    }
    return candidates[*active_priority - 1].node_name;
}

FailoverState::FailoverState(std::shared_ptr<runtime::MonotonicClock> clock, FailoverTiming timing)
    : clock_(std::move(clock)), timing_(timing) {
    // The first check is due from construction on; installing a plan moves it one check period
    // ahead.
    plan_.next_check = clock_->now();
}

// Returns a copy made under the lock, so the caller can walk it while another thread replaces the
// pairs.
std::vector<GroupNode> FailoverState::pairs() const {
    std::lock_guard lock(pairs_mutex_);
    return pairs_;
}

void FailoverState::replace_pairs(std::vector<GroupNode> pairs) {
    std::lock_guard lock(pairs_mutex_);
    pairs_ = std::move(pairs);
}

std::vector<FailoverCandidate> rank_failover_candidates(const std::vector<GroupNode>& pairs,
                                                        const std::optional<GroupNode>& primary) {
    return rank_failover_candidates(pairs, primary, fresh_shuffle_seed());
}

std::vector<FailoverCandidate> rank_failover_candidates(const std::vector<GroupNode>& pairs,
                                                        const std::optional<GroupNode>& primary, ShuffleSeed seed) {
    // A primary that is not among the pairs gives an empty list, which install_failover_plan turns
    // into Disabled.
    if (!primary || std::ranges::find(pairs, *primary) == pairs.end()) return {};
    std::vector<GroupNode> others;
    for (const GroupNode& pair : pairs) {
        if (pair.group == primary->group && pair.node != primary->node) others.push_back(pair);
    }
    // A primary with nobody to take over gives an empty list, not a list of one.
    if (others.empty()) return {};
    // Shuffled before the cut, so the seed decides which nodes get in as well as their order. With
    // nine others, four are kept behind the primary, as priorities 2 to 5.
    shuffle(others, seed);
    std::vector<GroupNode> plan{*primary};
    for (GroupNode& other : others) {
        if (plan.size() == kMaxCandidates) break;
        plan.push_back(std::move(other));
    }
    return numbered(plan);
}

std::optional<FallbackMembers> pick_fallback_members(const profile::ParsedProfile& profile,
                                                     const std::vector<GroupNode>& path, std::string_view leaf) {
    return pick_fallback_members(profile, path, leaf, fresh_shuffle_seed());
}

// Looks only at the last group on the path, the one that holds the leaf, and returns up to
// kMaxFallbackMembers of its other nodes in shuffled order. An empty path, an unknown group, a
// group that is not a select group or one with no other node gives nullopt.
std::optional<FallbackMembers> pick_fallback_members(const profile::ParsedProfile& profile,
                                                     const std::vector<GroupNode>& path, std::string_view leaf,
                                                     ShuffleSeed seed) {
    if (path.empty()) return std::nullopt;
    const std::string& name = path.back().group;
    const auto group = std::ranges::find_if(profile.groups, [&](const auto& entry) { return entry.name == name; });
    if (group == profile.groups.end() || !is_select_group(*group)) return std::nullopt;
    std::vector<std::string> members;
    for (const std::string& member : group->members) {
        const bool is_proxy =
            std::ranges::any_of(profile.proxies, [&](const auto& proxy) { return proxy.name == member; });
        // A member can also name something other than a proxy, such as another group; those are
        // dropped, and so is the leaf itself.
        if (is_proxy && member != leaf) members.push_back(member);
    }
    shuffle(members, seed);
    if (members.size() > kMaxFallbackMembers) members.resize(kMaxFallbackMembers);
    if (members.empty()) return std::nullopt;
    return FallbackMembers{name, std::move(members)};
}

void install_failover_plan(FailoverState& state, std::vector<FailoverCandidate> candidates,
                           std::vector<GroupNode> pairs) {
    state.replace_pairs(std::move(pairs));
    const auto now = state.clock().now();
    state.with_plan([&](FailoverPlan& plan) {
        // Rises on every install, even when the new candidates equal the old ones.
        ++plan.generation;
        // The size must be read here, before the next line moves the list away.
        plan.health = candidates.size() >= 2 ? FailoverHealth::Healthy : FailoverHealth::Disabled;
        plan.candidates = std::move(candidates);
        // Index 0 is the primary, so a new plan starts on it; the snapshot reports this as
        // priority 1.
        plan.active = 0;
        plan.next_check = now + state.timing().check_period;
        plan.primary_hold.reset();
        plan.last_check.reset();
        plan.last_switch.reset();
        plan.check_in_progress = false;
        plan.automatic = true;
    });
}

FailoverStatus failover_snapshot(const FailoverState& state) {
    // Read before the plan is entered, so a check stamped just after this moment is later than
    // now; age_ms reports it as 0.
    const auto now = state.clock().now();
    return state.with_plan([&](const FailoverPlan& plan) {
        FailoverStatus status;
        status.enabled = plan.candidates.size() > 1;
        status.health = plan.health;
        // Left empty for a plan with fewer than two candidates, since active is 0 there too and
        // would look like a real choice.
        if (status.enabled) status.active_priority = static_cast<std::uint8_t>(plan.active + 1);
        status.candidates = plan.candidates;
        if (plan.last_check) status.last_check_age_ms = age_ms(now, *plan.last_check);
        if (plan.last_switch) {
            const FailoverSwitch& last = *plan.last_switch;
            status.last_switch = FailoverStatus::LastSwitch{last.from_node, last.to_node, last.reason,
                                                            age_ms(now, last.at)};
        }
        return status;
    });
}

}  // namespace corvent::client_runtime
