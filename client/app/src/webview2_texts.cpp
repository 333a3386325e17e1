/*
 * Builds the Chinese texts for the WebView2 runtime check: the question before the download, the
 * two offers of a manual download, and one sentence per kind of failure. The failure sentence is
 * passed into the first offer by the caller.
 */
#include "webview2_texts.hpp"

#include "corvent/client/app/identity.hpp"
#include "corvent/client/app/webview2_check.hpp"

namespace corvent::client::app {
namespace webview2_texts {
namespace {

// Ends both offers with the question that the yes and no buttons answer, so the text before it
// must not ask another.
std::string manual_offer_tail() {
    return "是否打开微软官网手动下载安装？装好后重新打开" + std::string(kDisplayName) + "即可。";
}

}  // namespace

std::string question() {
    const std::string name(kDisplayName);
    return name + "的界面需要 Microsoft Edge WebView2 运行时（Windows 自带组件），本机没有检测到。\n\n"
                  "点「是」：自动从微软官网下载并安装（约 2 MB 引导程序，需要联网，会显示微软的安装进度，"
                  "通常 1 分钟内完成），装好后自动打开" +
           name + "。\n点「否」：退出。";
}

std::string offer_after_failure(std::string_view failure) {
    return "自动下载安装 WebView2 没有成功：" + std::string(failure) + "\n\n" + manual_offer_tail();
}

std::string offer_still_missing() {
    return "WebView2 安装没有完成（可能被取消或被安全软件拦截）。\n\n" + manual_offer_tail();
}

}  // namespace webview2_texts

// Only Status puts a number into its sentence; detail is not shown for any kind.
std::string Webview2Failure::text() const {
    switch (kind) {
        case Kind::TempFolder: return "无法创建临时目录";
        case Kind::HttpSetup: return "网络组件初始化失败";
        case Kind::Connect: return "连接微软下载服务器失败，请检查网络";
        case Kind::NotVendorAddress: return "下载地址不是微软官方地址";
        case Kind::Status: return "下载失败（HTTP " + std::to_string(status) + "）";
        case Kind::Interrupted: return "下载中断，请检查网络";
        case Kind::NotInstaller: return "下载的文件不是有效的安装程序";
        case Kind::Save: return "无法保存安装程序";
        case Kind::Signature: return "下载的安装程序数字签名校验未通过";
        case Kind::Start: return "无法启动安装程序";
    }
    // Reached when kind matches no case, and then reads the same as Start.
    return "无法启动安装程序";
}

}  // namespace corvent::client::app
