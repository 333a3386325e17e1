/*
 * Carries a panel command from access to page result, where each step either hands its value on or
 * ends the run. A context error passes through unchanged, while a PanelError from the check, the
 * call or the reading is turned into its text by panel_error_code.
 */
#include "command_frame.hpp"

#include "corvent/panel_service/panel_replies.hpp"

namespace corvent::panel::detail {

PanelResult as_result(std::expected<json::Json, PanelError> value) {
    if (!value) return std::unexpected(panel_error_code(value.error()));
    return *std::move(value);
}

PanelResult run_command(const PanelAccess& access, const Checked& check, std::string_view method,
                        std::string_view path, const Query& query, const json::Json* body, const Reading& read) {
    auto context = panel_context(access);
    if (!context) return std::unexpected(std::move(context.error()));
    // Stopping here keeps a refused record from being sent.
    if (!check) return std::unexpected(panel_error_code(check.error()));
    auto reply = panel_call(*context, method, path, query, body);
    if (!reply) return std::unexpected(panel_error_code(reply.error()));
    return as_result(read(*reply));
}

PanelResult run_action(const PanelAccess& access, const Checked& check, std::string_view method,
                       std::string_view path, const json::Json* body) {
    return run_command(access, check, method, path, {}, body, expect_success);
}

}  // namespace corvent::panel::detail
