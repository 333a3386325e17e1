#include "corvent/winproxy/wininet_notifier.hpp"

#include <gtest/gtest.h>
#include <windows.h>

namespace corvent::winproxy {
namespace {

// Only the test tells Wine from Windows, to state what each does.
bool running_under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Windows accepts both notifications without a handle. Wine accepts the
// first but refuses INTERNET_OPTION_REFRESH with ERROR_INTERNET_INCORRECT_HANDLE_TYPE
// (12018), which is why the backend reaches WinINet only through its
// notifier and the other tests use a recording one.
TEST(WinInetNotifier, NotifiesWinInetAndBroadcastsTheChange) {
    WinInetNotifier notifier;
    const auto done = notifier.notify();
    if (!running_under_wine()) {
        EXPECT_TRUE(done) << done.error().display();
        return;
    }
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().context, "refresh WinINet settings");
    EXPECT_TRUE(done.error().message.ends_with(" (os error 12018)")) << done.error().message;
}

}  // namespace
}  // namespace corvent::winproxy
