// The real shell hand-off under Wine. ShellExecuteW "open" on an https URL runs the command registered under
// HKCR\https\shell\open\command (Wine reads no per-user override there); the test points that command at a
// recording program for its duration and reads the URL it received. The old command is put back whatever
// happens.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "corvent/base/utf.hpp"
#include "corvent/pay_window/pay_window.hpp"
#include "corvent/pay_window/testing/https_handler_override.hpp"
#include "corvent/testing/temp_dir.hpp"
#include "url_opener_contract.hpp"

namespace corvent::pay_window {
namespace {

using testing::HttpsHandlerOverride;
using testing::recorder_command;

std::optional<std::string> wait_for_text(const std::filesystem::path& file) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        if (std::filesystem::exists(file)) return ::corvent::testing::read_text(file);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

TEST(SystemUrlOpener, HandsTheNormalisedUrlToTheRegisteredHttpsHandler) {
    ::corvent::testing::TempDir dir;
    const auto record = dir / "opened.txt";
    HttpsHandlerOverride handler(recorder_command(CORVENT_URL_RECORDER, record));
    ASSERT_TRUE(handler.active());
    NoExtraWindows windows;
    const auto result = pay_window_open(system_url_opener(), windows, "HTTPS://PAY.EXAMPLE.TEST/a b?q=\"x\"");
    ASSERT_TRUE(result.has_value()) << result.error();
    const auto opened = wait_for_text(record);
    ASSERT_TRUE(opened.has_value()) << "the handler was never run";
    EXPECT_EQ(*opened, "https://pay.example.test/a%20b?q=%22x%22");
}

TEST(SystemUrlOpener, KeepsTheUrlOpenerContract) {
    ::corvent::testing::TempDir dir;
    const auto record = dir / "opened.txt";
    HttpsHandlerOverride handler(recorder_command(CORVENT_URL_RECORDER, record));
    ASSERT_TRUE(handler.active());
    contract::expect_hands_over_the_exact_text(
        system_url_opener(), [&record] { std::filesystem::remove(record); }, [&record] { return wait_for_text(record); });
}

TEST(SystemUrlOpener, AHandlerNamingAMissingProgramFails) {
    ::corvent::testing::TempDir dir;
    const std::wstring command = L"\"" + (dir / "no-such-browser.exe").wstring() + L"\" \"%1\"";
    HttpsHandlerOverride handler(command);
    ASSERT_TRUE(handler.active());
    NoExtraWindows windows;
    const auto result = pay_window_open(system_url_opener(), windows, "https://pay.example.test/");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), kBrowserFailed);
}

}  // namespace
}  // namespace corvent::pay_window
