#pragma once
// The panel commands by name, taking the invoke call's argument object: the record is read from "request" (the
// single text "tradeNo" for the order status) and a record that cannot be read never reaches the command.
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "corvent/base/command_texts.hpp"
#include "corvent/base/json.hpp"
#include "corvent/panel_service/panel_commands.hpp"

namespace corvent::panel {

using PanelCommand = std::function<PanelResult(const json::Json& arguments)>;
using PanelCommandTable = std::map<std::string, PanelCommand, std::less<>>;

// The refusal texts of an argument that cannot be read.
using commands::invalid_args_text;
using commands::missing_key_text;

// A command reading its record from "request": a record that cannot be read
// never reaches `run`. `access` must outlive the command.
template <typename Access, typename Record, typename Read>
PanelCommand command_with_record(const Access& access, std::string name, Read read,
                                 PanelResult (*run)(const Access&, const Record&)) {
    return [&access, name = std::move(name), read, run](const json::Json& arguments) -> PanelResult {
        constexpr std::string_view kRequestKey = "request";
        const json::Json* value = arguments.is_object() ? json::find_member(arguments, kRequestKey) : nullptr;
        if (!value) return std::unexpected(missing_key_text(name, kRequestKey));
        auto record = read(*value);
        if (!record) return std::unexpected(invalid_args_text(kRequestKey, name, record.error()));
        return run(access, *record);
    };
}

// A command that takes no record.
template <typename Access>
PanelCommand command_without_record(const Access& access, PanelResult (*run)(const Access&)) {
    return [&access, run](const json::Json&) { return run(access); };
}

// The 24 panel commands over this access (which must outlive the table).
PanelCommandTable panel_command_table(const PanelAccess& access);

}  // namespace corvent::panel
