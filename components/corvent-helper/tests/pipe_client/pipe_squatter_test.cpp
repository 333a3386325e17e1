// The client against another process that took the helper pipe's name while
// the service is not running: the squatter program (pipe_squatter_main.cpp),
// which records every byte a client sends it.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "corvent/base/process_launcher.hpp"
#include "corvent/base/utf.hpp"
#include "corvent/helper/client.hpp"
#include "corvent/helper/identity.hpp"
#include "corvent/helper/testing/fixed_server_process.hpp"
#include "corvent/helper/win32_helper_endpoint.hpp"
#include "corvent/testing/temp_dir.hpp"

namespace corvent::helper {
namespace pipe_squatter_test_cases {
namespace {

using namespace std::chrono_literals;
using corvent::testing::read_text;
using corvent::testing::TempDir;
using testing::FixedServerProcess;

std::filesystem::path squatter_program() {
    return std::filesystem::absolute(CORVENT_PIPE_SQUATTER).make_preferred();
}

// "t-" and hex digits: this process, a counter and a random part, so that no
// other test, run or installed service of the prefix has the brand.
HelperIdentity fresh_identity() {
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    char brand[32];
    std::snprintf(brand, sizeof brand, "t-%lx%x%08x", static_cast<unsigned long>(GetCurrentProcessId()),
                  counter.fetch_add(1), static_cast<unsigned>(random()));
    return *HelperIdentity::from_brand(brand, "C:\\ProgramData");
}

// A squatter needs no long deadlines: it never answers.
HelperDeadlines short_deadlines() {
    HelperDeadlines deadlines;
    deadlines.connect = 3s;
    deadlines.status = 3s;
    deadlines.controller = 3s;
    deadlines.other = 3s;
    return deadlines;
}

// The squatter program serving a pipe, in a kill-on-close job so that it
// never outlives the test, with its event lines and its record of received
// bytes in a folder of its own.
class PipeSquatter {
public:
    explicit PipeSquatter(const std::string& pipe_name) {
        process::ProcessStart start;
        start.executable = squatter_program();
        // Ten minutes, far beyond any test: the test ends it.
        start.arguments = {pipe_name, utf::path_to_utf8(record_path()), "600"};
        start.output_path = events_path();
        start.output_mode = process::OutputMode::Truncate;
        start.kill_on_close = true;
        auto child = process::system_process_launcher().start(start);
        if (child) {
            child_ = std::move(*child);
        } else {
            start_error_ = child.error().display();
        }
    }
    // Ended and waited for before the folder goes.
    ~PipeSquatter() { stop(); }
    PipeSquatter(const PipeSquatter&) = delete;
    PipeSquatter& operator=(const PipeSquatter&) = delete;

    // The squatter said "ready" within a generous bound.
    bool wait_ready() {
        return wait_for_events([](const std::vector<std::string>& events) {
            return std::ranges::find(events, "ready") != events.end();
        });
    }

    // At least one client connected, and every client that did has gone.
    bool wait_until_clients_left() {
        return wait_for_events([](const std::vector<std::string>& events) {
            const auto connected = std::ranges::count(events, "connected");
            return connected >= 1 && std::ranges::count(events, "closed") == connected;
        });
    }

    std::uint32_t pid() const { return child_ ? child_->pid() : 0; }

    // Ends the squatter and returns every byte it recorded.
    std::string stop_and_read_record() {
        stop();
        return read_text(record_path());
    }

    // What went on, for failure messages.
    std::string describe() const {
        if (!start_error_.empty()) return "the squatter did not start: " + start_error_;
        return "squatter events:\n" + read_text(events_path());
    }

private:
    std::filesystem::path events_path() const { return dir_ / "events.txt"; }
    std::filesystem::path record_path() const { return dir_ / "record.bin"; }

    std::vector<std::string> events() const {
        std::vector<std::string> lines;
        std::istringstream text(read_text(events_path()));
        for (std::string line; std::getline(text, line);) {
            if (line.ends_with('\r')) line.pop_back();
            lines.push_back(line);
        }
        return lines;
    }

    // Polls the event lines until `done` holds; false at once when the
    // squatter reported an error or ended, or after two minutes.
    bool wait_for_events(const std::function<bool(const std::vector<std::string>&)>& done) {
        if (!child_) return false;
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        for (;;) {
            const auto lines = events();
            if (done(lines)) return true;
            const bool failed =
                std::ranges::any_of(lines, [](const std::string& line) { return line.starts_with("error"); });
            const auto status = child_->status();
            if (failed || !status || status->exited || std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
    }

    void stop() {
        if (!child_) return;
        (void)child_->terminate(1);
        (void)child_->wait();
        child_.reset();
    }

    TempDir dir_;
    std::unique_ptr<process::ChildProcess> child_;
    std::string start_error_;
};

// A request as the client's callers send it; its error text, or none when it
// succeeded.
struct SquattedRequest {
    std::string name;
    std::function<std::optional<std::string>(HelperClient&)> send;

    friend void PrintTo(const SquattedRequest& request, std::ostream* out) { *out << request.name; }
};

std::optional<std::string> start_tun_with_profile(HelperClient& client) {
    std::atomic<std::uint16_t> port{0};
    const auto started = client.start_tun("proxies: [{name: n, password: secret}]", port);
    return started ? std::nullopt : std::optional(started.error());
}

std::optional<std::string> status(HelperClient& client) {
    const auto state = client.request_state(requests::Status{});
    return state ? std::nullopt : std::optional(state.error());
}

class SquatterInAnotherProcess : public ::testing::TestWithParam<SquattedRequest> {};

// The brand's service does not exist, so the Service Control Manager names
// no process for it and the squatter is not the service.
TEST_P(SquatterInAnotherProcess, GetsNoByteWhileTheServiceDoesNotExist) {
    const auto identity = fresh_identity();
    PipeSquatter squatter(identity.pipe_name);
    ASSERT_TRUE(squatter.wait_ready()) << squatter.describe();
    const auto client = HelperClient::create(system_helper_endpoint(identity, service_process_check(identity)),
                                             short_deadlines(), false);

    const auto failure = GetParam().send(*client);

    EXPECT_EQ(failure, HelperClientError::protocol().display());
    // The client did reach the squatter, and closed its end.
    ASSERT_TRUE(squatter.wait_until_clients_left()) << squatter.describe();
    EXPECT_EQ(squatter.stop_and_read_record(), "") << squatter.describe();
}

INSTANTIATE_TEST_SUITE_P(Requests, SquatterInAnotherProcess,
                         ::testing::Values(SquattedRequest{"StartTunWithAProfile", start_tun_with_profile},
                                           SquattedRequest{"StatusRetriedOnAFreshConnection", status}),
                         [](const auto& info) { return info.param.name; });

// The squatter's record holds what a client writes: a client whose check
// takes the squatter for the service sends it its greeting.
TEST(PipeSquatter, RecordsWhatAClientThatTrustsItSends) {
    const auto identity = fresh_identity();
    PipeSquatter squatter(identity.pipe_name);
    ASSERT_TRUE(squatter.wait_ready()) << squatter.describe();
    const auto client = HelperClient::create(
        system_helper_endpoint(identity, std::make_shared<FixedServerProcess>(squatter.pid())), short_deadlines(),
        false);

    // It never answers the greeting.
    EXPECT_EQ(status(*client), HelperClientError::timeout().display());

    ASSERT_TRUE(squatter.wait_until_clients_left()) << squatter.describe();
    EXPECT_NE(squatter.stop_and_read_record().find("hello"), std::string::npos) << squatter.describe();
}

}  // namespace
}  // namespace pipe_squatter_test_cases
}  // namespace corvent::helper
