#pragma once
// The sign-in command host: the account state over one data folder and the account commands by name.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "corvent/testing/line_writer.hpp"
#include "corvent/base/json.hpp"
#include "corvent/login/account_commands.hpp"
#include "corvent/login/app_state.hpp"
#include "corvent/panel_service/panel_command_table.hpp"
#include "corvent/pay_window/url_opener.hpp"

namespace corvent::signin_host {

struct HostOptions {
    std::filesystem::path data_folder;
    std::optional<login::CoreCheck> core_check;
    std::filesystem::path resource_folder;  // where resources/mihomo/manifest.json is looked up
    std::filesystem::path url_record;       // where the stand-in browser writes the URLs it is given
};

// "--data DIR [--core-exe PATH --core-work DIR] [--resources DIR] [--url-record FILE]"; the error names the
// problem.
std::expected<HostOptions, std::string> parse_host_options(int argc, char** argv);

using LineWriter = corvent::testing::LineWriter;

using HostCommand = std::function<login::AccountCommandResult(const json::Json& args)>;

// The account commands the page can call, over this state.
std::map<std::string, HostCommand, std::less<>> account_commands(login::AppState& state,
                                                                 login::LoginProgressSink& progress,
                                                                 login::SessionDisconnect& disconnect);

// The panel commands over `access` and the payment hand-off through `opener` (both outlive the map).
void add_panel_commands(std::map<std::string, HostCommand, std::less<>>& commands, const panel::PanelAccess& access,
                        pay_window::UrlOpener& opener);

// One input line: {"cmd": name, "args": object} answered with {"cmd", "result"} or {"cmd", "error"}.
json::Json run_line(const std::map<std::string, HostCommand, std::less<>>& commands, std::string_view line);

}  // namespace corvent::signin_host
