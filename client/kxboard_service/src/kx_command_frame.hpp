#pragma once
// What the second back end's commands share once their record is checked: the context, one request, and the
// page's text for a failure.
#include <string>
#include <string_view>

#include "corvent/kxboard_service/kx_commands.hpp"

namespace corvent::kxboard::detail {

inline std::unexpected<std::string> failure(const panel::PanelError& error) {
    return std::unexpected(panel::panel_error_code(error));
}

// kx_context, then the request; its reply is not looked at: null.
PanelResult send_for_null(const KxAccess& access, std::string_view method, std::string_view path,
                          const json::Json* body);
// kx_context, then the request, then the command's reading of the value after the envelope.
PanelResult send_and_read(const KxAccess& access, std::string_view method, std::string_view path,
                          const json::Json* body,
                          const std::function<std::expected<json::Json, panel::PanelError>(const json::Json&)>& read);

}  // namespace corvent::kxboard::detail
