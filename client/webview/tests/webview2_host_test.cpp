// The WebView2 host where no runtime can run (as under Wine): what it says
// about a missing or unusable loader, and that it does nothing without a view.
#include <gtest/gtest.h>
#include <windows.h>

#include "corvent/client/assets/asset_provider.hpp"
#include "corvent/client/webview/webview_host.hpp"
#include "corvent/testing/temp_dir.hpp"

namespace corvent::client::webview {
namespace {

// A message-only window to attach to.
class TestWindow {
public:
    // STATIC is a system window class, so nothing has to be registered first; HWND_MESSAGE as
    // parent keeps the window off the screen.
    TestWindow() : window_(CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr)) {}
    ~TestWindow() { DestroyWindow(window_); }
    HWND get() const { return window_; }

private:
    HWND window_;
};

// Attaches the host to a short-lived window and returns the error text. If attaching succeeds, the
// test is marked failed and the empty result also fails the callers' text checks.
std::string attach_error(WebViewHost& host) {
    TestWindow window;
    EXPECT_NE(window.get(), nullptr);
    const auto attached = host.attach(window.get(), assets::embedded_assets(), {});
    EXPECT_FALSE(attached.has_value());
    // EXPECT_FALSE does not stop the function, and error() on an expected that holds a value is
    // undefined, hence the check.
    return attached ? std::string() : attached.error();
}

TEST(WebView2Host, NoRuntimeWithoutTheLoaderInTheProgramFolder) {
    testing::TempDir program;
    const auto host = make_webview2_host(program.path(), program / "data");
    EXPECT_FALSE(host->runtime_available());
    const auto error = attach_error(*host);
    EXPECT_TRUE(error.starts_with("LoadLibraryExW failed")) << error;
    EXPECT_NE(error.find("WebView2Loader.dll"), std::string::npos) << error;
}

TEST(WebView2Host, NoRuntimeWhenTheLoaderIsNoLibrary) {
    testing::TempDir program;
    // The file exists and begins with the MZ signature but has no valid image behind it, so
    // loading fails rather than the lookup.
    testing::write_text(program / "WebView2Loader.dll", "MZ but not a program");
    const auto host = make_webview2_host(program.path(), program / "data");
    EXPECT_FALSE(host->runtime_available());
    EXPECT_TRUE(attach_error(*host).starts_with("LoadLibraryExW failed"));
}

TEST(WebView2Host, RefusesAProgramFolderThatIsNoFullPath) {
    const auto host = make_webview2_host("relative\\folder", "data");
    EXPECT_FALSE(host->runtime_available());
    // The message repeats the folder as it was given, with a single backslash once the literal is
    // unescaped.
    EXPECT_EQ(attach_error(*host), "the program folder is not a full path: relative\\folder");
}

TEST(WebView2Host, DoesNothingWithoutAView) {
    testing::TempDir program;
    const auto host = make_webview2_host(program.path(), program / "data");
    // The message is well-formed JSON, so its syntax cannot be the reason for the refusal.
    EXPECT_FALSE(host->post(R"({"kind":"event","name":"x","payload":null})"));
    EXPECT_FALSE(host->reload());
    host->fit_to_window();
    // The data folder was only named to the host; neither building it nor these calls may create
    // it.
    EXPECT_FALSE(std::filesystem::exists(program / "data"));
}

}  // namespace
}  // namespace corvent::client::webview
