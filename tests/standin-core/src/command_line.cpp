/*
 * Collects the process's arguments and environment values as UTF-8 and turns the arguments into
 * Options. On Windows both come from wide-character calls and are converted; elsewhere the bytes
 * pass through unchanged. The vector from process_arguments has the program name at index 0, which
 * parse_command_line skips.
 */
#include "command_line.hpp"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include "corvent/base/utf.hpp"
#endif

namespace standin {

std::expected<Options, std::string> parse_command_line(const std::vector<std::string>& args) {
    Options options;
    bool have_config = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-v") {
            // The last of "-v" and "-t" wins, since each overwrites the action.
            options.action = Options::Action::Version;
        } else if (arg == "-t") {
            options.action = Options::Action::Check;
        } else if (arg == "-d" || arg == "-f") {
            // Checked before ++i, so a trailing "-d" is an error and not a read past the end.
            if (i + 1 >= args.size()) return std::unexpected("flag needs an argument: " + arg);
            (arg == "-d" ? options.work_dir : options.config) = args[++i];
            have_config = have_config || arg == "-f";
        } else {
            return std::unexpected("flag provided but not defined: " + arg);
        }
    }
    // Must precede the config default, which is built from it: no flags at all give
    // "./config.yaml".
    if (options.work_dir.empty()) options.work_dir = ".";
    if (!have_config) options.config = options.work_dir + "/config.yaml";
    return options;
}

std::vector<std::string> process_arguments(int argc, char** argv) {
    std::vector<std::string> args;
#ifdef _WIN32
    (void)argc;
    (void)argv;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide != nullptr) {
        for (int i = 0; i < count; ++i) args.push_back(corvent::utf::from_wide(wide[i]));
        // The array and its strings are one allocation, so a single LocalFree releases it.
        LocalFree(wide);
    }
#else
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
#endif
    return args;
}

std::optional<std::string> environment_value(const char* name) {
#ifdef _WIN32
    const auto wide_name = corvent::utf::to_wide(name);
    if (!wide_name) return std::nullopt;
    const wchar_t* value = _wgetenv(wide_name->c_str());
    if (value == nullptr) return std::nullopt;
    return corvent::utf::from_wide(value);
#else
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
#endif
}

std::filesystem::path utf8_path(const std::string& text) {
#ifdef _WIN32
    return std::filesystem::path(corvent::utf::to_wide(text).value_or(std::wstring()));
#else
    return std::filesystem::path(text);
#endif
}

}  // namespace standin
