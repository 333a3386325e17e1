// The panel and payment hand-off commands in the command host: every panel command by name over the signed-in
// user's panel values, and pay_window_open / pay_window_close with a URL opener that stands for the browser.
#include "corvent/pay_window/pay_window.hpp"
#include "host.hpp"

namespace corvent::signin_host {

void add_panel_commands(std::map<std::string, HostCommand, std::less<>>& commands, const panel::PanelAccess& access,
                        pay_window::UrlOpener& opener) {
    for (auto& [name, command] : panel::panel_command_table(access)) commands[name] = std::move(command);
    commands["pay_window_open"] = [&opener](const json::Json& args) -> login::AccountCommandResult {
        const json::Json* url = json::find_member(args, "url");
        if (!url) return std::unexpected(panel::missing_key_text("pay_window_open", "url"));
        if (!url->is_string()) {
            return std::unexpected(panel::invalid_args_text("url", "pay_window_open", "invalid type: expected a string"));
        }
        pay_window::NoExtraWindows windows;
        return pay_window::pay_window_open(opener, windows, url->get_ref<const std::string&>());
    };
    commands["pay_window_close"] = [](const json::Json&) -> login::AccountCommandResult {
        pay_window::NoExtraWindows windows;
        return pay_window::pay_window_close(windows);
    };
}

}  // namespace corvent::signin_host
