#pragma once
// Every text of the client's update work that the page shows, in one place.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corvent/update/installer_download.hpp"

namespace corvent::client_update::texts {

inline constexpr std::string_view kInitFailed = "无法初始化更新组件。";
inline constexpr std::string_view kSettingNotSaved = "设置没有保存成功。";
inline constexpr std::string_view kNotReady = "更新包还没有准备好。";
inline constexpr std::string_view kNotDisconnected = "当前连接还没有安全断开，暂时不能更新。";
inline constexpr std::string_view kBackupFailed = "无法备份当前版本，暂不更新。";
inline constexpr std::string_view kInstallerNotStarted = "无法启动安装程序。";
inline constexpr std::string_view kAccessDenied = "没有权限写入，可能被安全软件拦截，请放行后重试。";
inline constexpr std::string_view kInstallerCheckFailed = "安装包校验失败，已丢弃，请稍后重试。";

// The Windows error codes the page explains; none for any other code.
std::optional<std::string_view> windows_error_text(std::uint32_t code);

// An I/O failure: its Windows code's text when known, the access-denied text
// for a permission failure, else `fallback`.
std::string io_error_text(std::optional<std::uint32_t> windows_code, bool permission_denied,
                          std::string_view fallback);

std::string_view check_failure_text(update::CheckFailure failure);
std::string download_failure_text(const update::DownloadFailure& failure);

// The notice after a rollback, with the seven-day form when the failed
// version is blocked.
std::string rollback_notice_text(std::string_view failed, std::string_view restored, bool blocked);

}  // namespace corvent::client_update::texts
