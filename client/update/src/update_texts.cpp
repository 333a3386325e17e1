#include "corvent/client_update/update_texts.hpp"

namespace corvent::client_update::texts {

std::optional<std::string_view> windows_error_text(std::uint32_t code) {
    switch (code) {
        case 5: return kAccessDenied;
        case 32:
        case 33: return "文件被其他程序占用，请稍后重试。";
        case 39:
        case 112: return "磁盘空间不足，请清理后重试。";
        case 225:
        case 226: return "安装程序被安全软件拦截，请在安全软件里放行后重试。";
        default: return std::nullopt;
    }
}

std::string io_error_text(std::optional<std::uint32_t> windows_code, bool permission_denied,
                          std::string_view fallback) {
    if (windows_code) {
        if (const auto text = windows_error_text(*windows_code)) return std::string(*text);
    }
    if (permission_denied) return std::string(kAccessDenied);
    return std::string(fallback);
}

std::string_view check_failure_text(update::CheckFailure failure) {
    switch (failure) {
        case update::CheckFailure::NoAnswer: return "无法连接更新服务器。";
        case update::CheckFailure::BadStatus: return "更新服务器暂时不可用。";
        case update::CheckFailure::ReadFailed: return "读取更新信息失败。";
        case update::CheckFailure::Malformed: return "更新信息异常。";
        case update::CheckFailure::Unverified: return "更新信息未通过校验，已忽略。";
        case update::CheckFailure::NotForUs: return "更新信息不适用于当前客户端。";
    }
    return "更新信息异常。";
}

std::string download_failure_text(const update::DownloadFailure& failure) {
    switch (failure.kind) {
        case update::DownloadFailure::Kind::Network: return "下载更新失败，请检查网络后重试。";
        case update::DownloadFailure::Kind::Verification: return std::string(kInstallerCheckFailed);
        case update::DownloadFailure::Kind::Storage:
            return io_error_text(failure.os_code, false, "保存更新包失败，请检查磁盘空间后重试。");
    }
    return "下载更新失败，请检查网络后重试。";
}

std::string rollback_notice_text(std::string_view failed, std::string_view restored, bool blocked) {
    std::string text = "新版本 " + std::string(failed) + " 更新后启动异常，已自动恢复为 " + std::string(restored);
    return text + (blocked ? "，7 天内不会再自动安装这个版本。" : "。");
}

}  // namespace corvent::client_update::texts
