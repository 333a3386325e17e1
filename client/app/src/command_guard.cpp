/*
 * Decides whether a command from the page may run. Calls from another view or outside the allow
 * list are refused, ordinary commands go straight to the shell, and the few privileged ones first
 * need a yes in a native dialog. That dialog runs on a thread of its own, and a shared gate admits
 * one at a time, with a minimum spacing between starts. Each path either rejects the invocation or
 * hands it to the shell.
 */
#include "corvent/client/app/command_guard.hpp"

#include <algorithm>
#include <array>
#include <system_error>
#include <thread>
#include <utility>

#include "corvent/client/app/identity.hpp"
#include "corvent/client/app/panic.hpp"
#include "corvent/client/assets/app_context.hpp"

namespace corvent::client::app {
namespace {

// The table must stay in the enum's order, because confirmation_text looks up by position while
// classify_guarded_command searches by name.
struct GuardedName {
    std::string_view command;
    GuardedAction action;
    std::string_view text;
};

// Indexed by GuardedAction.
constexpr std::array<GuardedName, 4> kGuardedNames{{
    {"helper_install", GuardedAction::HelperInstall,
     "允许安装或更新免提权 TUN 后台组件吗？\n这可能需要 Windows 管理员授权，不会自动开启 TUN。"},
    {"helper_uninstall", GuardedAction::HelperUninstall, "允许卸载免提权 TUN 后台组件吗？\n这可能需要 Windows 管理员授权。"},
    {"runtime_relaunch_as_admin", GuardedAction::RelaunchAsAdmin,
     "允许以管理员身份重新启动客户端吗？\n当前连接将安全断开，确认后还需 Windows 授权。不会自动开启 TUN。"},
    {"update_install", GuardedAction::UpdateInstall, "允许安装已验证的客户端更新吗？\n当前连接将安全断开，随后安装并重新启动。"},
}};

void reject_with(Invocation& invocation, std::string_view text) {
    invocation.responder.reject(json::Json(std::string(text)));
}

// Both labels have to match; a different view inside the main window is refused.
bool calling_from_main_view(const Invocation& invocation) {
    return invocation.webview_label == kMainLabel && invocation.window_label == kMainLabel;
}

// Takes the gate's lock only for the decision, never across a dialog.
bool admit_confirmation(const CommandGuard& guard) {
    std::lock_guard lock(guard.gate->mutex);
    return guard.gate->gate.try_begin(guard.clock->now());
}

void close_gate(SharedConfirmGate& gate) {
    std::lock_guard lock(gate.mutex);
    gate.gate.open = false;
}

// Closes the gate once the dialog is over, also when asking ended in a panic.
class GateRelease {
public:
    explicit GateRelease(SharedConfirmGate& gate) : gate_(gate) {}
    GateRelease(const GateRelease&) = delete;
    GateRelease& operator=(const GateRelease&) = delete;
    ~GateRelease() { release(); }

    void release() {
        // Only the first call closes the gate. Without this the destructor, running after an early
        // release, could close a gate that a newer confirmation has opened meanwhile.
        if (std::exchange(released_, true)) return;
        close_gate(gate_);
    }

private:
    SharedConfirmGate& gate_;
    bool released_ = false;
};

}  // namespace

GuardShell::~GuardShell() = default;

std::optional<GuardedAction> classify_guarded_command(std::string_view name) {
    for (const auto& guarded : kGuardedNames) {
        if (guarded.command == name) return guarded.action;
    }
    return std::nullopt;
}

// Applies to guarded commands as well, so a privileged command missing from this list is denied
// before any dialog.
bool is_allowed_command(std::string_view name) {
    return std::ranges::find(assets::main_client_commands, name) != assets::main_client_commands.end();
}

std::string_view confirmation_text(GuardedAction action) {
    return kGuardedNames[static_cast<std::size_t>(action)].text;
}

std::string confirmation_caption() { return std::string(kDisplayName) + " · 操作确认"; }

// The caller must hold the gate's mutex. A refused attempt changes nothing, so repeated tries do
// not extend the wait.
bool ConfirmGate::try_begin(runtime::MonotonicClock::time_point now) {
    if (open) return false;
    // The spacing counts from the previous start, not from its end, and a request exactly
    // kConfirmationSpacing later is admitted. A time before the last start is refused too.
    if (last_started && (now < *last_started || now - *last_started < kConfirmationSpacing)) return false;
    open = true;
    last_started = now;
    return true;
}

// Returns false only when the system cannot start the thread; other exceptions pass through.
bool start_detached_thread(std::function<void()> body) {
    try {
        std::thread(std::move(body)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

bool host_guard(const CommandGuard& guard, Invocation invocation) {
    if (!calling_from_main_view(invocation) || !is_allowed_command(invocation.cmd)) {
        reject_with(invocation, kCommandDenied);
        return true;
    }
    const auto action = classify_guarded_command(invocation.cmd);
    if (!action) {
        (void)guard.shell->dispatch(std::move(invocation));
        return true;
    }
    if (!admit_confirmation(guard)) {
        reject_with(invocation, kConfirmationBusy);
        return true;
    }
    // Shared so that the call is still here to answer when no thread starts.
    auto pending = std::make_shared<Invocation>(std::move(invocation));
    // The guard is captured by copy because the thread outlives this call and its reference
    // parameter.
    const bool started = guard.shell->start_detached([guard, pending, action = *action] {
        (void)run_catching_panics("confirmation dialog",
                                  [&] { run_confirmed_command(guard, std::move(*pending), action); });
    });
    if (!started) {
        // Without a dialog the gate would stay open and refuse every later
        // privileged command until the client restarts.
        close_gate(*guard.gate);
        reject_with(*pending, kConfirmationCancelled);
    }
    return true;
}

bool confirm_guarded_action(GuardShell& shell, Dialogs& dialogs, GuardedAction action) {
    const auto owner = shell.main_window_handle();
    // Without a main window to own the dialog nothing is asked, and the answer counts as no.
    if (!owner || *owner == nullptr) return false;
    const DialogRequest request{.owner = *owner,
                                .caption = dialog_text(confirmation_caption()),
                                .text = dialog_text(confirmation_text(action)),
                                .style = kConfirmationStyle};
    return dialogs.ask(request);
}

void run_confirmed_command(const CommandGuard& guard, Invocation invocation, GuardedAction action) {
    GateRelease gate(*guard.gate);
    const bool confirmed = confirm_guarded_action(*guard.shell, *guard.dialogs, action);
    // Released before the dispatch so that the command's own running time does not block the next
    // confirmation.
    gate.release();
    if (confirmed) {
        (void)guard.shell->dispatch(std::move(invocation));
    } else {
        reject_with(invocation, kConfirmationCancelled);
    }
}

}  // namespace corvent::client::app
