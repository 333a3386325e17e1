// One contract for the single-instance system side, run against the double
// and, under Wine, against the system's mutexes and windows.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "corvent/client/app/single_instance.hpp"
#include "corvent/client/app/testing/in_memory_instance_platform.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace corvent::client::app {
namespace {

// The clock value separates test runs and the counter separates calls that fall on the same tick,
// so a name left over from elsewhere cannot upset a test. The suffix has only digits, a hyphen and
// possibly a minus sign, so widening it character by character is exact. A stamp of 500 on the
// first call gives the prefix followed by "500-0".
std::u16string unique_name(std::u16string_view prefix) {
    static std::atomic<int> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    const std::string suffix = std::to_string(stamp) + "-" + std::to_string(counter++);
    return std::u16string(prefix) + std::u16string(suffix.begin(), suffix.end());
}

// Gives the double the same three operations as Win32Fixture, so that each contract test is
// written once and runs against both.
class DoubleFixture {
public:
    InstancePlatform& platform() { return platform_; }
    void add_window(std::u16string_view window_class, std::u16string_view title) {
        platform_.add_window(window_class, title);
        title_ = std::u16string(title);
    }
    // Needs both a "show" and a "foreground" entry for the title but does not check their order.
    // The double records calls directly, so there is nothing to wait for.
    bool window_came_forward() {
        const std::string title = utf8(title_);
        const auto& calls = platform_.calls();
        return std::find(calls.begin(), calls.end(), "show " + title) != calls.end() &&
               std::find(calls.begin(), calls.end(), "foreground " + title) != calls.end();
    }

private:
    // Copies unit by unit, which is right only for ASCII; titles used in these tests must stay
    // within it.
    static std::string utf8(const std::u16string& text) { return std::string(text.begin(), text.end()); }
    testing::InMemoryInstancePlatform platform_;
    std::u16string title_;
};

#ifdef _WIN32
// A hidden top-level window of this test process, standing for the running client's.
class Win32Fixture {
public:
    // The window goes first because Windows refuses to unregister a class that still has windows.
    // Both checks allow for a test that never added a window or stopped halfway.
    ~Win32Fixture() {
        if (window_ != nullptr) DestroyWindow(window_);
        if (!class_name_.empty()) UnregisterClassW(class_name_.c_str(), GetModuleHandleW(nullptr));
    }
    InstancePlatform& platform() { return system_instance_platform(); }
    void add_window(std::u16string_view window_class, std::u16string_view title) {
        // Kept in a member because the destructor needs the name again to unregister the class.
        class_name_.assign(window_class.begin(), window_class.end());
        const std::wstring wide_title(title.begin(), title.end());
        WNDCLASSEXW registration{};
        registration.cbSize = sizeof(registration);
        registration.lpfnWndProc = DefWindowProcW;
        registration.hInstance = GetModuleHandleW(nullptr);
        registration.lpszClassName = class_name_.c_str();
        ASSERT_NE(RegisterClassExW(&registration), 0);
        // Created without WS_VISIBLE, so it starts hidden. That is what makes visibility usable
        // later as proof of activation.
        window_ = CreateWindowExW(0, class_name_.c_str(), wide_title.c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 200, 200,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(window_, nullptr);
        ASSERT_FALSE(IsWindowVisible(window_));
    }
    // The asynchronous show requests arrive through this thread's messages.
    bool window_came_forward() {
        // The limit only bounds a failing run; a window that becomes visible ends the loop within
        // about one 10 ms sleep.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
            if (IsWindowVisible(window_)) return true;
            Sleep(10);
        }
        return false;
    }

private:
    std::wstring class_name_;
    HWND window_ = nullptr;
};
#endif

// GoogleTest builds a new fixture for each test, so windows and the double's recorded calls do not
// carry over from one test to the next.
template <typename Fixture>
class InstancePlatformContract : public ::testing::Test {
protected:
    Fixture fixture_;
};

#ifdef _WIN32
using Implementations = ::testing::Types<DoubleFixture, Win32Fixture>;
#else
using Implementations = ::testing::Types<DoubleFixture>;
#endif
TYPED_TEST_SUITE(InstancePlatformContract, Implementations);

TYPED_TEST(InstancePlatformContract, SecondCreationOfAHeldNameReportsItExists) {
    auto& platform = this->fixture_.platform();
    const std::u16string name = unique_name(u"Local\\corvent-contract-");
    const MutexAttempt first = platform.create_mutex(name);
    ASSERT_EQ(first.state, MutexState::Created);
    // The name is still held through the first handle. The second attempt nevertheless yields a
    // handle of its own, which must be closed separately: the name becomes free only when the last
    // handle is gone, as the third creation shows.
    const MutexAttempt second = platform.create_mutex(name);
    EXPECT_EQ(second.state, MutexState::AlreadyExists);
    EXPECT_NE(second.handle, nullptr);
    platform.close_mutex(second.handle);
    platform.close_mutex(first.handle);
    const MutexAttempt after = platform.create_mutex(name);
    EXPECT_EQ(after.state, MutexState::Created);
    platform.close_mutex(after.handle);
}

TYPED_TEST(InstancePlatformContract, ActivationNeedsClassAndExactTitle) {
    auto& platform = this->fixture_.platform();
    const std::u16string window_class = unique_name(u"corventContract");
    const std::u16string title = u"Halvera contract " + unique_name(u"");
    this->fixture_.add_window(window_class, title);
    // The near misses come first: one extra blank in the title or one extra letter in the class
    // must be enough to refuse. Only the exact pair may then bring the window forward.
    EXPECT_FALSE(platform.activate_window(window_class, title + u" "));
    EXPECT_FALSE(platform.activate_window(window_class + u"x", title));
    EXPECT_TRUE(platform.activate_window(window_class, title));
    EXPECT_TRUE(this->fixture_.window_came_forward());
}

}  // namespace
}  // namespace corvent::client::app
