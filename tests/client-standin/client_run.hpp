#pragma once
// Running the client as a process under Wine: a fresh LOCALAPPDATA per run,
// waits that keep this thread's messages flowing, the client's windows by
// class and title, and the test build's hooks over its stand-in server.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "corvent/base/json.hpp"
#include "corvent/base/process_launcher.hpp"
#include "corvent/http/client.hpp"
#include "corvent/testing/temp_dir.hpp"

namespace corvent::client::standin_test {

inline constexpr auto kLimit = std::chrono::seconds(90);
inline constexpr const char* kDataFolder = "com.vexlo.quendara.windows";

// A fresh LOCALAPPDATA and a place for what the client leaves.
struct ClientRun {
    corvent::testing::TempDir dir;
    std::filesystem::path local() const { return dir / "local"; }
    std::filesystem::path data() const { return local() / kDataFolder; }
    std::filesystem::path url_file(const char* name = "url.txt") const { return dir / name; }
    std::filesystem::path dialog_log() const { return dir / "dialogs.jsonl"; }

    std::unique_ptr<process::ChildProcess> start(
        const char* program, std::vector<std::string> arguments, const char* url_file_name = "url.txt",
        std::vector<std::pair<std::string, std::string>> extra_environment = {}) const {
        std::filesystem::create_directories(local());
        process::ProcessStart request{.executable = program, .arguments = std::move(arguments)};
        request.environment = {{"LOCALAPPDATA", local().string()},
                               {"CORVENT_STANDIN_URL_FILE", url_file(url_file_name).string()}};
        for (auto& [name, value] : extra_environment) request.environment.push_back({std::move(name), std::move(value)});
        request.output_path = dir / "output.txt";
        request.kill_on_close = true;
        auto child = process::system_process_launcher().start(request);
        EXPECT_TRUE(child.has_value()) << (child ? "" : child.error().display());
        return child ? std::move(*child) : nullptr;
    }
};

inline std::optional<int> exit_code_within(process::ChildProcess& child, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto status = child.status();
        if (status && status->exited) return status->code.value_or(-1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

inline bool wait_until(const std::function<bool()>& condition, std::chrono::seconds limit = kLimit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

// The test build's main window (class and title) once it exists.
inline HWND find_main_window(const wchar_t* title) { return FindWindowW(L"quendaraMainWindow", title); }
// The session watcher's window: setup has run to its end but for the window's variants.
inline HWND find_session_watcher() { return FindWindowW(L"quendaraSessionWatcher", L"quendaraSessionWatcher"); }

// POST /__standin/hook/<name> on a running test build, with the token its URL file names.
class StandinHooks {
public:
    // From the URL file "http://127.0.0.1:<port>/__standin/enter?token=<token>".
    static std::optional<StandinHooks> from_url_file(const std::filesystem::path& file) {
        std::string url = corvent::testing::read_text(file);
        while (!url.empty() && (url.back() == '\n' || url.back() == '\r' || url.back() == ' ')) url.pop_back();
        const auto path = url.find("/__standin/enter?token=");
        if (path == std::string::npos) return std::nullopt;
        auto client = http::make_http_client(http::ClientOptions{});
        if (!client) return std::nullopt;
        return StandinHooks(url.substr(0, path), url.substr(path + 23), *std::move(client));
    }

    // The hook's status and its JSON answer (null when it is not JSON).
    std::pair<int, json::Json> call(const std::string& name, const std::string& query = "") const {
        const auto url = Url::parse(base_ + "/__standin/hook/" + name + (query.empty() ? "" : "?" + query));
        if (!url) return {0, nullptr};
        http::Request request{.method = "POST", .url = *url};
        request.headers = {{"Cookie", "corvent_standin=" + token_}};
        request.body = std::string();
        const auto reply = client_->send(std::move(request), {});
        if (!reply) return {0, nullptr};
        auto document = json::parse_strict(reply->body);
        return {reply->status, document ? *std::move(document) : json::Json(nullptr)};
    }

private:
    StandinHooks(std::string base, std::string token, std::shared_ptr<http::HttpTransport> client)
        : base_(std::move(base)), token_(std::move(token)), client_(std::move(client)) {}

    std::string base_;
    std::string token_;
    std::shared_ptr<http::HttpTransport> client_;
};

}  // namespace corvent::client::standin_test
