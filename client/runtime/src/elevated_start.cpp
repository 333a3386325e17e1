#include "corvent/client_runtime/elevated_start.hpp"

#include "corvent/base/process_launcher.hpp"

namespace corvent::client_runtime {
namespace {

bool needs_quotes(std::string_view argument) {
    return argument.empty() || argument.find_first_of(" \t\"") != std::string_view::npos;
}

}  // namespace

std::string elevation_parameters(const std::vector<std::string>& arguments) {
    std::string text;
    for (const auto& argument : arguments) {
        if (!text.empty()) text += ' ';
        // A lone argument's quoting doubles the backslashes before its closing
        // quote, so a folder ending in "\" cannot swallow the next argument.
        text += needs_quotes(argument) ? process::quote_command_line({argument}) : argument;
    }
    return text;
}

}  // namespace corvent::client_runtime
