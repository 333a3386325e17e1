#pragma once
// A pipe server run on its own thread for the tests, and a client of it that
// speaks frames over a real pipe. Windows only.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "corvent/base/win32_handle.hpp"
#include "corvent/helper/client_identity.hpp"
#include "corvent/helper/frame.hpp"
#include "corvent/helper/pipe_server.hpp"
#include "corvent/helper/pipe_stream.hpp"
#include "corvent/helper/testing/stepped_clock.hpp"

namespace corvent::helper::testing {

using namespace std::chrono_literals;

// Any plain user SID: Wine does not enforce the pipe's DACL.
inline constexpr const char* kTestUserSid = "S-1-5-21-1004336348-1177238915-682003330-1001";

inline std::string unique_pipe_name() {
    static std::atomic<unsigned> counter{0};
    return "\\\\.\\pipe\\corvent-server-test-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(counter++);
}

// This test program's image: the client every server here admits unless a
// test says otherwise.
inline std::filesystem::path own_image() { return process_image_path(GetCurrentProcessId()).value(); }

inline ServerSettings test_settings(std::filesystem::path client_exe = own_image()) {
    ServerSettings settings;
    settings.pipe_name = unique_pipe_name();
    settings.user_sid = kTestUserSid;
    settings.client_exe = std::move(client_exe);
    return settings;
}

// Waits up to a generous real-time bound for `condition`.
template <class Condition>
bool eventually(Condition condition, std::chrono::seconds bound = 60s) {
    const auto limit = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// `serve` on its own thread, over a clock that moves only when the test
// moves it; stopped and joined at the end.
class ServerRun {
public:
    ServerRun(ServerSettings settings, std::unique_ptr<Backend> backend,
              PipeInstanceMaker& pipes = system_pipe_instance_maker(),
              ClientIdentifier& clients = system_client_identifier())
        : settings_(std::move(settings)), backend_(std::move(backend)), pipes_(pipes), clients_(clients) {
        thread_ = std::thread([this] {
            result_ = serve(settings_, stop_, backend_, ServerSeams{pipes_, clients_, clock_, updated_});
            finished_ = true;
        });
    }
    ~ServerRun() {
        stop_.request();
        thread_.join();
    }

    const ServerSettings& settings() const { return settings_; }
    StopSignal& stop() { return stop_; }
    SteppedClock& clock() { return clock_; }
    SharedBackend& backend() { return backend_; }
    bool finished() { return eventually([&] { return finished_.load(); }); }
    // Valid once `finished`.
    const std::expected<void, ServerError>& result() const { return result_; }

private:
    ServerSettings settings_;
    SharedBackend backend_;
    PipeInstanceMaker& pipes_;
    ClientIdentifier& clients_;
    SteppedClock clock_;
    std::atomic<bool> updated_{false};
    StopSignal stop_;
    std::expected<void, ServerError> result_;
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

// One client connection to a test server.
class TestClient {
public:
    // Opens the pipe, retrying while it does not exist yet (the server is
    // still creating it) and, with `wait_while_busy`, while every instance is
    // taken. The last error otherwise.
    static std::expected<TestClient, DWORD> open(const std::string& pipe_name, bool wait_while_busy = false) {
        const std::wstring name(pipe_name.begin(), pipe_name.end());
        DWORD error = ERROR_SUCCESS;
        const auto limit = std::chrono::steady_clock::now() + 60s;
        do {
            win32::UniqueHandle pipe(
                CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
            if (pipe) return TestClient(std::move(pipe));
            error = GetLastError();
            if (error != ERROR_FILE_NOT_FOUND && !(wait_while_busy && error == ERROR_PIPE_BUSY)) break;
            std::this_thread::sleep_for(10ms);
        } while (std::chrono::steady_clock::now() < limit);
        return std::unexpected(error);
    }

    // One attempt, no retry.
    static std::expected<TestClient, DWORD> open_now(const std::string& pipe_name) {
        const std::wstring name(pipe_name.begin(), pipe_name.end());
        win32::UniqueHandle pipe(
            CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        if (!pipe) return std::unexpected(GetLastError());
        return TestClient(std::move(pipe));
    }

    bool send(const Request& request) {
        PipeStream stream(pipe_.get());
        return write_frame(stream, request).has_value();
    }
    std::expected<Response, FrameError> receive() {
        PipeStream stream(pipe_.get());
        return read_response(stream);
    }
    std::expected<Response, FrameError> ask(const Request& request) {
        if (!send(request)) return std::unexpected(FrameError{FrameError::Kind::Io});
        return receive();
    }
    bool greet() { return ask(requests::Hello{kProtocolVersion}) == Response(responses::Hello{kProtocolVersion, true}); }

    // Without reading: whether the server still holds this connection, or
    // the error that says it let go (ERROR_PIPE_NOT_CONNECTED, ERROR_BROKEN_PIPE).
    std::optional<DWORD> dropped() {
        DWORD available = 0;
        if (PeekNamedPipe(pipe_.get(), nullptr, 0, nullptr, &available, nullptr)) return std::nullopt;
        return GetLastError();
    }

    HANDLE handle() const { return pipe_.get(); }

private:
    explicit TestClient(win32::UniqueHandle pipe) : pipe_(std::move(pipe)) {}
    win32::UniqueHandle pipe_;
};

}  // namespace corvent::helper::testing
