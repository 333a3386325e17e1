#pragma once
// The panel commands by name, taking the invoke call's argument object: the record is read from "request" (the
// single text "tradeNo" for the order status) and a record that cannot be read never reaches the command.
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "corvent/base/json.hpp"
#include "corvent/panel_service/panel_commands.hpp"

namespace corvent::panel {

using PanelCommand = std::function<PanelResult(const json::Json& arguments)>;
using PanelCommandTable = std::map<std::string, PanelCommand, std::less<>>;

// "command <name> missing required key <key>".
std::string missing_key_text(std::string_view command, std::string_view key);
// "invalid args `<key>` for command `<name>`: <reading error>".
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view error);

// The 24 panel commands over this access (which must outlive the table).
PanelCommandTable panel_command_table(const PanelAccess& access);

}  // namespace corvent::panel
