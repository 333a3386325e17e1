#pragma once
// Runs a program with its standard streams in the test's hands.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "corvent/base/win32_handle.hpp"
#include "corvent/base/win32_process.hpp"

namespace ferrydock::testing {

struct Finished {
    DWORD exit_code = 0;
    std::string out, err;
};

// A started program whose output is collected while it runs.
class ChildProcess {
public:
    // Starts `program` with `arguments`; its standard input is a pipe the test
    // writes to or closes.
    static ChildProcess start(const std::filesystem::path& program, const std::vector<std::string>& arguments);
    ~ChildProcess();
    ChildProcess(ChildProcess&&) = default;

    bool started() const { return static_cast<bool>(process_.process); }
    void write_input(const std::string& text);
    void close_input() { input_.reset(); }
    // Waits for the end (at most `bound`), then for its output.
    std::optional<Finished> wait(std::chrono::seconds bound = std::chrono::seconds(120));

private:
    ChildProcess() = default;

    corvent::win32::ProcessInformation process_;
    corvent::win32::UniqueHandle input_;
    struct Collector;
    std::unique_ptr<Collector> out_, err_;
};

// Starts, closes the input at once and waits.
std::optional<Finished> run_program(const std::filesystem::path& program, const std::vector<std::string>& arguments);

}  // namespace ferrydock::testing
