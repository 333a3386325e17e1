// Under Windows: the Run value in the current user's real registry, read
// back with the system's own calls, and the process's place in the shutdown
// order.
#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "corvent/client/app/autostart.hpp"
#include "corvent/client/app/session_watcher.hpp"
#include "corvent/client/app/setup.hpp"
#include "corvent/winproxy/win32_registry.hpp"

namespace corvent::client::app {
namespace {
namespace autostart_registry_test {

// Type and bytes are kept undecoded, so a test can compare the exact data and a value of any type
// can be written back unchanged.
struct RawValue {
    DWORD type = 0;
    std::vector<std::uint8_t> bytes;
};

// The Run value as RegQueryValueExW reports it; none when absent.
std::optional<RawValue> read_run_value() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0, KEY_QUERY_VALUE,
                      &key) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    RawValue value;
    DWORD size = 0;
    // The first call has no buffer and only asks for the size; the second fetches the data into a
    // buffer of that size. An absent value already fails here.
    LONG status = RegQueryValueExW(key, L"quendara", nullptr, &value.type, nullptr, &size);
    if (status == ERROR_SUCCESS) {
        value.bytes.resize(size);
        status = RegQueryValueExW(key, L"quendara", nullptr, &value.type, value.bytes.data(), &size);
    }
    // Closed before the status is looked at, so the failing path does not leak the key.
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return std::nullopt;
    return value;
}

// Puts back what the prefix held before the test.
struct KeptRunValue {
    // Read when the object is made, so it must be declared before the test's first write.
    std::optional<RawValue> before = read_run_value();
    // Runs on each way out of the test, also when an ASSERT returns early.
    ~KeptRunValue() {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0, KEY_SET_VALUE,
                          &key) != ERROR_SUCCESS) {
            return;
        }
        if (before) {
            // Written with its old type and bytes, not as text, so a value that was no REG_SZ
            // comes back the same.
            RegSetValueExW(key, L"quendara", 0, before->type, before->bytes.data(),
                           static_cast<DWORD>(before->bytes.size()));
        } else {
            // There was no value before, so the one the test may have left is deleted. If it is
            // gone already, the error is ignored.
            RegDeleteValueW(key, L"quendara");
        }
        RegCloseKey(key);
    }
};

// Low byte first, as UTF-16LE: "A" becomes 41 00 00 00. The last two bytes are the terminating
// zero, which counts as part of the stored data.
std::vector<std::uint8_t> utf16z(std::wstring_view text) {
    std::vector<std::uint8_t> bytes;
    for (wchar_t unit : text) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xff));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

}  // namespace autostart_registry_test

TEST(AutostartInTheRegistry, TheRunValueByteForByteThenRemoved) {
    autostart_registry_test::KeptRunValue kept;
    winproxy::Win32Registry registry(HKEY_CURRENT_USER);
    const std::filesystem::path program = L"C:\\Program Files\\Halvera\\quendara-windows.exe";

    auto on = autostart_set(registry, true, program);
    ASSERT_TRUE(on) << on.error();
    EXPECT_TRUE(on->enabled);
    // Read with the system calls instead of the class that wrote it, so a mistake shared by its
    // writing and reading would still show.
    const auto value = autostart_registry_test::read_run_value();
    ASSERT_TRUE(value);
    EXPECT_EQ(value->type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(value->bytes,
              autostart_registry_test::utf16z(L"\"C:\\Program Files\\Halvera\\quendara-windows.exe\" --background"));
    EXPECT_TRUE(autostart_snapshot(registry).enabled);

    auto off = autostart_set(registry, false, program);
    ASSERT_TRUE(off) << off.error();
    EXPECT_FALSE(off->enabled);
    EXPECT_FALSE(autostart_registry_test::read_run_value());
    // Switching off what is already off has to succeed, not report a missing value.
    auto again = autostart_set(registry, false, program);
    ASSERT_TRUE(again) << again.error();
    EXPECT_FALSE(again->enabled);
}

// Windows ends processes with a higher level first. The level belongs to the whole process, so it
// stays set for tests that run later in it.
TEST(ShutdownOrder, TheProcessAsksToGoFirst) {
    ASSERT_TRUE(set_process_shutdown_level(kShutdownLevel));
    DWORD level = 0;
    // Starts at a value other than the expected 0, so the check below proves that the call filled
    // it in.
    DWORD flags = 1;
    ASSERT_TRUE(GetProcessShutdownParameters(&level, &flags));
    EXPECT_EQ(level, 0x3FFu);
    EXPECT_EQ(flags, 0u);
}

}  // namespace
}  // namespace corvent::client::app
