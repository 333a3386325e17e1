// The handlers of the shell's own rows: the UI bundles, the updater, the
// desktop, the start at log-on and the payment hand-off.
#include <utility>

#include "corvent/bundle/bundle_commands.hpp"
#include "corvent/client/app/autostart.hpp"
#include "corvent/client/app/desktop_state.hpp"
#include "corvent/client/app/exit_protocol.hpp"
#include "corvent/client_runtime/runtime_app_state.hpp"
#include "corvent/client_update/updater.hpp"
#include "corvent/pay_window/pay_window.hpp"
#include "handlers.hpp"

namespace corvent::client::dispatch::handlers {
namespace {

// Connects the shell's rows to the bundle, updater, desktop, autostart and payment window
// commands. Most handlers convert an owner's result to JSON or its error to a text refusal; the
// bundle replies arrive as JSON text and are parsed here first, with the fixed failure text if
// that does not work. Managed states come from the Call, while the registry, the URL opener, the
// payment windows and the resume marker come from the host. RuntimeUpdateConnection lets the
// updater query and stop the connection during an installation.
Answer from_text_json(const std::string& text) {
    auto parsed = json::parse_strict(text);
    if (!parsed) return refuse(std::string(kCommandFailed));
    return *std::move(parsed);
}

Answer from_expected(std::expected<json::Json, std::string> result) {
    if (!result) return refuse(std::move(result.error()));
    return *std::move(result);
}

// Dereferences the argument without a test, so the key must be one the row requires and checks as
// a bool.
bool bool_arg(const Call& call, std::string_view key) { return call.arg(key)->get<bool>(); }

// What an installation needs of the connection, over the client's connection state.
class RuntimeUpdateConnection final : public client_update::UpdateConnection {
public:
    // Keeps only a reference, so the object must not outlive the runtime state.
    explicit RuntimeUpdateConnection(client_runtime::RuntimeAppState& runtime) : runtime_(runtime) {}
    bool disconnected() override {
        // Only the exact Disconnected phase counts; any phase on the way up or down answers false.
        return runtime_.snapshot().phase.is(runtime::RuntimePhase::Kind::Disconnected);
    }
    std::expected<void, std::string> shutdown() override { return runtime_.shutdown(); }
    void authorise_exit() override { runtime_.set_exit_authorised(); }

private:
    client_runtime::RuntimeAppState& runtime_;
};

}  // namespace

Answer bundle_heartbeat(Call& call) {
    bundle::bundle_heartbeat(*call.bundle, bool_arg(call, "rendered"), bool_arg(call, "visible"));
    return json::Json(nullptr);
}
Answer bundle_ready(Call& call) { return from_text_json(bundle::bundle_ready(*call.bundle).to_json()); }
Answer bundle_status(Call& call) { return from_text_json(bundle::bundle_status(*call.bundle).to_json()); }

Answer update_status(Call& call) { return call.updater->update_status(); }
Answer update_check(Call& call) { return call.updater->update_check(); }
Answer update_install(Call& call) {
    // Lives on this stack frame, so the updater must be done with it when update_install returns.
    // This is why the row declares RuntimeAppState besides Updater.
    RuntimeUpdateConnection connection(*call.runtime);
    if (auto installed = call.updater->update_install(connection); !installed) return refuse(installed.error());
    return json::Json(nullptr);
}
// The updater writes the setting and tells the page ("update-phase") before
// it answers with the status.
Answer update_set_auto_install(Call& call) {
    return from_expected(call.updater->update_set_auto_install(bool_arg(call, "enabled")));
}

Answer desktop_snapshot(Call& call) { return app::desktop_snapshot(*call.desktop).to_json(); }
Answer desktop_set_close_to_tray(Call& call) {
    auto set = app::desktop_set_close_to_tray(*call.desktop, bool_arg(call, "enabled"));
    if (!set) return refuse(set.error());
    return set->to_json();
}
Answer desktop_exit(Call& call) {
    // ExitContext has no StateKind of its own, so gather_states cannot check it and the handler
    // looks it up itself. If it is missing, the refusal reads: state `app` for command
    // `desktop_exit` is not registered.
    const auto exits = call.host.states().get<app::ExitContext>();
    if (!exits) return refuse(state_missing_text(StateKind::App, call.name));
    return app::desktop_exit(*exits);
}

// The autostart handlers use no managed state, only what the host hands out.
Answer autostart_snapshot(Call& call) { return app::autostart_snapshot(call.host.user_registry()).to_json(); }
Answer autostart_set(Call& call) {
    auto set = app::autostart_set(call.host.user_registry(), bool_arg(call, "enabled"), call.host.running_program());
    if (!set) return refuse(set.error());
    return set->to_json();
}
Answer autostart_take_resume(Call& call) {
    return app::autostart_take_resume(call.host.resume_marker(), call.host.isolated_validation());
}

Answer pay_window_open(Call& call) {
    // A reference into the call's arguments, not a copy; the row has already checked that the
    // value is a string.
    const auto& url = call.arg("url")->get_ref<const std::string&>();
    return from_expected(pay_window::pay_window_open(call.host.url_opener(), call.host.pay_windows(), url));
}
Answer pay_window_close(Call& call) { return pay_window::pay_window_close(call.host.pay_windows()); }

}  // namespace corvent::client::dispatch::handlers
