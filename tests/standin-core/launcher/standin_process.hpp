#pragma once
// A tiny launcher for tests that run the stand-in core as a child process:
// arguments passed through unchanged, output appended to one file, nothing
// else of the test inherited, the process killed when the handle goes away
// (on Windows also when the test process dies).
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace standin::testing {

struct LaunchOptions {
    std::filesystem::path executable;
    std::vector<std::string> args;  // UTF-8, without the program name
    std::vector<std::pair<std::string, std::string>> environment;  // added to the inherited one
    std::filesystem::path output;   // standard output and error, appended
};

class ChildProcess {
public:
    static std::expected<ChildProcess, std::string> start(const LaunchOptions& options);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ~ChildProcess();

    // The exit code once the process ended within `limit`.
    std::optional<int> wait_for(std::chrono::milliseconds limit);
    void kill();

private:
    ChildProcess() = default;
#ifdef _WIN32
    void* process_ = nullptr;
    void* job_ = nullptr;  // kill-on-close job holding the process
#else
    int pid_ = -1;
#endif
    std::optional<int> exit_code_;
};

// Windows rules: every element quoted, backslashes before a quote and at the
// end doubled.
std::string quote_windows_argument(const std::string& argument);

}  // namespace standin::testing
