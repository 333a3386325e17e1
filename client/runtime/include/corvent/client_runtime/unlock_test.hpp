#pragma once
// Whether a streaming or AI service answers its entry page through the
// running connection: one GET through the local mixed port, its status
// classified, the body never read.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "corvent/base/json.hpp"
#include "corvent/client_runtime/probe_table.hpp"

namespace corvent::client_runtime {

class RuntimeAppState;

inline constexpr std::string_view kUnknownUnlockService = "未知的解锁测试项目";
inline constexpr std::string_view kUnlockSendFailed = "解锁测试失败，请检查节点或稍后重试";
inline constexpr std::string_view kUnlockTimedOut = "解锁测试超时";
inline constexpr std::string_view kUnlockNetworkChanged = "网络已切换，已取消本次解锁测试";
inline constexpr std::string_view kUnlockSupported = "入口可访问；不等于账号播放或 DRM 权限已验证";
inline constexpr std::string_view kUnlockRefused = "入口被目标服务拒绝或受地区限制";
inline constexpr std::string_view kUnlockAbnormal = "目标服务返回异常状态，未能确认解锁能力";
inline constexpr std::string_view kUnlockAccept = "text/html,application/json;q=0.9,*/*;q=0.8";
inline constexpr std::string_view kUnlockUserAgent = "Corvent Unlock Probe/1.0";
// The longest wait for the reply head.
inline constexpr std::chrono::seconds kUnlockHeadLimit{8};

// {"serviceId": text} with nothing beside it, or [serviceId].
struct UnlockTestRequest {
    std::string service_id;

    static std::expected<UnlockTestRequest, std::string> from_json(const json::Json& value);
};

// {"serviceId", "status", "statusCode", "elapsedMs", "message"}
struct UnlockTestResult {
    std::string service_id;
    std::string status;  // "supported", "unsupported" or "failed"
    std::uint16_t status_code = 0;
    std::uint64_t elapsed_ms = 0;
    std::string message;

    json::Json to_json() const;
};

// The verdict of a reply status: 200-399 supported; 401, 403 and 451
// unsupported; anything else failed. Fills status and message.
void classify_unlock_status(std::uint16_t status_code, UnlockTestResult& result);

// The test over the running connection, with the targets of `table`.
std::expected<UnlockTestResult, std::string> test_unlock(const RuntimeAppState& state, const ProbeTable& table,
                                                         const UnlockTestRequest& request);
// The page's command: the built-in table.
std::expected<UnlockTestResult, std::string> runtime_test_unlock(const RuntimeAppState& state,
                                                                 const UnlockTestRequest& request);

}  // namespace corvent::client_runtime
