// Deadlines on real pipes: the process's watchdog cancels a blocked ReadFile.
#include <gtest/gtest.h>

#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <array>
#include <chrono>
#include <thread>

#include "corvent/base/utf.hpp"
#include "corvent/helper/identity.hpp"
#include "corvent/helper/pipe_stream.hpp"
#include "corvent/helper/testing/scripted_service.hpp"
#include "scripted_pipe_server.hpp"

namespace corvent::helper {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::hello_reply;
using testing::ScriptedPipeServer;
using testing::ServiceScript;
using testing::Silence;

// Scheduling on a loaded machine may delay a wake-up; a deadline that fires
// this late still counts as on time. Nothing here measures speed.
constexpr auto kSlack = 10s;

class PipeDeadlineTest : public ::testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> counter{0};
        identity_ = *HelperIdentity::from_brand(
            "hdeadline-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter.fetch_add(1)),
            "C:\\ProgramData");
        // Greets, then never answers a request.
        script_ = std::make_shared<ServiceScript>(ServiceScript::greeting_then([](const Request& request) -> Answer {
            // An Endpoint request is the exception to the silence: it is answered with 7890, which
            // gives one test a reply to compare. Requests such as Status stay open until their
            // deadline.
            if (std::holds_alternative<requests::Endpoint>(request)) return responses::Endpoint{7890};
            return Silence{};
        }));
        auto server = ScriptedPipeServer::start(identity_.pipe_name, script_);
        // A fatal failure in SetUp keeps the test body from running, so the tests can count on
        // server_.
        ASSERT_TRUE(server) << server.error().display();
        server_ = std::move(*server);
    }

    // A name that cannot be converted becomes empty; opening it then fails and the test reports a
    // missing pipe.
    std::wstring utf_name() const { return utf::to_wide(identity_.pipe_name).value_or(L""); }

    HelperIdentity identity_;
    std::shared_ptr<ServiceScript> script_;
    std::unique_ptr<ScriptedPipeServer> server_;
};

win32::UniqueHandle open_plain(const std::wstring& name) {
    // Opening fails while no instance of the pipe is free, for example when several threads
    // connect at once. A hundred tries 100 ms apart give the server about 10 seconds before an
    // empty handle is returned.
    for (int attempt = 0; attempt < 100; ++attempt) {
        win32::UniqueHandle pipe(
            CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        if (pipe) return pipe;
        std::this_thread::sleep_for(100ms);
    }
    return {};
}

struct Timed {
    ExchangeOutcome outcome;
    std::chrono::steady_clock::duration took;
};

Timed timed_exchange(HANDLE pipe, const Request& request, std::chrono::milliseconds timeout) {
    // The steady clock does not jump when the system time is set, so the lower bounds in the tests
    // hold.
    const auto start = std::chrono::steady_clock::now();
    auto outcome = exchange_with_deadline(pipe, request, timeout);
    return {std::move(outcome), std::chrono::steady_clock::now() - start};
}

TEST_F(PipeDeadlineTest, AnsweredExchangeReturnsTheReply) {
    const auto pipe = open_plain(utf_name());
    ASSERT_TRUE(pipe);
    // Both exchanges use the same pipe, so the first deadline must leave nothing behind that would
    // cancel the second.
    EXPECT_EQ(exchange_with_deadline(pipe.get(), requests::Hello{3}, 10s), ExchangeOutcome(hello_reply(true)));
    EXPECT_EQ(exchange_with_deadline(pipe.get(), requests::Endpoint{}, 10s),
              ExchangeOutcome(Response(responses::Endpoint{7890})));
}

TEST_F(PipeDeadlineTest, SilentServerTimesOutAtTheDeadline) {
    const auto pipe = open_plain(utf_name());
    ASSERT_TRUE(pipe);
    const auto result = timed_exchange(pipe.get(), requests::Status{}, 500ms);
    EXPECT_EQ(result.outcome, std::unexpected(ExchangeError{TimedOut{}}));
    // The lower bound catches a deadline that fires early; the upper one, 10.5 seconds, only
    // catches a hang.
    EXPECT_GE(result.took, 500ms);
    EXPECT_LT(result.took, 500ms + kSlack);
}

TEST_F(PipeDeadlineTest, ConcurrentDeadlinesEachFireByTheirOwnTime) {
    // The deadlines lie far apart on purpose. If one wait held up the others, the 300 ms and 2 s
    // exchanges would end after 6 s and break the last two checks.
    const std::array<std::chrono::milliseconds, 3> timeouts{300ms, 2s, 6s};
    // Each thread writes only its own element and the results are read after the joins, so no lock
    // is needed.
    std::array<Timed, 3> results{};
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < timeouts.size(); ++i) {
        threads.emplace_back([&, i] {
            const auto pipe = open_plain(utf_name());
            // If the pipe does not open, the element keeps its default outcome, which is not a
            // timeout, and the comparison after the joins reports it.
            if (pipe) results[i] = timed_exchange(pipe.get(), requests::Status{}, timeouts[i]);
        });
    }
    for (auto& thread : threads) thread.join();

    for (std::size_t i = 0; i < timeouts.size(); ++i) {
        EXPECT_EQ(results[i].outcome, std::unexpected(ExchangeError{TimedOut{}})) << i;
        EXPECT_GE(results[i].took, timeouts[i]) << i;
    }
    // The short ones did not wait for the long one.
    EXPECT_LT(results[0].took, timeouts[2]);
    EXPECT_LT(results[1].took, timeouts[2]);
}

// A thread's name, where the system keeps one.
std::wstring thread_description(DWORD thread_id) {
    using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    // Looked up at run time because older Windows versions do not have this function; linking to
    // it directly would keep the program from starting there.
    const auto get = reinterpret_cast<GetDescription>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    if (get == nullptr) return {};
    win32::UniqueHandle thread(OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, thread_id));
    if (!thread) return {};
    wchar_t* text = nullptr;
    if (FAILED(get(thread.get(), &text)) || text == nullptr) return {};
    std::wstring name(text);
    // The system allocates the text and the caller has to free it, which is possible only after
    // the copy above.
    LocalFree(text);
    return name;
}

std::vector<std::wstring> own_thread_names() {
    std::vector<std::wstring> names;
    // A thread snapshot covers the whole system whatever process id is passed, hence the owner
    // check in the loop.
    win32::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    THREADENTRY32 entry{};
    // Thread32First fails unless the size is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot.get(), &entry); more; more = Thread32Next(snapshot.get(), &entry)) {
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) names.push_back(thread_description(entry.th32ThreadID));
    }
    return names;
}

TEST_F(PipeDeadlineTest, WatchdogThreadIsNamed) {
    const auto pipe = open_plain(utf_name());
    ASSERT_TRUE(pipe);
    // An exchange with a deadline runs first, so the watchdog exists by now even if it is started
    // only when needed.
    ASSERT_TRUE(exchange_with_deadline(pipe.get(), requests::Hello{3}, 10s));
    const auto names = own_thread_names();
    // Exactly one, because the process shares a single watchdog between its exchanges; one thread
    // for each exchange would not do.
    EXPECT_EQ(std::count(names.begin(), names.end(), L"pipe-deadline"), 1);
}

}  // namespace
}  // namespace corvent::helper
