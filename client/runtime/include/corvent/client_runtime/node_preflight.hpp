#pragma once
// The check connect runs once the core is up and before "connected": the
// saved path of the main group selected, its node warmed up, another member
// of its group tried when it does not answer.
#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "corvent/client_runtime/failover_plan.hpp"
#include "corvent/client_runtime/selection_rules.hpp"
#include "corvent/mihomo/controller.hpp"

namespace corvent::client_runtime {

inline constexpr std::string_view kPreflightFailedPrefix = "节点首连预热失败：";
inline constexpr std::string_view kUnknownError = "未知错误";
inline constexpr std::chrono::seconds kWarmUpTimeout{5};
inline constexpr std::chrono::seconds kFallbackTestTimeout{3};

struct NodePreflightPlan {
    SavedPath saved;
    std::optional<FallbackMembers> fallback;
    mihomo::Controller controller;
    // Set when a fallback member had to be selected.
    std::shared_ptr<std::atomic<bool>> fell_back = std::make_shared<std::atomic<bool>>(false);
};

// Selects the saved path, then up to two warm-up delay tests of the leaf,
// then the fallback members in order; the failure text names the last error.
std::expected<void, std::string> run_node_preflight(const NodePreflightPlan& plan);

}  // namespace corvent::client_runtime
