#pragma once
// A scripted helper service on a real named pipe, in the test's own process:
// pipe instances each served by a thread that reads requests with the frame
// functions and answers as the script says. Windows only.
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "corvent/base/os_error.hpp"
#include "corvent/base/win32_handle.hpp"
#include "corvent/helper/testing/scripted_service.hpp"

namespace corvent::helper::testing {

class ScriptedPipeServer {
public:
    // Creates `instances` instances of the pipe (the first one refusing a
    // name another server owns) and starts serving them.
    static std::expected<std::unique_ptr<ScriptedPipeServer>, OsError> start(const std::string& pipe_name,
                                                                             std::shared_ptr<ServiceScript> script,
                                                                             std::size_t instances = 10);
    // Breaks off every connection and ends every thread; the pipe's name is
    // free again afterwards.
    ~ScriptedPipeServer();

    ScriptedPipeServer(const ScriptedPipeServer&) = delete;
    ScriptedPipeServer& operator=(const ScriptedPipeServer&) = delete;

private:
    ScriptedPipeServer(std::wstring pipe_name, std::shared_ptr<ServiceScript> script)
        : pipe_name_(std::move(pipe_name)), script_(std::move(script)) {}

    void run(win32::UniqueHandle pipe);
    void serve_connection(HANDLE pipe);
    void wake_workers();

    std::wstring pipe_name_;
    std::shared_ptr<ServiceScript> script_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> running_{0};
    std::mutex mutex_;
    std::vector<win32::UniqueHandle> worker_threads_;  // for CancelSynchronousIo
    std::vector<std::thread> workers_;
};

}  // namespace corvent::helper::testing
