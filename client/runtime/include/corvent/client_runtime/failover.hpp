#pragma once
// Failover while a connection runs: the check round that probes the active
// candidate (or re-tests the primary while a backup carries the traffic) and
// walks down the plan, the user's own plan, and the plan's answers to manual
// selections and measured delays.
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "corvent/base/json.hpp"
#include "corvent/client_runtime/failover_plan.hpp"

namespace corvent::client_runtime {

class RuntimeAppState;

inline constexpr std::string_view kFailoverCountInvalid = "故障转移节点数量必须在 1 到 5 之间";
inline constexpr std::string_view kFailoverRepeated = "故障转移节点不能重复";
inline constexpr std::string_view kFailoverOutsidePlan = "故障转移节点不在当前订阅计划中";
// The delay test of the primary while a backup is active.
inline constexpr std::chrono::seconds kPrimaryRetestTimeout{8};

// {"candidates": [{"groupName", "nodeName"}, ...]}; nothing else at either level.
struct FailoverPlanRequest {
    std::vector<GroupNode> candidates;

    static std::expected<FailoverPlanRequest, std::string> from_json(const json::Json& value);
};

// The user's plan over the pairs of the running profile. The previously
// active candidate stays active at its new position; the last switch is
// kept. On a refusal the plan is unchanged. The caller checked that the
// connection runs.
std::expected<FailoverStatus, std::string> set_failover_plan(FailoverState& state, const FailoverPlanRequest& request);

// The user chose `node` in `group`: a candidate becomes the active one;
// anything else clears the plan.
void note_manual_selection(FailoverState& state, const std::string& group, const std::string& node);

// An automatic plan whose primary is active gets its backups ordered by the
// measured delays of the primary's group.
void rerank_by_delay(FailoverState& state, const std::map<std::string, std::uint32_t>& delays);

// What a check round needs of the running connection.
class FailoverConnection {
public:
    // The route a probe result describes: the selection epoch and the
    // engine's request generation.
    struct Identity {
        std::uint64_t selection_epoch = 0;
        std::uint64_t request_generation = 0;
        friend bool operator==(const Identity&, const Identity&) = default;
    };

    virtual ~FailoverConnection() = default;
    virtual Identity identity() = 0;
    // While connected, a delay test of the node within kPrimaryRetestTimeout.
    virtual bool node_answers(const std::string& node) = 0;
    // The exit-address probe through the local proxy found an address.
    virtual bool exit_answers() = 0;
    // Under the operation lock, while connected: the verified switch of the
    // candidate's group to its node, and a new selection epoch on success.
    virtual bool switch_to(const FailoverCandidate& candidate) = 0;
};

// A check round is due: two candidates or more, none running, its time came.
bool failover_check_due(const FailoverState& state);

// One check round; does nothing unless a check is due.
void run_failover_check(FailoverState& state, FailoverConnection& connection);

// The round over the running connection.
void run_failover_check(const RuntimeAppState& state);

// The page's commands.
json::Json runtime_failover_snapshot(const RuntimeAppState& state);
// `request` is the decoded "request" argument.
std::expected<json::Json, std::string> runtime_set_failover_plan(const RuntimeAppState& state,
                                                                 const json::Json& request);

}  // namespace corvent::client_runtime
