#pragma once
// The client's command line: switches matched exactly, option values, the
// start mode they choose and the launch options of the UI bundles.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvent::client::app {

// One argument as the operating system hands it over: UTF-16 code units,
// possibly ill-formed. The program path (argument 0) is part of the list.
using OsArg = std::u16string;
using OsArgs = std::vector<OsArg>;

inline constexpr std::u16string_view kIsolatedProbeSwitch = u"--isolated-probe";
inline constexpr std::u16string_view kProfileFileOption = u"--profile-file";
inline constexpr std::u16string_view kReportFileOption = u"--report-file";
inline constexpr std::u16string_view kGroupNameOption = u"--group-name";
inline constexpr std::u16string_view kNodeNameOption = u"--node-name";
inline constexpr std::u16string_view kSavedGroupNameOption = u"--saved-group-name";
inline constexpr std::u16string_view kSavedNodeNameOption = u"--saved-node-name";
inline constexpr std::u16string_view kUpdateGuardSwitch = u"--update-guard";
inline constexpr std::u16string_view kIsolatedValidationSwitch = u"--isolated-validation";
inline constexpr std::u16string_view kBundleRootOption = u"--bundle-root";
inline constexpr std::u16string_view kBundleInstallOption = u"--bundle-install";
inline constexpr std::u16string_view kRelaunchSwitch = u"--relaunch";
inline constexpr std::u16string_view kBackgroundSwitch = u"--background";

// Whether any argument equals `name` exactly: same length, same code units.
bool has_switch(const OsArgs& args, std::u16string_view name);
bool has_isolated_validation_flag(const OsArgs& args);

// The argument after the first one equal to `name`, as it is; none when
// `name` is absent or the last argument.
std::optional<OsArg> raw_option(const OsArgs& args, std::u16string_view name);
// The same as UTF-8 text; none also when the value is not valid text.
std::optional<std::string> text_option(const OsArgs& args, std::u16string_view name);

// The value of a required option: "missing <name>" when no argument equals
// it, "missing value for <name>" when it is last or its value is not text.
std::expected<std::string, std::string> require_option(const OsArgs& args, std::u16string_view name);

// An argument as a path, the way the system would open it.
std::filesystem::path os_arg_path(const OsArg& arg);
std::string os_arg_utf8(std::u16string_view arg);
// UTF-8 (valid) to an argument; for tests and programs that build command lines.
OsArg os_arg(std::string_view utf8);

// Where the UI bundle manager fetches new bundles from.
enum class RemoteBundleSource {
    Gateway,  // the operator's gateway
    Off,      // none: isolated validation never fetches
};

struct LaunchOptions {
    std::optional<std::filesystem::path> bundles_root;
    std::optional<std::filesystem::path> install_dir;
    bool isolated_validation = false;
    RemoteBundleSource remote_source = RemoteBundleSource::Gateway;

    bool operator==(const LaunchOptions&) const = default;
};

// `local_app_data` is what LOCALAPPDATA names (none when unset).
LaunchOptions parse_launch_options(const OsArgs& args, std::string_view app_identifier,
                                   const std::optional<std::filesystem::path>& local_app_data);
// The same with LOCALAPPDATA read from the environment.
LaunchOptions parse_launch_options(const OsArgs& args, std::string_view app_identifier);

// The ways the program runs, in the order they win over each other.
struct ProbeStart {
    bool operator==(const ProbeStart&) const = default;
};
struct GuardStart {
    std::optional<std::filesystem::path> config;  // none when the switch is last
    bool operator==(const GuardStart&) const = default;
};
struct DesktopStart {
    bool isolated = false;
    bool relaunch = false;
    bool operator==(const DesktopStart&) const = default;
};
using StartMode = std::variant<ProbeStart, GuardStart, DesktopStart>;

StartMode choose_start_mode(const OsArgs& args);

}  // namespace corvent::client::app
