#pragma once
// The shape every panel command shares: context first, then the record's check, then one request and the
// command's own reading of the reply; failures become the page's text.
#include <functional>

#include "corvent/panel_service/panel_commands.hpp"

namespace corvent::panel::detail {

using Reading = std::function<std::expected<json::Json, PanelError>(const json::Json&)>;

PanelResult as_result(std::expected<json::Json, PanelError> value);

// context, check, request (a body for POST), reading.
PanelResult run_command(const PanelAccess& access, const Checked& check, std::string_view method,
                        std::string_view path, const Query& query, const json::Json* body, const Reading& read);

// A request that returns nothing but the panel's true or 1.
PanelResult run_action(const PanelAccess& access, const Checked& check, std::string_view method,
                       std::string_view path, const json::Json* body);

}  // namespace corvent::panel::detail
