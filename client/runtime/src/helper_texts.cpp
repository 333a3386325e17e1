// The helper commands' words and texts for the page.
#include "corvent/client_runtime/helper_commands.hpp"

namespace corvent::client_runtime {

// These words are what the page receives in the status JSON, so changing one changes what the page
// has to match.
std::string_view availability_word(HelperAvailability availability) {
    switch (availability) {
        case HelperAvailability::Unsupported: return "unsupported";
        case HelperAvailability::NotInstalled: return "not_installed";
        case HelperAvailability::Ready: return "ready";
        case HelperAvailability::Incompatible: return "incompatible";
        case HelperAvailability::Unavailable: return "unavailable";
    }
    // A value outside the enumeration reads as unavailable, so a helper in an unknown state is not
    // presented as ready.
    return "unavailable";
}

json::Json HelperStatus::to_json() const {
    json::Json out = json::Json::object();
    out["availability"] = std::string(availability_word(availability));
    out["inUse"] = in_use;
    out["updatable"] = updatable;
    return out;
}

// Gives the text for each outcome a helper command can end in. All are sentences to be shown as
// they stand, except NeedsAdminUpdate.
std::string helper_text(HelperText text) {
    switch (text) {
        case HelperText::Unsupported: return "当前运行方式不支持免提权 TUN。";
        case HelperText::DisconnectFirst: return "请先断开 TUN，再安装、更新或卸载后台组件。";
        case HelperText::TunInUse: return "TUN 正在使用，断开后才能更新后台组件。";
        case HelperText::UnknownUser: return "无法确定当前用户。";
        case HelperText::ClientNotFound: return "无法定位客户端程序。";
        case HelperText::InstallerCrashed: return "安装进程异常结束。";
        case HelperText::ShippedHelperMissing: return "找不到随应用打包的后台组件，请重新安装客户端。";
        case HelperText::Declined: return "已取消管理员授权。";
        case HelperText::InstallerNotStarted: return "无法启动安装器。";
        case HelperText::InstallerNotAwaitable: return "无法等待安装器结束。";
        case HelperText::UpdateIncomplete: return "更新没有完成。";
        case HelperText::ServiceUnreachable: return "无法连接后台组件，请稍后再试。";
        case HelperText::ServiceBusy: return "后台组件正忙，请稍后再试。";
        case HelperText::UpdateRejected: return "更新包没有通过校验，请更新客户端后再试。";
        // A fixed word, not a sentence, so the receiver can tell this case from the texts by
        // comparing.
        case HelperText::NeedsAdminUpdate: return "needs_admin_update";
    }
    return "needs_admin_update";
}

std::string helper_exit_code_text(std::uint32_t code) {
    // Exit code 5 is shown as 退出码 5. An exit code that could not be read arrives here as 1, the
    // value run_elevated_helper puts in its place.
    return "后台组件操作没有完成（退出码 " + std::to_string(code) + "），请确认已授权管理员权限后重试。";
}

}  // namespace corvent::client_runtime
