#pragma once
// The dispatcher's tests' shell: managed states, events and answers recorded
// in one ordered log, tasks on a runner of the test's own, an in-memory
// registry for the start at log-on.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "corvent/client/app/task_runner.hpp"
#include "corvent/client/dispatch/dispatcher.hpp"
#include "corvent/client_runtime/helper_commands.hpp"
#include "corvent/panel_service/panel_frame.hpp"
#include "corvent/pay_window/pay_window.hpp"
#include "corvent/pay_window/url_opener.hpp"
#include "corvent/runtime/monotonic_clock.hpp"
#include "corvent/winproxy/testing/in_memory_registry.hpp"

namespace corvent::client::dispatch::test_host {

// One thing the page received: an event or an answer.
struct PageEntry {
    enum class Kind { Event, Resolved, Rejected };
    Kind kind = Kind::Event;
    std::string name;  // the event's name; empty for an answer
    json::Json value;
    std::thread::id thread;
};

// What reaches the page, in order, from any thread.
class PageLog {
public:
    void add(PageEntry entry) {
        {
            std::lock_guard lock(mutex_);
            entries_.push_back(std::move(entry));
        }
        changed_.notify_all();
    }
    std::vector<PageEntry> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    std::vector<PageEntry> answers() const {
        std::vector<PageEntry> found;
        for (auto& entry : entries()) {
            if (entry.kind != PageEntry::Kind::Event) found.push_back(entry);
        }
        return found;
    }
    // The first answer, waited for up to 10 s.
    std::optional<PageEntry> wait_answer() {
        std::unique_lock lock(mutex_);
        const auto has_answer = [this] {
            for (auto& entry : entries_) {
                if (entry.kind != PageEntry::Kind::Event) return true;
            }
            return false;
        };
        if (!changed_.wait_for(lock, std::chrono::seconds(10), has_answer)) return std::nullopt;
        for (auto& entry : entries_) {
            if (entry.kind != PageEntry::Kind::Event) return entry;
        }
        return std::nullopt;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<PageEntry> entries_;
};

// The bridge's side of the answers: each reply message parsed into the log.
class PageLogSink final : public app::ReplySink {
public:
    explicit PageLogSink(std::shared_ptr<PageLog> log) : log_(std::move(log)) {}
    void deliver(std::uint64_t, std::string text) override {
        auto message = json::parse_strict(text);
        ASSERT_TRUE(message.has_value()) << text;
        const bool ok = (*message)["ok"].get<bool>();
        log_->add({ok ? PageEntry::Kind::Resolved : PageEntry::Kind::Rejected, {},
                   ok ? (*message)["value"] : (*message)["error"], std::this_thread::get_id()});
    }

private:
    std::shared_ptr<PageLog> log_;
};

class RecordingUrlOpener final : public pay_window::UrlOpener {
public:
    std::expected<void, pay_window::UrlOpenError> open(std::string_view url) override {
        opened.emplace_back(url);
        return {};
    }
    std::vector<std::string> opened;
};

class RecordingDispatchHost final : public DispatchHost {
public:
    app::StateRegistry& states() override { return states_; }
    void emit(std::string_view event, const json::Json& payload) override {
        log->add({PageEntry::Kind::Event, std::string(event), payload, std::this_thread::get_id()});
    }
    void spawn(std::string name, std::function<void()> work) override {
        (void)runner_.spawn(std::move(name), std::move(work));
    }
    winproxy::Registry& user_registry() override { return registry; }
    std::optional<std::filesystem::path> running_program() override { return program; }
    std::optional<std::filesystem::path> resume_marker() override { return marker; }
    bool isolated_validation() override { return false; }
    pay_window::UrlOpener& url_opener() override { return opener; }
    pay_window::WindowCloser& pay_windows() override { return windows_; }
    panel::PanelRoute panel_route() override { return {}; }
    std::shared_ptr<runtime::MonotonicClock> clock() override { return runtime::steady_clock_source(); }
    client_runtime::RelaunchShell* relaunch_shell() override { return nullptr; }
    client_runtime::ElevatedStarter* elevated_starter() override { return nullptr; }
    std::optional<client_runtime::HelperCommandSystem> helper_system() override { return std::nullopt; }

    // A call of `cmd` with `args` whose answers land in the log.
    app::Invocation invocation(std::string cmd, json::Json args) {
        return app::Invocation{"main", "main", std::move(cmd), std::move(args),
                               app::Responder(sink_, 1, ++next_id_)};
    }
    // Waits for every task to end (the runner's shutdown joins them).
    void finish_tasks() { runner_.shutdown(); }

    std::shared_ptr<PageLog> log = std::make_shared<PageLog>();
    winproxy::testing::InMemoryRegistry registry;
    std::optional<std::filesystem::path> program;
    std::optional<std::filesystem::path> marker;
    RecordingUrlOpener opener;

private:
    app::StateRegistry states_;
    app::TaskRunner runner_;
    pay_window::NoExtraWindows windows_;
    std::shared_ptr<app::ReplySink> sink_ = std::make_shared<PageLogSink>(log);
    std::uint64_t next_id_ = 0;
};

}  // namespace corvent::client::dispatch::test_host
