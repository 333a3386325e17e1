#pragma once
// The page's Claude protection commands: the status of the protected route
// (the plan, the candidate exits, what the running core does with Claude
// traffic) and the save of a new plan for the active subscription source.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvent/base/json.hpp"
#include "corvent/profile/claude_protection.hpp"

namespace corvent::login {
class AppState;
}
namespace corvent::client_runtime {
class RuntimeAppState;
}

namespace corvent::claude_protection {

inline constexpr std::string_view kSignInFirst = "请先登录或导入订阅";
inline constexpr std::string_view kProfileNotReady = "订阅未就绪，请先更新订阅";
inline constexpr std::string_view kNoClaudeGroup = "订阅没有 Claude 策略组";
inline constexpr std::string_view kNoPrimary = "请选择 Claude 主出口";
inline constexpr std::string_view kPrimaryGone = "Claude 主出口已失效，请重新配置";
inline constexpr std::string_view kBackupGone = "Claude 备用出口已失效，请重新配置";
inline constexpr std::string_view kProfileNotText = "订阅配置格式不正确";
inline constexpr std::string_view kProtectedProfileBroken = "Claude 保护配置生成失败";
inline constexpr std::string_view kSaveFailed = "设置保存失败，请重试";
// The group the protection owns.
inline constexpr std::string_view kClaudeGroup = "Claude";

// {"enabled": boolean, "primary": text or null, "backup": text or null},
// nothing else; or [enabled, primary, backup].
struct SaveRequest {
    profile::ClaudeProtectionPlan plan;

    static std::expected<SaveRequest, std::string> from_json(const json::Json& value);
};

// "disabled", "configured", "active_primary", "active_backup", "blocked",
// "unverified"
enum class ProtectionState { Disabled, Configured, ActivePrimary, ActiveBackup, Blocked, Unverified };
std::string_view protection_state_word(ProtectionState state);

// {"supported", "plan", "availableNodes", "missingNodes", "state", "activeNode"}
struct ProtectionStatus {
    bool supported = false;
    profile::ClaudeProtectionPlan plan;
    std::vector<std::string> available_nodes;
    std::vector<std::string> missing_nodes;
    ProtectionState state = ProtectionState::Disabled;
    std::optional<std::string> active_node;

    json::Json to_json() const;
    friend bool operator==(const ProtectionStatus&, const ProtectionStatus&) = default;
};

// The status decision; never fails, takes no lock of its own.
ProtectionStatus claude_protection_status(login::AppState& login, const client_runtime::RuntimeAppState& runtime);
ProtectionStatus claude_protection_snapshot(login::AppState& login, const client_runtime::RuntimeAppState& runtime);

// Checks the plan against the committed profile, stores it for the active
// source under the source-book lock (checked again there against the profile
// then committed) and answers the new status. The running connection is left
// alone: the plan takes effect at the next connect.
std::expected<ProtectionStatus, std::string> claude_protection_save(login::AppState& login,
                                                                    const client_runtime::RuntimeAppState& runtime,
                                                                    const SaveRequest& request);

}  // namespace corvent::claude_protection
