// The second back end's commands by name over the invoke call's argument object.
#include "corvent/kxboard_service/kx_commands.hpp"

namespace corvent::kxboard {

// Builds the map from command name to callable. The two listing commands take no arguments; the
// others pair a reader from kx_requests with the command that receives its record.
panel::PanelCommandTable kx_command_table(const KxAccess& access) {
    using panel::command_with_record;
    using panel::command_without_record;
    panel::PanelCommandTable table;
    table["kx_subscriptions"] = command_without_record(access, kx_subscriptions);
    table["kx_sessions"] = command_without_record(access, kx_sessions);
    // Captures by reference, which holds because it is called only inside this function.
    const auto add = [&](std::string name, auto read, auto run) {
        // `name` is both the key and an argument, so it must not be moved from here.
        table[name] = command_with_record(access, name, read, run);
    };
    add("kx_subscription_update", read_kx_subscription_update, kx_subscription_update);
    add("kx_subscription_new_period", read_kx_id_request, kx_subscription_new_period);
    add("kx_subscription_use", read_kx_use_request, kx_subscription_use);
    // Use and reset share one record type, so a change to its reader affects both, as with preview
    // and create below.
    add("kx_subscription_reset", read_kx_use_request, kx_subscription_reset);
    add("kx_session_delete", read_kx_session_request, kx_session_delete);
    add("kx_order_preview", read_kx_order_request, kx_order_preview);
    add("kx_order_create", read_kx_order_request, kx_order_create);
    add("kx_giftcard_redeem", read_kx_giftcard_request, kx_giftcard_redeem);
    return table;
}

}  // namespace corvent::kxboard
