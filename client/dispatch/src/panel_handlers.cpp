// The handlers of the account panel's rows and of the second panel back
// end's: the owner's command of the call's name over the signed-in user's
// panel values.
#include <utility>

#include "corvent/kxboard_service/kx_commands.hpp"
#include "corvent/login/app_state.hpp"
#include "corvent/panel_service/panel_command_table.hpp"
#include "corvent/panel_service/panel_frame.hpp"
#include "handlers.hpp"

namespace corvent::client::dispatch::handlers {
namespace {

Answer run_named(const panel::PanelCommandTable& table, Call& call) {
    const auto command = table.find(call.name);
    if (command == table.end()) return refuse(std::string(kCommandUnavailable));
    auto result = command->second(call.args);
    if (!result) return refuse(std::move(result.error()));
    return *std::move(result);
}

}  // namespace

Answer panel_command(Call& call) {
    const auto access = panel::PanelAccess::of(*call.account, call.host.panel_route());
    return run_named(panel::panel_command_table(access), call);
}

Answer kx_command(Call& call) {
    const auto access = kxboard::KxAccess::of(*call.account, call.host.panel_route(), call.host.clock());
    return run_named(kxboard::kx_command_table(access), call);
}

}  // namespace corvent::client::dispatch::handlers
