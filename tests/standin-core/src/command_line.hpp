#pragma once
// The core's command line: "-d <dir> -f <file>" runs, "-t" first checks the
// profile only, "-v" prints the version.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace standin {

struct Options {
    enum class Action { Run, Check, Version } action = Action::Run;
    std::string work_dir;  // UTF-8
    std::string config;    // UTF-8; "<work_dir>/config.yaml" when not given
};

std::expected<Options, std::string> parse_command_line(const std::vector<std::string>& args);

// The process's arguments in UTF-8, the program name first; on Windows read
// from the wide command line by the system's own splitting rules.
std::vector<std::string> process_arguments(int argc, char** argv);

// An environment variable in UTF-8 (read as UTF-16 on Windows); nullopt when
// it is not set.
std::optional<std::string> environment_value(const char* name);

// A UTF-8 path as a filesystem path.
std::filesystem::path utf8_path(const std::string& text);

}  // namespace standin
