// Starts a program with environment variables that Wine would otherwise set
// itself (LOCALAPPDATA), waits for it and ends with its exit code. The
// program dies with this launcher (kill-on-close job).
//
// Usage: launch_with_env NAME=VALUE... -- program [arguments...]
#include <cstdio>
#include <string>
#include <vector>

#include "corvent/base/process_launcher.hpp"

int main(int argc, char** argv) {
    corvent::process::ProcessStart start;
    start.kill_on_close = true;
    start.output_path = "NUL";
    int i = 1;
    for (; i < argc && std::string(argv[i]) != "--"; ++i) start.environment.push_back(corvent::process::split_environment_entry(argv[i]));
    if (i + 1 >= argc) {
        std::fputs("usage: launch_with_env NAME=VALUE... -- program [arguments...]\n", stderr);
        return 2;
    }
    start.executable = argv[i + 1];
    for (int j = i + 2; j < argc; ++j) start.arguments.emplace_back(argv[j]);
    auto child = corvent::process::system_process_launcher().start(start);
    if (!child) {
        std::fprintf(stderr, "launch_with_env: %s\n", child.error().display().c_str());
        return 125;
    }
    if (auto waited = (*child)->wait(); !waited) return 125;
    const auto status = (*child)->status();
    return status && status->code ? *status->code : 125;
}
