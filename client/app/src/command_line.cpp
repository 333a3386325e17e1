/*
 * Looks up switches and their values in the UTF-16 argument list and turns them into launch
 * options and a start mode. Every lookup goes through one exact, case-sensitive search that stops
 * at the first match, and an option's value is simply the argument after it. Text values must be
 * valid UTF-16, while paths are built from the raw argument.
 */
#include "corvent/client/app/command_line.hpp"

#include <algorithm>

#include "corvent/base/utf.hpp"
#include "corvent/client/app/data_folder.hpp"

namespace corvent::client::app {
namespace {

OsArgs::const_iterator find_switch(const OsArgs& args, std::u16string_view name) {
    return std::find_if(args.begin(), args.end(), [name](const OsArg& arg) { return arg == name; });
}

std::string to_text(std::u16string_view name) { return utf::utf16_to_utf8(name); }

}  // namespace

bool has_switch(const OsArgs& args, std::u16string_view name) { return find_switch(args, name) != args.end(); }

bool has_isolated_validation_flag(const OsArgs& args) { return has_switch(args, kIsolatedValidationSwitch); }

// The next argument is taken whatever it looks like: with "--a --b x", asking for --a yields
// "--b". If the name is repeated, only its first place counts.
std::optional<OsArg> raw_option(const OsArgs& args, std::u16string_view name) {
    const auto found = find_switch(args, name);
    // The end check must come first, since stepping past the end iterator is undefined.
    if (found == args.end() || std::next(found) == args.end()) return std::nullopt;
    return *std::next(found);
}

std::optional<std::string> text_option(const OsArgs& args, std::u16string_view name) {
    const auto value = raw_option(args, name);
    // A value with an unpaired surrogate is reported like an absent one, so callers never see
    // altered text.
    if (!value || !utf::is_valid_utf16(*value)) return std::nullopt;
    return utf::utf16_to_utf8(*value);
}

std::expected<std::string, std::string> require_option(const OsArgs& args, std::u16string_view name) {
    if (!has_switch(args, name)) return std::unexpected("missing " + to_text(name));
    auto value = text_option(args, name);
    // A switch in last place and a value that is not valid UTF-16 both end here.
    if (!value) return std::unexpected("missing value for " + to_text(name));
    return std::move(*value);
}

std::filesystem::path os_arg_path(const OsArg& arg) {
#ifdef _WIN32
    // The UTF-16 units are carried over one by one, so even a file name with unpaired surrogates
    // keeps its exact spelling.
    return std::filesystem::path(std::wstring(arg.begin(), arg.end()));
#else
    return std::filesystem::path(utf::utf16_to_utf8(arg));
#endif
}

std::string os_arg_utf8(std::u16string_view arg) { return utf::utf16_to_utf8(arg); }

// Text that is not valid UTF-8 becomes an empty argument, not an error.
OsArg os_arg(std::string_view utf8) { return utf::utf8_to_utf16(utf8).value_or(OsArg{}); }

LaunchOptions parse_launch_options(const OsArgs& args, std::string_view app_identifier,
                                   const std::optional<std::filesystem::path>& local_app_data) {
    LaunchOptions options;
    options.isolated_validation = has_isolated_validation_flag(args);
    // An isolated run returns before the local data folder is looked at. Its folders come from the
    // command line alone, and one that is not given keeps its default.
    if (options.isolated_validation) {
        options.remote_source = RemoteBundleSource::Off;
        if (const auto root = raw_option(args, kBundleRootOption)) options.bundles_root = os_arg_path(*root);
        if (const auto install = raw_option(args, kBundleInstallOption)) options.install_dir = os_arg_path(*install);
        return options;
    }
    if (local_app_data) options.bundles_root = *local_app_data / std::string(app_identifier) / "bundles";
    return options;
}

LaunchOptions parse_launch_options(const OsArgs& args, std::string_view app_identifier) {
    return parse_launch_options(args, app_identifier, local_app_data());
}

StartMode choose_start_mode(const OsArgs& args) {
    // The order sets the precedence: the probe switch wins over the update guard, and both win
    // over a desktop start.
    if (has_switch(args, kIsolatedProbeSwitch)) return ProbeStart{};
    if (has_switch(args, kUpdateGuardSwitch)) {
        GuardStart guard;
        // Without a following argument this is still a guard start, with config left at its
        // default.
        if (const auto config = raw_option(args, kUpdateGuardSwitch)) guard.config = os_arg_path(*config);
        return guard;
    }
    return DesktopStart{.isolated = has_isolated_validation_flag(args), .relaunch = has_switch(args, kRelaunchSwitch)};
}

}  // namespace corvent::client::app
