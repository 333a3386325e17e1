#pragma once
// The user's choice of a group member: switched, read back, saved and the old
// member's connections closed while connected; checked against the committed
// profile and saved while not. A second step verifies the new node's first
// connection and rolls the group back when it does not answer.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "corvent/base/json.hpp"
#include "corvent/mihomo/controller.hpp"

namespace corvent::client_runtime {

class RuntimeAppState;
class RuntimeProfileSource;

inline constexpr std::string_view kNotAMember = "该节点不在这个策略组里，订阅可能已经更新。";
inline constexpr std::string_view kSwitchNotApplied = "节点切换未生效，请重试。";
inline constexpr std::string_view kProfileInvalid = "profile is invalid";
// "节点首连失败：" e "；旧节点恢复失败：" r: the verification's failed rollback.
inline constexpr std::string_view kRollbackFailedOpening = "节点首连失败：";
inline constexpr std::string_view kRollbackFailedJoin = "；旧节点恢复失败：";
// "节点首连失败，未切换成功：" e ["，旧节点恢复失败：" r]: the client's own
// verified switch, undone or not.
inline constexpr std::string_view kSwitchUndoneOpening = "节点首连失败，未切换成功：";
inline constexpr std::string_view kSwitchRestoreFailedJoin = "，旧节点恢复失败：";

// The first-connection test of a newly selected node.
inline constexpr std::chrono::seconds kSwitchTestTimeout{5};

// {"groupName", "nodeName"}, both required, unknown keys refused.
struct SelectNodeRequest {
    std::string group_name;
    std::string node_name;

    static std::expected<SelectNodeRequest, std::string> from_json(const json::Json& value);
};

// {"groupName", "nodeName", "previousNode"}, all required, unknown keys
// refused.
struct VerifyNodeSwitchRequest {
    std::string group_name;
    std::string node_name;
    std::string previous_node;

    static std::expected<VerifyNodeSwitchRequest, std::string> from_json(const json::Json& value);
};

// {"groupName", "nodeName", "previousNode": text or null}
struct NodeSwitchResult {
    std::string group_name;
    std::string node_name;
    std::optional<std::string> previous_node;

    json::Json to_json() const;
    friend bool operator==(const NodeSwitchResult&, const NodeSwitchResult&) = default;
};

enum class NodeSwitchOutcome { Verified, Superseded, RolledBack, RollbackFailed };
std::string_view node_switch_outcome_word(NodeSwitchOutcome outcome);

// {"outcome", "delayMs": number or null, "message": text or null}
struct NodeSwitchVerification {
    NodeSwitchOutcome outcome = NodeSwitchOutcome::Superseded;
    std::optional<std::uint32_t> delay_ms;
    std::optional<std::string> message;

    json::Json to_json() const;
    friend bool operator==(const NodeSwitchVerification&, const NodeSwitchVerification&) = default;
};

// Offline while idle (the committed profile from `login`), live otherwise.
std::expected<NodeSwitchResult, std::string> runtime_select_node(RuntimeAppState& state, RuntimeProfileSource& login,
                                                                 const SelectNodeRequest& request);

std::expected<NodeSwitchVerification, std::string> runtime_verify_node_switch(RuntimeAppState& state,
                                                                              const VerifyNodeSwitchRequest& request);

// Started by an offline choice whose leaf is a "fraw" proxy: selects it in
// the probe core's "GLOBAL" group, unless the engine left idle or a later
// choice replaced this one.
void preselect_in_probe_core(const RuntimeAppState& state, const std::string& group, const std::string& node,
                             const std::string& profile_text, const std::string& leaf);

// Started by a live choice: closes the connections through the group's
// other members; the outcome is ignored.
void close_connections_after_switch(const RuntimeAppState& state, const mihomo::Controller& endpoint,
                                    const std::string& group, const std::string& node);

}  // namespace corvent::client_runtime
