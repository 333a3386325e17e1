#pragma once
// The core's command line: "-d <dir> -f <file>" runs, "-t" first checks the
// profile only, "-v" prints the version.
#include <expected>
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

}  // namespace standin
