// A child for the process launcher tests. The first argument picks what it
// does; everything it reports goes to standard output, one item per line,
// hex-encoded so that any byte survives.
//   argv ARGS...   each following argument as the child received it
//   env            every environment entry, in the order the child got them
//   cwd            the current folder
//   streams        "out" on standard output, "err" on standard error
//   exit N         ends with exit code N
//   sleep          waits until it is killed (at most ten minutes)
//   job-owner LOG  starts itself with "sleep" as a kill-on-close child
//                  (output to LOG), reports that child's process id and
//                  waits until it is killed
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "corvent/base/utf.hpp"
#include "corvent/base/process_launcher.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#else
extern char** environ;
#endif

namespace {

void print_hex(std::string_view text) {
    static const char digits[] = "0123456789abcdef";
    std::string line = "x";  // keeps empty items visible as lines
    for (const unsigned char c : text) {
        line += digits[c >> 4];
        line += digits[c & 15];
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
}

std::vector<std::string> arguments(int argc, char** argv) {
#ifdef _WIN32
    // The wide command line, split as a program's C runtime splits it.
    (void)argc;
    (void)argv;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(corvent::utf::from_wide(wide[i]));
    LocalFree(wide);
    return out;
#else
    return {argv, argv + argc};
#endif
}

std::vector<std::string> environment() {
    std::vector<std::string> out;
#ifdef _WIN32
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wstring_view(entry).size() + 1) {
        out.push_back(corvent::utf::from_wide(entry));
    }
    FreeEnvironmentStringsW(block);
#else
    for (char** entry = environ; *entry != nullptr; ++entry) out.emplace_back(*entry);
#endif
    return out;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // Byte for byte, as on POSIX: no CR added before each line end.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    const auto args = arguments(argc, argv);
    if (args.size() < 2) return 2;
    const std::string_view mode = args[1];
    if (mode == "argv") {
        for (std::size_t i = 2; i < args.size(); ++i) print_hex(args[i]);
    } else if (mode == "env") {
        for (const auto& entry : environment()) print_hex(entry);
    } else if (mode == "cwd") {
        print_hex(corvent::utf::path_to_utf8(std::filesystem::current_path()));
    } else if (mode == "streams") {
        std::fputs("out\n", stdout);
        std::fflush(stdout);
        std::fputs("err\n", stderr);
    } else if (mode == "exit" && args.size() > 2) {
        return std::atoi(args[2].c_str());
    } else if (mode == "sleep") {
        std::this_thread::sleep_for(std::chrono::minutes(10));
    } else if (mode == "job-owner" && args.size() > 2) {
        corvent::process::ProcessStart start;
        start.executable = std::filesystem::u8path(args[0]);
        start.arguments = {"sleep"};
        start.output_path = std::filesystem::u8path(args[2]);
        start.kill_on_close = true;
        auto child = corvent::process::system_process_launcher().start(start);
        if (!child) return 3;
        print_hex(std::to_string((*child)->pid()));
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::minutes(10));
    } else {
        return 2;
    }
    std::fflush(stdout);
    return 0;
}
